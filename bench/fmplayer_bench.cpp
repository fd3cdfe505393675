// FM song playback at 44.1 kHz on the full chip (monitor off): render speed as a multiple
// of real time for the example songs, a long busy song and songs that stress one thing on
// every tick; the time a seek three minutes in takes on a freshly opened song and among
// positions already played; and the time open takes to measure a song.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_fm_songs.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"

using namespace song;
using namespace fmplayer;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 4096;
constexpr uint64_t kThreeMinutes = uint64_t{180} * kRate;
constexpr std::u16string_view kPluginFolder = u"" QZ_BENCH_PLUGIN_DIR;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct BenchSong {
    const char* name;
    std::vector<uint8_t> (*make)();
};

const BenchSong kSongs[] = {
    {"harbor_lights", [] { return read_file(QZ_FM_EXAMPLES "/harbor_lights.fpy"); }},
    {"sunrise", [] { return read_file(QZ_FM_EXAMPLES "/sunrise.fpy"); }},
    {"busy_six_minutes", bench_songs::busy_song},
    {"tempo_every_tick", bench_songs::tempo_every_tick_song},
    {"keys_every_tick", bench_songs::keys_every_tick_song},
    {"registers_every_tick", bench_songs::registers_every_tick_song},
    {"prescaler_half", bench_songs::prescaler_half_song},
};
constexpr int kExampleSongs = 2;
constexpr int kSongCount = static_cast<int>(std::size(kSongs));

// The rhythm samples and the extra tracks' voice bank lie in the plug-in folder.
bool open_song(VestraFmPlayer& player, song::SongImage& image, const std::vector<uint8_t>& bytes) {
    return image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy) &&
           player.open(image, kRate, kPluginFolder, 2, kPluginFolder);
}

void BM_Render(benchmark::State& state) {
    const BenchSong& song = kSongs[state.range(0)];
    state.SetLabel(song.name);
    const std::vector<uint8_t> bytes = song.make();
    SongImage image;
    VestraFmPlayer player;
    if (!open_song(player, image, bytes)) {
        state.SkipWithError("song did not open");
        return;
    }
    std::vector<int16_t> buffer(2 * kBlock);
    uint64_t frames = 0;
    for (auto _ : state) {
        // One second of music per iteration.
        for (uint32_t done = 0; done < kRate;) {
            uint32_t n = player.render(buffer.data(), std::min(kBlock, kRate - done));
            if (n == 0) {
                player.seek(0);
                continue;
            }
            done += n;
        }
        frames += kRate;
        benchmark::DoNotOptimize(buffer.data());
    }
    // Seconds of music per second of work.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)->DenseRange(0, kSongCount - 1)->Unit(benchmark::kMillisecond);

// A seek to 3:00 right after open: nothing has been played yet.
void BM_SeekThreeMinutesAfterOpen(benchmark::State& state) {
    const BenchSong& song = kSongs[state.range(0)];
    state.SetLabel(song.name);
    const std::vector<uint8_t> bytes = song.make();
    SongImage image;
    for (auto _ : state) {
        state.PauseTiming();
        VestraFmPlayer player;
        const bool opened = open_song(player, image, bytes);
        state.ResumeTiming();
        if (!opened || player.length() <= kThreeMinutes) {
            state.SkipWithError("song did not open or is shorter than the seek");
            return;
        }
        benchmark::DoNotOptimize(player.seek(kThreeMinutes));
        state.PauseTiming();
        player.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SeekThreeMinutesAfterOpen)
    ->DenseRange(kExampleSongs, kSongCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Scrubbing: seeks back and forth among positions up to 3:00 of a song that has played
// past them (the time per seek). A song with extra tracks keeps no moments to start from.
void BM_SeekBackAndForth(benchmark::State& state) {
    const BenchSong& song = kSongs[state.range(0)];
    state.SetLabel(song.name);
    const std::vector<uint8_t> bytes = song.make();
    SongImage image;
    VestraFmPlayer player;
    if (!open_song(player, image, bytes) || player.length() <= kThreeMinutes) {
        state.SkipWithError("song did not open or is shorter than the seek");
        return;
    }
    player.seek(kThreeMinutes);
    const uint64_t targets[] = {kThreeMinutes, 10 * kRate, 150 * kRate, 95 * kRate + 17};
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(player.seek(targets[next]));
        next = (next + 1) % std::size(targets);
    }
}
BENCHMARK(BM_SeekBackAndForth)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_OpenAndMeasure(benchmark::State& state) {
    const BenchSong& song = kSongs[state.range(0)];
    state.SetLabel(song.name);
    const std::vector<uint8_t> bytes = song.make();
    SongImage image;
    for (auto _ : state) {
        VestraFmPlayer player;
        benchmark::DoNotOptimize(open_song(player, image, bytes));
    }
}
BENCHMARK(BM_OpenAndMeasure)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
