// FM synthesizer throughput: how many sounding notes one core keeps up with, and the
// cost of one 8192-frame mix block with all 16 channels playing.
#include <benchmark/benchmark.h>

#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"

namespace {

using fmsynth::FmVoice;
using fmsynth::MidiSynth;

constexpr double kRate = 44100.0;
constexpr int kBlock = 8192;

// A voice that exercises every per-sample path: feedback, three carriers, the
// amplitude-modulation LFO, and (set by the channel) vibrato and tremolo.
FmVoice busy_voice() {
    FmVoice v;
    v.alg = 5;
    v.fb = 6;
    v.lfo = 3;
    v.ops[0] = {31, 4, 0, 8, 2, 10, 1, 1, 0, 2};
    v.ops[1] = {31, 2, 0, 8, 1, 4, 1, 1, 1, 1};
    v.ops[2] = {31, 2, 0, 8, 1, 6, 1, 2, 5, 3};
    v.ops[3] = {31, 2, 0, 8, 1, 8, 1, 3, 2, 0};
    return v;
}

void start_busy_notes(MidiSynth& synth, int channels, int notes_per_channel) {
    for (int ch = 0; ch < channels; ++ch) {
        const auto status = static_cast<uint8_t>(ch);
        synth.short_message(0xB0 | status, 1, 90);  // vibrato
        synth.short_message(0xD0 | status, 60, 0);  // tremolo
        synth.short_message(0xB0 | status, 0, 0);   // melodic bank on every channel
        synth.short_message(0xC0 | status, 0, 0);
        for (int n = 0; n < notes_per_channel; ++n) {
            synth.short_message(0x90 | status, static_cast<uint8_t>(36 + 3 * n + ch), 110);
        }
    }
}

// Sounding notes kept up with per second of computing: note-seconds per second.
void BM_ChordOf32Notes(benchmark::State& state) {
    fmsynth::fm_note_factory bank;
    bank.set_program(0, busy_voice());
    MidiSynth synth(bank);
    start_busy_notes(synth, 1, 32);
    std::vector<double> buffer(2 * kBlock, 0.0);
    for (auto _ : state) {
        synth.render_mix(buffer.data(), kBlock, kRate);
        benchmark::DoNotOptimize(buffer.data());
    }
    const double note_seconds = 32.0 * kBlock / kRate;
    state.counters["notes_realtime"] =
        benchmark::Counter(note_seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed(state.iterations() * 32 * kBlock);  // note-samples
}
BENCHMARK(BM_ChordOf32Notes)->Unit(benchmark::kMillisecond);

// One render_mix block of 8192 frames, 16 channels sounding (notes per channel as arg).
void BM_MixBlock16Channels(benchmark::State& state) {
    fmsynth::fm_note_factory bank;
    bank.set_program(0, busy_voice());
    MidiSynth synth(bank);
    start_busy_notes(synth, 16, static_cast<int>(state.range(0)));
    std::vector<double> buffer(2 * kBlock, 0.0);
    for (auto _ : state) {
        synth.render_mix(buffer.data(), kBlock, kRate);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["block_realtime_x"] =
        benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixBlock16Channels)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The FM player's extra tracks ask for one frame at a time: per-call overhead matters.
void BM_SingleFrameCalls16Channels(benchmark::State& state) {
    fmsynth::fm_note_factory bank;
    bank.set_program(0, busy_voice());
    MidiSynth synth(bank);
    start_busy_notes(synth, 16, 1);
    double frame[2] = {0, 0};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) synth.render_mix(frame, 1, kRate);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["block_realtime_x"] =
        benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SingleFrameCalls16Channels)->Unit(benchmark::kMillisecond);

}  // namespace
