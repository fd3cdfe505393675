// Opening a MIDI song parses its whole converted file at once, and every render block
// asks the sequencer for its events. Both are measured on a file as large as the
// converter may write (2 MiB), shaped like its output: a conductor track and two
// port tracks of notes, controllers and system-exclusive messages.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sequencer/smf_sequencer.h"

using namespace sequencer;

namespace {

// Sizes the song: converted_song() fills the file to just below these 2097152 bytes.
constexpr size_t kConvertedFileCapacity = 0x200000;

// Appends the lowest count bytes of value, highest byte first, the order in which MIDI files store
// numbers: put_be(out, 6, 4) adds 00 00 00 06.
void put_be(std::vector<uint8_t>& out, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_track(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

// Builds a track body that ends at or slightly past target_size, because the size is tested only
// between rounds. A round adds 12 bytes, or 25 with the system-exclusive message, and the
// end-of-track event adds 4 more, so the overshoot is at most 28 bytes.
std::vector<uint8_t> port_track(uint8_t port, size_t target_size) {
    std::vector<uint8_t> body{0x00, 0xFF, 0x21, 0x01, port};
    for (uint32_t i = 0; body.size() < target_size; ++i) {
        const uint8_t channel = i % 16;
        const uint8_t note = 36 + i % 48;
        body.insert(body.end(), {0x06, static_cast<uint8_t>(0x90 | channel), note, 0x64});
        body.insert(body.end(), {0x00, static_cast<uint8_t>(0xB0 | channel), 0x0B,
                                 static_cast<uint8_t>(i & 0x7F)});
        body.insert(body.end(), {0x06, static_cast<uint8_t>(0x80 | channel), note, 0x00});
        // The byte 0x0A is the message length and counts the ten bytes after it, F7 included;
        // changing the payload means changing this count too, or a parser loses its place in the
        // track.
        if (i % 64 == 0)
            body.insert(body.end(), {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F,
                                     0x00, 0x41, 0xF7});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return body;
}

std::vector<uint8_t> converted_song() {
    std::vector<uint8_t> conductor{0x00, 0xFF, 0x06, 0x09, 'l', 'o', 'o',
                                   'p',  'S',  't',  'a',  'r', 't'};
    // Tempo changes 96 ticks apart, two quarter notes at the header's 48 ticks each. The varying
    // middle byte gives 500000 to 501792 microseconds per quarter note, so neighbouring tempos
    // differ.
    for (int i = 0; i < 2000; ++i)
        conductor.insert(conductor.end(),
                         {0x60, 0xFF, 0x51, 0x03, 0x07, static_cast<uint8_t>(0xA1 + i % 8), 0x20});
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x06, 0x07, 'l', 'o', 'o', 'p', 'E', 'n', 'd',
                                       0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0x30};
    // The 64 bytes held back per track, 128 together, cover what the sum leaves out: three 8-byte
    // track headers and an overshoot of up to 28 bytes in each port track, 80 bytes at worst.
    const size_t per_track = (kConvertedFileCapacity - file.size() - conductor.size()) / 2 - 64;
    put_track(file, conductor);
    put_track(file, port_track(0, per_track));
    put_track(file, port_track(1, per_track));
    return file;
}

struct NullOutput : sequencer::output {
    uint64_t events = 0;
    void on_short_message(uint32_t, uint32_t) override { ++events; }
    void on_sysex(uint32_t, const uint8_t*, size_t) override { ++events; }
    void on_meta(uint8_t, const uint8_t*, size_t) override { ++events; }
    void on_reset() override {}
};

void BM_LoadConvertedFile(benchmark::State& state) {
    const std::vector<uint8_t> file = converted_song();
    SmfSequencer seq;
    for (auto _ : state) {
        benchmark::DoNotOptimize(seq.load(file.data(), file.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    state.counters["events"] = static_cast<double>(seq.events().size());
}
BENCHMARK(BM_LoadConvertedFile)->Unit(benchmark::kMillisecond);

// The whole song in render blocks of 8192 frames at 44100 Hz.
void BM_PlayThroughInBlocks(benchmark::State& state) {
    const std::vector<uint8_t> file = converted_song();
    SmfSequencer seq;
    seq.load(file.data(), file.size());
    const double block_seconds = 8192.0 / 44100.0;
    NullOutput out;
    for (auto _ : state) {
        // The previous pass ended with the sequencer at its end, so without this rewind later
        // iterations would play nothing.
        seq.set_position(0.0);
        // play_until() is given a time counted from the song's start, not a block length: the
        // first call gets about 0.186 s, the second about 0.372 s.
        for (double t = block_seconds; !seq.at_end(); t += block_seconds) seq.play_until(t, out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * seq.events().size()));
}
BENCHMARK(BM_PlayThroughInBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
