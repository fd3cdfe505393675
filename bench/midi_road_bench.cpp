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

using namespace plugin;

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

// Renders the first `seconds` of a freshly opened song per iteration (the open is not timed):
// for songs whose load grows as they play.
void render_from_start(benchmark::State& state, const song_builder::Bytes& song, int seconds) {
    std::vector<int16_t> frames(2 * kRequestFrames);
    const uint32_t requests = (seconds * kRate + kRequestFrames - 1) / kRequestFrames;
    for (auto _ : state) {
        state.PauseTiming();
        DecoderPtr d = open_song(song);
        state.ResumeTiming();
        if (!d) {
            state.SkipWithError("the song did not open");
            return;
        }
        for (uint32_t i = 0; i < requests; ++i) {
            benchmark::DoNotOptimize(d->Render(frames.data(), kRequestFrames));
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
    const double rendered_seconds = static_cast<double>(requests * kRequestFrames) / kRate;
    state.counters["realtime"] = benchmark::Counter(
        rendered_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderBusySong(benchmark::State& state) {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = static_cast<int>(state.range(0));
    render_seconds(state, song_builder::busy_midi_song(shape));
}
BENCHMARK(BM_RenderBusySong)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// A new note every tick on 64 tracks (two ports) with the sustain pedal down for ever: the
// notes pile up until the synthesizer's polyphony limit takes the oldest.
song_builder::Bytes sustained_note_every_tick_song() {
    song_builder::MidiSongBuilder song;
    song.track_mode(1);  // 64 track entries
    for (int t = 0; t < 64; ++t) {
        const uint32_t start = song.block().size();
        song_builder::Bytes out;
        auto put = [&out](std::initializer_list<uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        };
        if (t >= 16) put({0x26, 0, 0});  // second port
        // Organs, strings, brass and flutes: voices that hold while the pedal is down.
        static constexpr uint8_t kHeldVoices[] = {16, 19, 48, 49, 52, 56, 61, 73};
        const uint8_t program = kHeldVoices[t % 8];
        put({0x02, program, program});
        put({0x14, 0, 0});  // sustain on
        // 40 passes of 12 one-tick notes: five seconds before the song loops (and the loop
        // end lifts the pedal).
        const uint32_t loop = start + static_cast<uint32_t>(out.size());
        put({0x17, 40, 0});
        const uint32_t body = start + static_cast<uint32_t>(out.size());
        for (int i = 0; i < 12; ++i)
            put({0x01, static_cast<uint8_t>(36 + (t * 7 + i * 5) % 60), 1});
        auto put_address = [&out](uint8_t command, uint32_t position) {
            const uint32_t stored = song_builder::stored_address(position);
            out.insert(out.end(), {command, static_cast<uint8_t>(stored & 0xFF),
                                   static_cast<uint8_t>(stored >> 8)});
        };
        put_address(0x18, body);
        put_address(0x0A, loop);
        song.add_track(t, static_cast<uint8_t>(t % 16), out);
    }
    return song.build();
}

void BM_RenderSustainedNoteEveryTick64Tracks(benchmark::State& state) {
    render_from_start(state, sustained_note_every_tick_song(), 5);
}
BENCHMARK(BM_RenderSustainedNoteEveryTick64Tracks)->Unit(benchmark::kMillisecond);

// The busy song on 64 tracks with notes of one tick: many short notes, each with its tail.
void BM_RenderBusySong64TracksOneTickNotes(benchmark::State& state) {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = 64;
    shape.note_ticks = 1;
    render_from_start(state, song_builder::busy_midi_song(shape), 5);
}
BENCHMARK(BM_RenderBusySong64TracksOneTickNotes)->Unit(benchmark::kMillisecond);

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
