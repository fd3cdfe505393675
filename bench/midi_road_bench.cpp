// The decoder's MIDI road: render speed of a busy song at 44.1 kHz as a multiple of real time
// ("realtime" counter), and the time to open a large song (conversion, voice bank, sequencer
// load). The program sits beside the plug-in so that the decoder finds the shipped voice bank.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
void render_seconds(benchmark::State& state, const song_builder::Bytes& song) {
    DecoderPtr d = open_song(song);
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

void BM_RenderBusySong(benchmark::State& state) {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = static_cast<int>(state.range(0));
    render_seconds(state, song_builder::busy_midi_song(shape));
}
BENCHMARK(BM_RenderBusySong)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The example MIDI song shipped with the sources.
void BM_RenderExampleSong(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path().parent_path() /
                                       "examples" / "midi" / "evening_walk.mpy";
    std::ifstream in(path, std::ios::binary);
    const song_builder::Bytes song{std::istreambuf_iterator<char>(in), {}};
    if (song.empty()) {
        state.SkipWithError("examples/midi/evening_walk.mpy not found");
        return;
    }
    render_seconds(state, song);
}
BENCHMARK(BM_RenderExampleSong)->Unit(benchmark::kMillisecond);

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
