// The decoder's MIDI road: render speed of a busy song at 44.1 kHz as a multiple of real time
// ("realtime" counter), and the time to open a large song (conversion, voice bank, sequencer
// load). The program sits beside the plug-in so that the decoder finds the shipped voice bank.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugin/decoder.h"
#include "tests/support/busy_midi_song.h"
#include "tests/support/host_objects.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kRequestFrames = 4096;

struct ReleaseDecoder {
    void operator()(QzVestraDecoder* d) const { d->Release(); }
};
using DecoderPtr = std::unique_ptr<QzVestraDecoder, ReleaseDecoder>;

DecoderPtr open_song(const song_builder::Bytes& song) {
    test_host::MemoryFile file(song, u"bench.mpy", u"");
    uint8_t format[100] = {};
    std::memcpy(format + 16, &kRate, sizeof(kRate));
    DecoderPtr d(new QzVestraDecoder(nullptr));
    if (!d->open(format, &file)) return nullptr;
    return d;
}

// Renders one second per iteration, in requests of a typical host size.
void BM_RenderBusySong(benchmark::State& state) {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = static_cast<int>(state.range(0));
    DecoderPtr d = open_song(song_builder::busy_midi_song(shape));
    if (!d) {
        state.SkipWithError("the song did not open");
        return;
    }
    std::vector<int16_t> frames(2 * kRequestFrames);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += kRequestFrames) {
            benchmark::DoNotOptimize(d->Render(frames.data(), kRequestFrames));
        }
        benchmark::ClobberMemory();
    }
    const double rendered_seconds =
        static_cast<double>((kRate + kRequestFrames - 1) / kRequestFrames * kRequestFrames) / kRate;
    state.counters["realtime"] = benchmark::Counter(
        rendered_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBusySong)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// A large song: 32 tracks on two ports, a minute of notes before the loop closes.
void BM_OpenLargeSong(benchmark::State& state) {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = 32;
    shape.passes = 60;
    const song_builder::Bytes song = song_builder::busy_midi_song(shape);
    for (auto _ : state) {
        DecoderPtr d = open_song(song);
        if (!d) {
            state.SkipWithError("the song did not open");
            return;
        }
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_OpenLargeSong)->Unit(benchmark::kMillisecond);

}  // namespace
