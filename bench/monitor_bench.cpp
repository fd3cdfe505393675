// What the register monitor costs: render speed of an FM song on the full chip with the
// monitor off (argument 0) and on (argument 1), a seek one minute in (the seek plays up to
// its target and publishes frames on the way), and the publishing of one frame alone.
// The monitor files go to a fresh temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fmplayer/fm_player_impl.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"

using namespace song;
using namespace fmplayer;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 4096;

// Monitor files of the benchmark land in a folder of its own, removed at the end.
struct TemporaryRuntimeFolder {
    std::filesystem::path path;
    TemporaryRuntimeFolder() {
        char pattern[] = "/tmp/qz_monitor_bench_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
            setenv("XDG_RUNTIME_DIR", pattern, 1);
        }
    }
    ~TemporaryRuntimeFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};
const TemporaryRuntimeFolder g_runtime_folder;

std::vector<uint8_t> read_example() {
    std::ifstream in(QZ_FM_EXAMPLE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Song {
    std::vector<uint8_t> bytes = read_example();
    SongImage image;
    VestraFmPlayer player;

    bool open(bool monitor) {
        if (!image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy) ||
            !player.open(image, kRate, u"", 2, u"")) {
            return false;
        }
        player.set_monitor(monitor, u"/music/harbor_lights.fpy");
        return true;
    }
};

void BM_RenderWithMonitor(benchmark::State& state) {
    Song song;
    if (!song.open(state.range(0) != 0)) {
        state.SkipWithError("example song missing");
        return;
    }
    std::vector<int16_t> buffer(2 * kBlock);
    uint64_t frames = 0;
    for (auto _ : state) {
        uint32_t n = song.player.render(buffer.data(), kBlock);
        if (n == 0) {
            song.player.seek(0);
            n = song.player.render(buffer.data(), kBlock);
        }
        frames += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    state.counters["frames_published"] = song.player.impl()->monitor.ring_count;
}
BENCHMARK(BM_RenderWithMonitor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SeekOneMinuteWithMonitor(benchmark::State& state) {
    Song song;
    if (!song.open(state.range(0) != 0)) {
        state.SkipWithError("example song missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(song.player.seek(60 * kRate));
}
BENCHMARK(BM_SeekOneMinuteWithMonitor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One frame: filling it and writing the live file and the ring slot and header.
void BM_PublishOneFrame(benchmark::State& state) {
    Song song;
    if (!song.open(true)) {
        state.SkipWithError("example song missing");
        return;
    }
    VestraFmPlayer::Impl& impl = *song.player.impl();
    uint64_t position = 0;
    for (auto _ : state) {
        impl.monitor.changed = true;
        impl.monitor.write_frame(impl, position += 460);
    }
}
BENCHMARK(BM_PublishOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
