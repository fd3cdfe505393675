// FM song playback: render speed at 44.1 kHz on the full chip, as a multiple of real
// time, and the cost of a seek three minutes into a song (a seek plays up to its target).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/support/song_builder.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 4096;

std::vector<uint8_t> read_example() {
    std::ifstream in(QZ_FM_EXAMPLE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Six minutes without a backward jump: every FM and SSG track repeats a bar of eighth
// notes 180 times, so seeks far into it really play that far.
std::vector<uint8_t> long_song() {
    using song_builder::FmSongBuilder;
    FmSongBuilder b;
    b.extended();
    for (int t : {0, 1, 2, 7, 8, 9, 3, 4, 5}) {
        const bool ssg = t >= 3 && t <= 5;
        std::vector<uint8_t> c;
        if (ssg) {
            c.insert(c.end(), {4, 10, 0});
        } else {
            c.insert(c.end(), {2, static_cast<uint8_t>(0x30 * (t % 5)), 0x09, 11, 0x18, 0});
        }
        c.insert(c.end(), {13, 180, 0});
        const size_t loop_at = c.size();
        for (uint8_t n : {0x40, 0x44, 0x47, 0x50, 0x47, 0x44, 0x40, 0x37}) {
            c.insert(c.end(), {0, static_cast<uint8_t>(n + (t % 3)), 24});
        }
        c.insert(c.end(), {14, 0, 0, 3, 0xF0, 0x10});
        const uint32_t start = b.block().size();
        const uint32_t target =
            song_builder::stored_address(start + static_cast<uint32_t>(loop_at));
        c[c.size() - 5] = static_cast<uint8_t>(target);
        c[c.size() - 4] = static_cast<uint8_t>(target >> 8);
        b.add_track(t, c);
    }
    return b.build();
}

bool open_song(VestraFmPlayer& player, SongImage& image, const std::vector<uint8_t>& bytes) {
    return image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy) &&
           player.open(image, kRate, u"", 2, u"");
}

void BM_RenderOpna(benchmark::State& state) {
    SongImage image;
    VestraFmPlayer player;
    if (!open_song(player, image, read_example())) {
        state.SkipWithError("example song missing");
        return;
    }
    std::vector<int16_t> buffer(2 * kBlock);
    uint64_t frames = 0;
    for (auto _ : state) {
        uint32_t n = player.render(buffer.data(), kBlock);
        if (n == 0) {
            player.seek(0);
            n = player.render(buffer.data(), kBlock);
        }
        frames += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    // Seconds of music per second of work.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOpna)->Unit(benchmark::kMillisecond);

void BM_SeekThreeMinutes(benchmark::State& state) {
    SongImage image;
    VestraFmPlayer player;
    if (!open_song(player, image, long_song())) {
        state.SkipWithError("song did not open");
        return;
    }
    const uint64_t target = uint64_t{3} * 60 * kRate;
    if (player.length() <= target) {
        state.SkipWithError("song shorter than the seek");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(player.seek(target));
}
BENCHMARK(BM_SeekThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenAndMeasure(benchmark::State& state) {
    const std::vector<uint8_t> bytes = long_song();
    SongImage image;
    for (auto _ : state) {
        VestraFmPlayer player;
        benchmark::DoNotOptimize(open_song(player, image, bytes));
    }
}
BENCHMARK(BM_OpenAndMeasure)->Unit(benchmark::kMillisecond);

}  // namespace
