// Rhythm sources: the cost of finding and loading our WAV set when a song opens, and of
// mixing all six instruments into the output, frame by frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "fmplayer/rhythm_sources.h"
#include "platform/platform.h"

using namespace fmplayer;

namespace {

const std::u16string kPluginFolder = platform::utf8_to_utf16(QZ_BENCH_PLUGIN_DIR);

void BM_SetupFromShippedWavSet(benchmark::State& state) {
    auto rhythm = std::make_unique<RhythmSources>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rhythm->setup(kPluginFolder, u"", 44100));
    }
    if (!rhythm->wav_loaded()) state.SkipWithError("WAV set not found");
}
BENCHMARK(BM_SetupFromShippedWavSet)->Unit(benchmark::kMillisecond);

// Six instruments keyed on and restarted every 4096 frames, so all of them keep sounding.
void BM_MixSixInstruments(benchmark::State& state) {
    auto rhythm = std::make_unique<RhythmSources>();
    if (!rhythm->setup(kPluginFolder, u"", 44100)) {
        state.SkipWithError("WAV set not found");
        return;
    }
    constexpr int kFrames = 4096;
    int64_t sum = 0;
    for (auto _ : state) {
        rhythm->on_port0_write(0x10, 0x3F, 44100);
        for (int f = 0; f < kFrames; ++f) {
            int32_t left = 0, right = 0;
            rhythm->mix(left, right);
            sum += left + right;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MixSixInstruments);

}  // namespace
