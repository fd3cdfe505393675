// What `vestra render` writes: how long, how it ends, and in which format. Every file is
// read back through libsndfile, as any other program would read it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/song_builder.h"

namespace {

namespace fs = std::filesystem;

struct Sound {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<int> samples;  // interleaved, full 32-bit scale
    size_t frames() const { return samples.size() / 2; }
};

bool read_sound(const fs::path& path, Sound& sound) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    sound.samples.assign(static_cast<size_t>(info.frames) * info.channels, 0);
    const sf_count_t got = sf_readf_int(f, sound.samples.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

// Root mean square of frames [first, first + count), as a fraction of full scale.
double rms(const Sound& s, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = 2 * first; i < 2 * (first + count); ++i) {
        const double v = s.samples[i] / 2147483648.0;
        sum += v * v;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / (2.0 * count));
}

int peak16(const Sound& s, size_t first, size_t count) {
    int p = 0;
    for (size_t i = 2 * first; i < 2 * (first + count); ++i) {
        p = std::max(p, std::abs(s.samples[i] / 65536));
    }
    return p;
}

class VestraRender : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qz-render-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "out");
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);

        // A rest of one second, then a chord of three notes held for two seconds, looping
        // back to the chord: the loop runs from 1 s to 3 s.
        song_builder::MidiSongBuilder looping;
        for (int voice = 0; voice < 3; ++voice) {
            const uint16_t note = static_cast<uint16_t>(song_builder::stored_address(
                song_builder::MidiSongBuilder::kHeaderSize + 12 * voice + 3));
            looping.add_track(
                voice, voice,
                {0x03, 0, 96, 0x01, static_cast<uint8_t>(60 + 4 * voice), 192, 0x0A,
                 static_cast<uint8_t>(note), static_cast<uint8_t>(note >> 8), 0, 0, 0});
        }
        write("loop.mpy", looping.build());

        // One phrase, then every track ends: the last note rings on after the song's end.
        song_builder::MidiSongBuilder ending;
        ending.add_track(0, 0, {0x02, 0, 0, 0x01, 60, 48, 0x01, 64, 48, 0x01, 67, 96, 0x00});
        write("ending.mpy", ending.build());
        // The same on the chip: built-in voice 9, one second of A4, a tick of rest (the
        // key-off), then the track ends.
        song_builder::FmSongBuilder fm_ending;
        fm_ending.add_track(0, {2, 0xB0, 0x0A, 11, 14, 0, 0, 0x45, 96, 1, 0, 1, 3, 0xF0, 0x10});
        write("ending.fpy", fm_ending.build());
        // An FM song whose track plays a note and jumps back to its start: it loops for ever.
        song_builder::FmSongBuilder fm_looping;
        fm_looping.add_track(0, {2, 0xB0, 0x0A, 11, 14, 0, 0, 0x45, 90, 1, 0, 10, 3, 0x00, 0x11});
        write("loop.fpy", fm_looping.build());
        write("broken.mpy", song_builder::Bytes(40, 0));
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const char* name, const song_builder::Bytes& bytes) {
        ASSERT_TRUE(song_builder::write_file((dir_ / name).c_str(), bytes));
    }

    // Runs the tool in the test's folder; returns the exit status, stderr in err_.
    int vestra(const std::string& args, const std::string& redirect = ">/dev/null") {
        const std::string command = "cd '" + dir_.string() + "' && '" VESTRA_PATH "' " + args +
                                    " " + redirect + " 2>err.txt";
        const int status = std::system(command.c_str());
        std::ifstream in(dir_ / "err.txt");
        std::stringstream text;
        text << in.rdbuf();
        err_ = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Sound sound(const char* name) {
        Sound s;
        EXPECT_TRUE(read_sound(dir_ / name, s)) << name;
        return s;
    }

    fs::path dir_;
    std::string err_;
};

// --loops 3 --fade 5: the intro (1 s), three passes of the 2 s loop, and 5 s of fade, which
// follows the unfaded sound scaled by a gain falling smoothly from 1 to 0.
TEST_F(VestraRender, LoopingSongPlaysItsLoopsThenFadesOut) {
    constexpr int kRate = 8000;
    ASSERT_EQ(vestra("render loop.mpy -o faded.wav --rate 8000 --loops 3 --fade 5"), 0) << err_;
    ASSERT_EQ(vestra("render loop.mpy -o plain.wav --rate 8000 --seconds 12"), 0) << err_;
    const Sound faded = sound("faded.wav");
    const Sound plain = sound("plain.wav");
    ASSERT_EQ(faded.frames(), static_cast<size_t>((1 + 3 * 2 + 5) * kRate));
    ASSERT_EQ(plain.frames(), faded.frames());

    const size_t fade_start = 7 * kRate;
    for (size_t i = 0; i < 2 * fade_start; ++i) ASSERT_EQ(faded.samples[i], plain.samples[i]) << i;
    double last_gain = 1.0;
    for (size_t second = 0; second < 5; ++second) {
        const size_t first = fade_start + second * kRate;
        const double gain = rms(faded, first, kRate) / rms(plain, first, kRate);
        EXPECT_LT(gain, last_gain) << "second " << second << " of the fade";
        last_gain = gain;
    }
    EXPECT_LT(last_gain, 0.1);
    EXPECT_LE(peak16(faded, faded.frames() - kRate / 10, kRate / 10), 2) << "ends in silence";
}

// An FM song's loop is found while its length is measured: info shows it, and the render
// holds the intro, three passes and the fade.
TEST_F(VestraRender, LoopingFmSongPlaysItsLoopsThenFadesOut) {
    ASSERT_EQ(vestra("info --json loop.fpy", ">info.txt"), 0) << err_;
    std::ifstream in(dir_ / "info.txt");
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto number = [&](const char* key) {
        const size_t at = json.find(key);
        return at == std::string::npos ? -1.0 : std::stod(json.substr(at + std::strlen(key)));
    };
    const double start = number("\"loop_start_seconds\":");
    const double end = number("\"loop_end_seconds\":");
    ASSERT_GE(start, 0.0) << json;
    EXPECT_NEAR(end - start, 100 / 96.0, 0.02) << "a loop of 100 ticks";
    ASSERT_EQ(vestra("render loop.fpy -o fm.wav --rate 8000 --loops 3 --fade 1"), 0) << err_;
    const Sound fm = sound("fm.wav");
    EXPECT_NEAR(static_cast<double>(fm.frames()), (start + 3 * (end - start) + 1) * 8000, 2.0);
    EXPECT_GT(peak16(fm, 0, fm.frames()), 100);
    EXPECT_LE(peak16(fm, fm.frames() - 80, 80), 1) << "the fade ends in silence";
}

// A song that ends keeps its release: the sound goes on past the reported length and dies
// away to silence (0.1 s below -90 dBFS) instead of being cut.
TEST_F(VestraRender, EndingSongKeepsItsTailUntilSilence) {
    for (const std::string song : {"ending.mpy", "ending.fpy"}) {
        SCOPED_TRACE(song);
        ASSERT_EQ(vestra("info --json " + song, ">info.txt"), 0) << err_;
        std::ifstream in(dir_ / "info.txt");
        const std::string json((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const size_t at = json.find("\"length_frames\":");
        ASSERT_NE(at, std::string::npos) << json;
        const size_t length = std::stoul(json.substr(at + 16));

        ASSERT_EQ(vestra("render " + song + " -o tail.wav"), 0) << err_;
        const Sound tail = sound("tail.wav");
        ASSERT_GT(tail.frames(), length + 4410);
        EXPECT_LE(tail.frames(), length + 441000);
        EXPECT_GT(peak16(tail, length, 441), 50) << "the last note still sounds after the end";
        EXPECT_LE(peak16(tail, tail.frames() - 4410, 4410), 1) << "and has died away at the end";
    }
}

// --start seeks before rendering, on both roads, and --seconds counts from there: the
// output is the same stretch a render from the beginning holds.
TEST_F(VestraRender, StartSeeksIntoTheSong) {
    for (const std::string song : {"loop.mpy", "ending.fpy"}) {
        SCOPED_TRACE(song);
        ASSERT_EQ(vestra("render " + song + " -o whole.wav --rate 8000 --seconds 2.5"), 0) << err_;
        ASSERT_EQ(vestra("render " + song + " -o part.wav --rate 8000 --start 0.5 --seconds 2"), 0)
            << err_;
        const Sound whole = sound("whole.wav");
        const Sound part = sound("part.wav");
        ASSERT_EQ(part.frames(), 2u * 8000);
        EXPECT_TRUE(
            std::equal(part.samples.begin(), part.samples.end(), whole.samples.begin() + 2 * 4000));
        EXPECT_GT(peak16(part, 0, part.frames()), 100) << "the stretch is not silence";
    }
}

// The same render as WAV, FLAC (16 and 24 bits), Ogg Vorbis, Opus, MP3 and a WAV stream on
// standard output: the lossless ones hold exactly the WAV's samples, the lossy ones its
// length and about its loudness.
TEST_F(VestraRender, EveryFormatReadsBackWithTheRightLengthAndContent) {
    ASSERT_EQ(vestra("render loop.mpy -o ref.wav --seconds 4"), 0) << err_;
    const Sound ref = sound("ref.wav");
    ASSERT_EQ(ref.frames(), 4u * 44100);
    const double loudness = rms(ref, 0, ref.frames());
    ASSERT_GT(loudness, 0.01);

    const struct {
        const char* args;
        const char* file;
        int rate;
        bool lossless;
        int subformat;
    } cases[] = {
        {"-o out.flac", "out.flac", 44100, true, SF_FORMAT_PCM_16},
        {"-o out.flac --bits 24", "out.flac", 44100, true, SF_FORMAT_PCM_24},
        {"-o out.wav --bits 24", "out.wav", 44100, true, SF_FORMAT_PCM_24},
        {"-o out.raw --format flac", "out.raw", 44100, true, SF_FORMAT_PCM_16},
        {"-o - >stream.wav", "stream.wav", 44100, true, SF_FORMAT_PCM_16},
        {"-o /dev/stdout | cat >piped.wav", "piped.wav", 44100, true, SF_FORMAT_PCM_16},
        {"-o /dev/stdout >redirected.wav", "redirected.wav", 44100, true, SF_FORMAT_PCM_16},
        {"-o link.wav", "target.wav", 44100, true, SF_FORMAT_PCM_16},
        {"-o out.ogg", "out.ogg", 44100, false, SF_FORMAT_VORBIS},
        {"-o out.opus", "out.opus", 48000, false, SF_FORMAT_OPUS},
        {"-o out.mp3", "out.mp3", 44100, false, SF_FORMAT_MPEG_LAYER_III},
    };
    fs::create_symlink("target.wav", dir_ / "link.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(vestra(std::string("render loop.mpy --seconds 4 ") + c.args, ""), 0) << err_;
        const Sound s = sound(c.file);
        EXPECT_EQ(s.rate, c.rate);
        EXPECT_EQ(s.channels, 2);
        EXPECT_EQ(s.format & SF_FORMAT_SUBMASK, c.subformat);
        ASSERT_EQ(s.frames(), 4u * c.rate);
        if (c.lossless) {
            EXPECT_TRUE(s.samples == ref.samples) << "the same samples as the WAV";
        } else {
            EXPECT_NEAR(rms(s, 0, s.frames()), loudness, 0.2 * loudness);
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav")) << "a link is written through, not replaced";
}

// A WAV that may pass 4 GiB is RF64 from its first byte, its sizes in the ds64 chunk: a
// render is never cut at what 32-bit sizes can state. (Only the header is read here.)
TEST_F(VestraRender, LongWavIsRf64FromTheStart) {
    vestra("render loop.mpy -o - --rate 192000 --bits 24 --seconds 4000 | head -c 80 >head.bin",
           "");
    std::ifstream in(dir_ / "head.bin", std::ios::binary);
    std::string h((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(h.substr(0, 4), "RF64");
    EXPECT_EQ(h.substr(12, 4), "ds64");
    uint64_t data_size = 0;
    for (int i = 7; i >= 0; --i) data_size = data_size << 8 | static_cast<uint8_t>(h[28 + i]);
    EXPECT_EQ(data_size, 4000ull * 192000 * 6);
}

// Many songs into a folder at once: each one lands as OUTDIR/NAME.EXT, one broken song
// does not stop the others, and the summary and the exit status name it.
TEST_F(VestraRender, BatchRendersEverySongAndNamesEachFailure) {
    ASSERT_EQ(vestra("render loop.mpy broken.mpy ending.mpy -d out -j 2 --format flac --loops 1"),
              1);
    EXPECT_NE(err_.find("the plug-in cannot play broken.mpy"), std::string::npos) << err_;
    EXPECT_NE(err_.find("2 of 3 songs rendered; failed: broken.mpy"), std::string::npos) << err_;
    EXPECT_EQ(sound("out/loop.flac").frames(), static_cast<size_t>((1 + 2 + 8) * 44100));
    EXPECT_GT(sound("out/ending.flac").frames(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "out/broken.flac"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 2)
        << "no temporary files are left";
}

}  // namespace
