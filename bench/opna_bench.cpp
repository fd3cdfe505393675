// Speed of the YM2608 emulation on a busy register stream: six FM channels keyed with
// modulated four-operator voices and the LFO on, three SSG tones with noise and the
// envelope, and all six rhythm instruments retriggered.
#include <benchmark/benchmark.h>

#include <vector>

#include "opna/resampler.h"
#include "opna/ym2608.h"

namespace {

struct RomOwner : opna::ChipInterface {
    std::vector<uint8_t> rom = std::vector<uint8_t>(8192);
    RomOwner() {
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    }
    bool has_rhythm_rom() override { return true; }
    uint8_t external_read(opna::AccessClass cls, uint32_t address) override {
        return cls == opna::AccessClass::AdpcmA && address < rom.size() ? rom[address] : 0;
    }
};

void write(opna::Ym2608& chip, int port, uint8_t reg, uint8_t value) {
    chip.write(port * 2, reg);
    chip.write(port * 2 + 1, value);
}

void setup_busy_song(opna::Ym2608& chip) {
    write(chip, 0, 0x29, 0x80);
    write(chip, 0, 0x22, 0x0b);
    for (int port = 0; port < 2; ++port) {
        for (int ch = 0; ch < 3; ++ch) {
            write(chip, port, static_cast<uint8_t>(0xb0 + ch), 0x3c);  // algorithm 4, feedback 7
            write(chip, port, static_cast<uint8_t>(0xb4 + ch), 0xf7);
            for (int op = 0; op < 4; ++op) {
                uint8_t o = static_cast<uint8_t>(op * 4 + ch);
                write(chip, port, 0x30 + o, static_cast<uint8_t>(0x11 + op));
                write(chip, port, 0x40 + o, static_cast<uint8_t>(op * 6));
                write(chip, port, 0x50 + o, 0x1f);
                write(chip, port, 0x60 + o, 0x85);
                write(chip, port, 0x70 + o, 0x03);
                write(chip, port, 0x80 + o, 0x27);
            }
            write(chip, port, static_cast<uint8_t>(0xa4 + ch), static_cast<uint8_t>(0x22 + ch));
            write(chip, port, static_cast<uint8_t>(0xa0 + ch), 0x69);
        }
    }
    const uint8_t ssg[] = {0x40, 0x01, 0x80, 0x01, 0xc0, 0x00, 0x08,
                           0x30, 0x1f, 0x0c, 0x0a, 0x20, 0x00, 0x0e};
    for (uint8_t r = 0; r < sizeof ssg; ++r) write(chip, 0, r, ssg[r]);
    write(chip, 0, 0x11, 0x3f);
    for (uint8_t r = 0x18; r <= 0x1d; ++r) write(chip, 0, r, 0xdc);
}

// Key every FM channel and all rhythm instruments again, as a song's next beat would.
void retrigger(opna::Ym2608& chip) {
    for (uint8_t ch : {0, 1, 2, 4, 5, 6}) {
        write(chip, 0, 0x28, ch);
        write(chip, 0, 0x28, static_cast<uint8_t>(0xf0 | ch));
    }
    write(chip, 0, 0x10, 0x3f);
}

void BM_ChipFrames(benchmark::State& state) {
    RomOwner owner;
    opna::Ym2608 chip(owner);
    setup_busy_song(chip);
    opna::Frame f;
    uint64_t frames = 0;
    for (auto _ : state) {
        retrigger(chip);
        for (int i = 0; i < 99840; ++i) {  // a tenth of a second
            chip.generate(&f, 1);
            benchmark::DoNotOptimize(f);
        }
        frames += 99840;
    }
    state.counters["chip_frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(frames) / opna::Ym2608::kFrameRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChipFrames)->Unit(benchmark::kMillisecond);

// The player's render step at 44.1 kHz: the chip's frames resampled to the output rate.
void BM_OutputFrames44k(benchmark::State& state) {
    constexpr uint32_t kRate = 44100;
    RomOwner owner;
    opna::Ym2608 chip(owner);
    setup_busy_song(chip);
    opna::Resampler output(opna::Ym2608::kFrameRate, kRate);
    int32_t values[2 * 4410];
    uint64_t frames = 0;
    for (auto _ : state) {
        retrigger(chip);
        output.render(chip, values, 4410);
        benchmark::DoNotOptimize(values);
        frames += 4410;
    }
    state.counters["output_frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputFrames44k)->Unit(benchmark::kMillisecond);

// The same with every operator on an SSG-type envelope (the mode is the argument) and a
// slow attack, keyed once: each attack stays at or past the cycle's end for seconds, and
// all the while the cycle starts again at every sample.
void BM_SsgTypeEnvelopes44k(benchmark::State& state) {
    constexpr uint32_t kRate = 44100;
    RomOwner owner;
    opna::Ym2608 chip(owner);
    setup_busy_song(chip);
    for (int port = 0; port < 2; ++port) {
        for (uint8_t o = 0; o < 16; ++o) {
            if ((o & 3) == 3) continue;
            write(chip, port, 0x50 + o, 0x02);
            write(chip, port, 0x90 + o, static_cast<uint8_t>(state.range(0)));
        }
    }
    retrigger(chip);
    opna::Resampler output(opna::Ym2608::kFrameRate, kRate);
    int32_t values[2 * 4410];
    uint64_t frames = 0;
    for (auto _ : state) {
        output.render(chip, values, 4410);
        benchmark::DoNotOptimize(values);
        frames += 4410;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SsgTypeEnvelopes44k)->Arg(8)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
