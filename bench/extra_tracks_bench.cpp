// Extra tracks of FM songs: render speed with sixteen busy tracks (eight on the
// synthesizer, eight playing samples) as a multiple of real time, and what a seek costs
// when the song loads a minute-long FLAC sample, against decoding that file once.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fmplayer/extra_track_player.h"
#include "fmplayer/pcm_sample.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace fmplayer;

namespace {

// The sample files, the players and the speed counters share this rate, so frames / kRate is
// seconds of audio and a seek to kRate lands one second in.
constexpr uint32_t kRate = 44100;
// At 96 ticks a second a tick is 44100 / 96 = 459.375 frames, rounded up here to a whole number.
constexpr uint32_t kFramesPerTick = 460;

std::filesystem::path bench_folder() {
    // The folder name is fixed and an existing folder is accepted, so a later run writes its
    // samples over the earlier ones.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qz_extra_bench";
    std::filesystem::create_directories(folder);
    return folder;
}

// A mono sine of the given length written by libsndfile in the given format.
bool write_tone(const std::filesystem::path& path, int format, int seconds) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    // The whole tone is built in memory before it is written: 60 seconds is 2,646,000 samples. The
    // peak of 12000 stays well inside the range of a short, so the cast below cannot overflow.
    std::vector<short> v(static_cast<size_t>(seconds) * kRate);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] =
            static_cast<short>(12000 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate));
    }
    // A short write counts as failure. The result is kept in a variable so that the file is closed
    // either way.
    const bool ok = sf_write_short(f, v.data(), static_cast<sf_count_t>(v.size())) ==
                    static_cast<sf_count_t>(v.size());
    sf_close(f);
    return ok;
}

// The name follows its length with no terminator. The length is a single byte, so a name must not
// exceed 255 characters.
void append_load(std::vector<uint8_t>& c, uint8_t slot, std::string_view name) {
    c.insert(c.end(), {26, slot, static_cast<uint8_t>(name.size())});
    c.insert(c.end(), name.begin(), name.end());
}

// Track i repeats a bar of eighth notes 200 times; tracks 8..15 play the sample slot 0.
std::vector<uint8_t> busy_song(std::string_view sample_name) {
    song_builder::FmSongBuilder b;
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> c;
        // The load stands ahead of the loop start, so it runs once per playthrough and not on each
        // of the 200 passes.
        if (i >= 8) {
            append_load(c, 0, sample_name);
            c.insert(c.end(), {2, 0, 0});
        } else {
            c.insert(c.end(), {2, static_cast<uint8_t>(i * 8), 0});
        }
        c.insert(c.end(), {13, 200, 0});
        // The block's size is where this track will begin, so this must be worked out before
        // add_extra_track grows the block. The loop command is already in c, which makes the
        // target the first note: 6 bytes into the track for tracks 0..7.
        const uint32_t loop_at = b.block().size() + static_cast<uint32_t>(c.size());
        for (uint8_t n : {0x40, 0x44, 0x47, 0x50, 0x47, 0x44, 0x40, 0x37}) {
            // Eight notes of 12 ticks make a pass of 96 ticks. The i % 4 shift gives neighbouring
            // tracks different notes, such as 0x40 to 0x43 for the first one.
            c.insert(c.end(), {0, static_cast<uint8_t>(n + i % 4), 12});
        }
        const uint32_t target = song_builder::stored_address(loop_at);
        c.insert(c.end(), {14, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8)});
        c.insert(c.end(), {3, 0xF0, 0x00});
        b.add_extra_track(i, c);
    }
    return b.build();
}

void BM_ExtraTracksRender(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder();
    if (!write_tone(folder / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2)) {
        state.SkipWithError("cannot write the sample");
        return;
    }
    const std::vector<uint8_t> bytes = busy_song("tone.wav");
    SongImage image;
    image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy);
    auto player = ExtraTrackPlayer::setup(image, kRate, u"", folder.u16string());
    // Frames per render call: 1 as the FM player once asked, 256 as it asks now.
    const uint32_t run = static_cast<uint32_t>(state.range(0));
    std::vector<double> buffer(2 * run);
    uint64_t frames = 0;
    for (auto _ : state) {
        // The benchmark library chooses the iteration count, which may outlast the song, so a
        // finished song starts again.
        if (player->done()) player->reset();
        player->tick();
        for (uint32_t f = 0; f < kFramesPerTick; f += run) {
            // The last call takes what is left of the tick: with a run of 256 the calls are 256
            // and 204 frames, with a run of 1 there are 460 calls.
            const uint32_t n = std::min(run, kFramesPerTick - f);
            // Two doubles per frame are cleared before each call, so no output of the call before
            // remains. The clearing is part of the measured time.
            std::fill_n(buffer.begin(), 2 * n, 0.0);
            player->render(buffer.data(), n);
            benchmark::DoNotOptimize(buffer.data());
        }
        frames += kFramesPerTick;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtraTracksRender)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

// Sixteen tracks each start a five-second sample on every tick for 255 ticks: the voices
// pile up until the cap. Reports the most voices sounding at once and the speed.
void BM_SixteenTracksRetriggeringAFiveSecondSample(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder();
    if (!write_tone(folder / "five.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5)) {
        state.SkipWithError("cannot write the sample");
        return;
    }
    song_builder::FmSongBuilder b;
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> c;
        append_load(c, 0, "five.wav");
        c.insert(c.end(), {2, 0, 0, 13, 255, 0});
        // The target is taken after the loop command is appended and before the track is added, so
        // it points at the note below.
        const uint32_t target =
            song_builder::stored_address(b.block().size() + static_cast<uint32_t>(c.size()));
        // The note lasts one tick and the jump follows at once. Over 255 passes the 16 tracks make
        // 4080 starts within 117,300 frames, while the file holds 220,500.
        c.insert(c.end(), {0, 0x45, 1, 14, static_cast<uint8_t>(target),
                           static_cast<uint8_t>(target >> 8), 3, 0xF0, 0x00});
        b.add_extra_track(i, c);
    }
    const std::vector<uint8_t> bytes = b.build();
    SongImage image;
    image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy);
    auto player = ExtraTrackPlayer::setup(image, kRate, u"", folder.u16string());
    // Frames per render call, as in BM_ExtraTracksRender.
    const uint32_t run = static_cast<uint32_t>(state.range(0));
    std::vector<double> buffer(2 * run);
    uint64_t frames = 0;
    size_t most_voices = 0;
    for (auto _ : state) {
        // Each iteration plays the whole song, so the pile of voices builds up from nothing every
        // time.
        player->reset();
        while (!player->done()) {
            player->tick();
            for (uint32_t f = 0; f < kFramesPerTick; f += run) {
                const uint32_t n = std::min(run, kFramesPerTick - f);
                std::fill_n(buffer.begin(), 2 * n, 0.0);
                player->render(buffer.data(), n);
                benchmark::DoNotOptimize(buffer.data());
            }
            frames += kFramesPerTick;
            // The count is read once per tick, after that tick's frames are rendered, and the
            // maximum is kept across all iterations.
            most_voices = std::max(most_voices, player->voices().size());
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    // This is a plain count, not a rate, so it is not divided by time.
    state.counters["most_voices"] = static_cast<double>(most_voices);
}
BENCHMARK(BM_SixteenTracksRetriggeringAFiveSecondSample)
    ->Arg(1)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);

void BM_DecodeMinuteLongFlac(benchmark::State& state) {
    const std::filesystem::path path = bench_folder() / "minute.flac";
    if (!write_tone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 60)) {
        state.SkipWithError("cannot write the FLAC file");
        return;
    }
    for (auto _ : state) {
        // Every pass decodes into a new sample object, and the file is written before the timed
        // loop.
        PcmSample sample;
        benchmark::DoNotOptimize(decode_pcm_file(path.u16string(), sample));
    }
}
BENCHMARK(BM_DecodeMinuteLongFlac)->Unit(benchmark::kMillisecond);

// A seek one second in replays the load command; the file is unchanged, so it is not
// decoded again.
void BM_SeekReloadingMinuteLongFlac(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder();
    if (!write_tone(folder / "minute.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 60)) {
        state.SkipWithError("cannot write the FLAC file");
        return;
    }
    const std::vector<uint8_t> bytes = busy_song("minute.flac");
    SongImage image;
    // The image is declared before the player, so it is destroyed after it.
    VestraFmPlayer player;
    // The player opens only an image that loaded. Both steps lie outside the timed loop, so their
    // cost is not part of the seek figure.
    if (!image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy) ||
        !player.open(image, kRate, u"", 2, folder.u16string())) {
        state.SkipWithError("cannot open the song");
        return;
    }
    // From the second iteration on, the seek goes to the position the previous one already
    // reached.
    for (auto _ : state) benchmark::DoNotOptimize(player.seek(kRate));
}
BENCHMARK(BM_SeekReloadingMinuteLongFlac)->Unit(benchmark::kMillisecond);

}  // namespace
