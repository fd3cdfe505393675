// Rhythm sources: where they are looked for, which files are taken, and how the WAV
// instruments follow the rhythm registers.
#include "fmplayer/rhythm_sources.h"

#include <gtest/gtest.h>

#include <memory>

#include "fmplayer/rhythm_gain.h"
#include "fmplayer/rhythm_search.h"
#include "tests/fmplayer/rhythm_test_files.h"

using namespace fmplayer;

using namespace rhythm_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;

// The sources hold a 256 KiB ROM image and six 64 Ki-sample slots: too big for the stack.
std::unique_ptr<RhythmSources> sources() {
    return std::make_unique<RhythmSources>();
}

std::u16string join(std::u16string_view folder, std::u16string_view name) {
    return platform::join_path(folder, name);
}

// Sources set up from `folder` alone (a host folder with nothing in it).
struct Loaded {
    TempFolder host;
    std::unique_ptr<RhythmSources> rhythm = sources();
    bool found = false;
    explicit Loaded(const fs::path& plugin, uint32_t rate = kRate) {
        found = rhythm->setup(u16(plugin), u16(host.path()), rate);
    }
};

}  // namespace

TEST(RhythmSearch, TriesEachPlaceInOrder) {
    using K = RhythmTry::Kind;
    auto plugin_folder_tries = [](const std::u16string& f) {
        return std::vector<RhythmTry>{{K::kRomFile, join(f, u"ym2608_adpcm_rom.bin")},
                                      {K::kRomFile, join(f, u"2608_adpcm_rom.bin")},
                                      {K::kWavFolder, f},
                                      {K::kWavFolder, join(f, u"Rhythm")},
                                      {K::kWavFolder, join(f, u"wav")}};
    };
    auto under = [](std::u16string_view base, std::initializer_list<std::u16string_view> parts) {
        std::u16string path(base);
        for (auto p : parts) path = join(path, p);
        return path;
    };
    auto expected_for = [&](std::u16string_view p, std::u16string_view h) {
        std::vector<RhythmTry> tries;
        if (!p.empty()) tries = plugin_folder_tries(std::u16string(p));
        if (!h.empty()) {
            tries.push_back({K::kRomFile, join(h, u"ym2608_adpcm_rom.bin")});
            tries.push_back({K::kRomFile, join(h, u"2608_adpcm_rom.bin")});
        }
        for (auto f :
             {under(h, {u"Plugins", u"qzvestra"}), under(h, {u"Plugins", u"Doranel", u"fmzed"}),
              under(h, {u"Plugins", u"Telvik", u"hmxs98"})}) {
            auto more = plugin_folder_tries(f);
            tries.insert(tries.end(), more.begin(), more.end());
        }
        return tries;
    };

    const std::u16string p = join(u"plug", u"in");
    const std::u16string h = u"host";
    EXPECT_EQ(rhythm_search_order(p, h), expected_for(p, h));
    EXPECT_EQ(rhythm_search_order(p, h).size(), 22u);
    // Without a host folder the host's plug-in folders are relative paths.
    const auto no_host = rhythm_search_order(p, u"");
    EXPECT_EQ(no_host, expected_for(p, u""));
    EXPECT_EQ(no_host[7].path, join(u"Plugins", u"qzvestra"));
    // Without a plug-in folder its five tries are left out.
    EXPECT_EQ(rhythm_search_order(u"", h), expected_for(u"", h));
}

TEST(RhythmSources, RomFileSizes) {
    struct Case {
        size_t size;
        bool used;
    };
    const Case cases[] = {{0, false},   {4096, false},  {8191, false},
                          {8192, true}, {262144, true}, {262145, false}};
    for (const Case& c : cases) {
        TempFolder p;
        write_bytes(p / "ym2608_adpcm_rom.bin", rom_bytes(c.size));
        write_wav_set(p / "Rhythm", 1000);  // what the search goes on to
        Loaded l(p.path());
        EXPECT_TRUE(l.found) << c.size;
        EXPECT_EQ(l.rhythm->has_rom(), c.used) << c.size;
        EXPECT_EQ(l.rhythm->wav_loaded(), !c.used) << c.size;
        if (c.used) {
            EXPECT_EQ(l.rhythm->rom_size(), c.size);
            const Bytes rom = rom_bytes(c.size);
            EXPECT_EQ(l.rhythm->rom_byte(0), rom[0]);
            EXPECT_EQ(l.rhythm->rom_byte(static_cast<uint32_t>(c.size - 1)), rom[c.size - 1]);
            EXPECT_EQ(l.rhythm->rom_byte(static_cast<uint32_t>(c.size)), 0);
            EXPECT_EQ(l.rhythm->rom_byte(0xFFFFFFFF), 0);
        } else {
            EXPECT_EQ(l.rhythm->source(), u16(p / "Rhythm")) << c.size;
        }
    }
}

TEST(RhythmSources, WhichSourceWins) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& p, const fs::path& h);
        const char* winner;  // relative to the plug-in folder, or "H/..." for the host's
        int16_t first_bd_sample;
    };
    const Case cases[] = {
        {"second ROM name after a short first",
         [](const fs::path& p, const fs::path&) {
             write_bytes(p / "ym2608_adpcm_rom.bin", rom_bytes(4096));
             write_bytes(p / "2608_adpcm_rom.bin", rom_bytes(8192));
         },
         "2608_adpcm_rom.bin", 0},
        {"WAV set in the plug-in folder itself",
         [](const fs::path& p, const fs::path&) { write_wav_set(p, 100); }, "", 100},
        {"rim shot under its other name",
         [](const fs::path& p, const fs::path&) {
             write_wav_set(p / "wav", 200);
             fs::rename(p / "wav" / "2608_RIM.WAV", p / "wav" / "2608_RYM.WAV");
         },
         "wav", 200},
        {"a stereo snare breaks the set, the next folder is used",
         [](const fs::path& p, const fs::path&) {
             write_wav_set(p, 300);
             write_bytes(p / "2608_SD.WAV", wav({1, 2, 3, 4}, {1, 2, 8000, 16}));
             write_wav_set(p / "Rhythm", 400);
         },
         "Rhythm", 400},
        {"plug-in Rhythm folder before the host's plug-in folder",
         [](const fs::path& p, const fs::path& h) {
             write_wav_set(h / "Plugins" / "qzvestra", 500);
             write_wav_set(p / "Rhythm", 600);
         },
         "Rhythm", 600},
        {"ROM beside the host program",
         [](const fs::path& p, const fs::path& h) {
             write_wav_set(h / "Plugins" / "qzvestra", 500);
             write_bytes(h / "2608_adpcm_rom.bin", rom_bytes(9000));
             write_bytes(p / "2608_BD.WAV", flat_wav(1));  // an incomplete set
         },
         "H/2608_adpcm_rom.bin", 0},
        {"the host's third plug-in folder",
         [](const fs::path&, const fs::path& h) {
             write_wav_set(h / "Plugins" / "Telvik" / "hmxs98" / "wav", 700);
         },
         "H/Plugins/Telvik/hmxs98/wav", 700},
    };
    for (const Case& c : cases) {
        TempFolder p;
        TempFolder h;
        c.prepare(p.path(), h.path());
        auto rhythm = sources();
        ASSERT_TRUE(rhythm->setup(u16(p.path()), u16(h.path()), kRate)) << c.name;
        const std::string w = c.winner;
        const fs::path expected =
            w.rfind("H/", 0) == 0 ? h.path() / w.substr(2) : (w.empty() ? p.path() : p / w);
        EXPECT_EQ(rhythm->source(), u16(expected.lexically_normal())) << c.name;
        if (c.first_bd_sample != 0) {
            ASSERT_TRUE(rhythm->wav_loaded()) << c.name;
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(rhythm->slot(i).samples[0], c.first_bd_sample + i) << c.name;
                EXPECT_EQ(rhythm->slot(i).count, 64u) << c.name;
                EXPECT_FALSE(rhythm->slot(i).sounding()) << c.name;
            }
        } else {
            EXPECT_TRUE(rhythm->has_rom()) << c.name;
        }
    }
}

TEST(RhythmSources, NothingFoundLeavesTheRhythmSilent) {
    TempFolder p;
    write_wav_set(p.path(), 100);
    fs::remove(p / "2608_RIM.WAV");
    Loaded l(p.path());
    EXPECT_FALSE(l.found);
    EXPECT_FALSE(l.rhythm->wav_loaded());
    EXPECT_FALSE(l.rhythm->has_rom());
    EXPECT_TRUE(l.rhythm->source().empty());
    // Key-ons are counted for the monitor, but nothing sounds.
    l.rhythm->on_port0_write(0x10, 0x01, kRate);
    int32_t left = 0, right = 0;
    l.rhythm->mix(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(l.rhythm->key_on_count(0), 1);
}

TEST(RhythmGain, SixDecibelsEveryEightSteps) {
    EXPECT_EQ(rhythm_gain(0), 65535);
    EXPECT_EQ(rhythm_gain(8), 32767);
    EXPECT_EQ(rhythm_gain(16), 16383);
    EXPECT_EQ(rhythm_gain(-8), 131071);
    EXPECT_EQ(rhythm_gain(1), 60095);  // floor(60096.8) - 1
    EXPECT_EQ(rhythm_gain(-31), 961547);
    EXPECT_EQ(rhythm_gain(127), 0);  // floor(1.09) - 1
    EXPECT_EQ(rhythm_gain(500), rhythm_gain(127));
    EXPECT_EQ(rhythm_gain(-500), rhythm_gain(-31));
    for (int k = -30; k <= 127; ++k) EXPECT_LE(rhythm_gain(k), rhythm_gain(k - 1)) << k;
}

namespace {

// A WAV set at 8000 Hz whose bass drum counts 0, 1000, 2000, ... so the play position can
// be read off the mixed value.
struct Playing {
    TempFolder p;
    std::unique_ptr<RhythmSources> rhythm;
    explicit Playing(uint32_t rate = kRate) {
        write_wav_set(p.path(), 100);
        std::vector<int16_t> ramp(32);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(1000 * i);
        write_bytes(p / "2608_BD.WAV", wav(ramp));
        Loaded l(p.path(), rate);
        EXPECT_TRUE(l.rhythm->wav_loaded());
        rhythm = std::move(l.rhythm);
        // As after a chip reset: total level at full, the bass drum on both sides.
        rhythm->on_port0_write(0x11, 0x3F, rate);
        rhythm->on_port0_write(0x18, 0xDF, rate);
    }
    std::pair<int32_t, int32_t> frame() {
        int32_t left = 0, right = 0;
        rhythm->mix(left, right);
        return {left, right};
    }
};

// The mixed value of sample s at attenuation k.
int32_t mixed(int32_t s, int k) {
    return static_cast<int32_t>((int64_t{s} * (rhythm_gain(k) >> 4)) >> 12) / 2;
}

}  // namespace

TEST(RhythmSources, PanAndLevel) {
    struct Case {
        uint8_t total_level, instrument;
        int k;
        bool left, right;
    };
    const Case cases[] = {
        {0x3F, 0xDF, 0, true, true},    // full level, both sides
        {0x3F, 0x9F, 0, true, false},   // left only
        {0x3F, 0x5F, 0, false, true},   // right only
        {0x3F, 0x1F, 0, false, false},  // neither side
        {0x3F, 0xDC, 3, true, true},    // instrument level 0x1C: 3 steps down
        {0x37, 0xC0, 31 + 8, true, true},
    };
    for (const Case& c : cases) {
        Playing pl;
        pl.rhythm->on_port0_write(0x11, c.total_level, kRate);
        pl.rhythm->on_port0_write(0x18, c.instrument, kRate);
        pl.rhythm->on_port0_write(0x10, 0x01, kRate);
        // Six frames at 44100 Hz cover the first two samples of the 8000 Hz ramp.
        for (int f = 0; f < 6; ++f) pl.frame();
        const auto [left, right] = pl.frame();
        const int32_t v = mixed(1000, c.k);
        EXPECT_EQ(left, c.left ? v : 0) << int{c.instrument};
        EXPECT_EQ(right, c.right ? v : 0) << int{c.instrument};
    }
    // At k = 0 the value is about half the sample.
    EXPECT_NEAR(mixed(1000, 0), 500, 1);
    EXPECT_NEAR(mixed(-30000, 0), -15000, 5);
}

TEST(RhythmSources, SecondKeyOnRestartsTheSample) {
    Playing pl;
    pl.rhythm->on_port0_write(0x10, 0x01, kRate);
    std::vector<int32_t> first;
    for (int f = 0; f < 100; ++f) first.push_back(pl.frame().first);
    EXPECT_NE(first[99], first[0]);
    pl.rhythm->on_port0_write(0x10, 0x01, kRate);
    for (int f = 0; f < 100; ++f) ASSERT_EQ(pl.frame().first, first[f]) << f;
    EXPECT_EQ(pl.rhythm->key_on_count(0), 2);
}

TEST(RhythmSources, SamplesPlayOnceAndDumpSilences) {
    Playing pl;
    pl.rhythm->on_port0_write(0x10, 0x01, kRate);
    // 32 samples at 8000 Hz: 32768 position units in steps of 185 take 178 frames.
    int frames = 0;
    while (pl.rhythm->slot(0).sounding() && frames < 1000) {
        pl.frame();
        ++frames;
    }
    EXPECT_EQ(frames, 178);
    EXPECT_EQ(pl.frame().first, 0);
    // The key stays on after the end: only a dump releases it.
    EXPECT_EQ(pl.rhythm->key_state(), 0x01);

    pl.rhythm->on_port0_write(0x10, 0x01, kRate);
    for (int f = 0; f < 10; ++f) pl.frame();
    EXPECT_NE(pl.frame().first, 0);
    pl.rhythm->on_port0_write(0x10, 0x81, kRate);
    EXPECT_EQ(pl.rhythm->key_state(), 0);
    EXPECT_EQ(pl.frame().first, 0);
}

TEST(RhythmSources, StepAtThreeTimesTheSampleRate) {
    Playing pl(24000);
    EXPECT_EQ(pl.rhythm->slot(0).step, 341u);  // 8000 * 1024 / 24000 = 341.33
    // So the sample plays about 0.1 % slow: its 32 samples last 97 frames, not 96.
    pl.rhythm->on_port0_write(0x10, 0x01, 24000);
    int frames = 0;
    while (pl.rhythm->slot(0).sounding() && frames < 1000) {
        pl.frame();
        ++frames;
    }
    EXPECT_EQ(frames, 97);
}

TEST(RhythmSources, KeyOnHoldsAndChipReset) {
    Playing pl;
    pl.rhythm->on_port0_write(0x10, 0x05, kRate);  // bass drum and top cymbal
    EXPECT_EQ(pl.rhythm->ever_keyed(), 0x05);
    EXPECT_EQ(pl.rhythm->hold(0), kRate / 6);
    EXPECT_EQ(pl.rhythm->hold(2), kRate / 6);
    EXPECT_EQ(pl.rhythm->hold(1), 0u);
    EXPECT_EQ(pl.rhythm->activity_bits(), 0x05);
    for (uint32_t f = 0; f < kRate / 6; ++f) pl.rhythm->count_down_holds();
    EXPECT_EQ(pl.rhythm->hold(0), 0u);
    // Keyed and still to play: active; the cymbal's sample is still sounding.
    EXPECT_EQ(pl.rhythm->activity_bits() & 0x04, 0x04);

    pl.rhythm->on_port0_write(0x10, 0x01, kRate);
    pl.rhythm->on_chip_reset();
    EXPECT_EQ(pl.rhythm->key_state(), 0);
    EXPECT_EQ(pl.rhythm->ever_keyed(), 0);
    EXPECT_EQ(pl.rhythm->key_on_count(0), 0);
    EXPECT_EQ(pl.rhythm->hold(0), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(pl.rhythm->slot(i).sounding()) << i;
    // Levels and pans are the register values' to set, not the reset's.
    EXPECT_EQ(pl.rhythm->slot(0).pan, 3);
}

// The player mixes a run of frames at once: the same sums and positions as frame by frame,
// also for runs that end a sample part-way.
TEST(RhythmSources, RunMixesAsFrameByFrame) {
    Playing by_frame;
    Playing by_run;
    for (Playing* pl : {&by_frame, &by_run}) {
        pl->rhythm->on_port0_write(0x19, 0x9C, kRate);  // snare: left, 3 steps down
        pl->rhythm->on_port0_write(0x1A, 0x5F, kRate);  // top cymbal: right
        pl->rhythm->on_port0_write(0x10, 0x07, kRate);
    }
    const uint32_t runs[] = {1, 7, 100, 69, 256, 3, 200};
    for (uint32_t n : runs) {
        std::vector<int32_t> expected;
        for (uint32_t f = 0; f < n; ++f) {
            const auto [left, right] = by_frame.frame();
            expected.push_back(left + 5);
            expected.push_back(right - 5);
        }
        std::vector<int32_t> got(2 * n);
        for (uint32_t f = 0; f < n; ++f) {
            got[2 * f] = 5;
            got[2 * f + 1] = -5;
        }
        by_run.rhythm->mix_run(got.data(), n);
        ASSERT_EQ(got, expected) << n;
        for (int i = 0; i < RhythmSources::kInstruments; ++i) {
            ASSERT_EQ(by_run.rhythm->slot(i).position, by_frame.rhythm->slot(i).position) << n;
        }
    }
}
