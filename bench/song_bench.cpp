// Loading the largest song we accept, filled with trailer look-alikes: the
// trailer search must stay linear in the file size.
#include <benchmark/benchmark.h>

#include <vector>

#include "song/song_image.h"

using namespace song;

namespace {

std::vector<uint8_t> trailer_candidates(size_t size) {
    static const uint8_t kCandidate[8] = {'M', 'P', 'W', '3', 1, 0, 0, 0};
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = kCandidate[i % 8];
    return bytes;
}

void BM_LoadTrailerCandidates(benchmark::State& state) {
    const auto bytes = trailer_candidates(static_cast<size_t>(state.range(0)));
    SongImage image;
    for (auto _ : state) {
        image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Mpy);
        benchmark::DoNotOptimize(image.size);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadTrailerCandidates)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
