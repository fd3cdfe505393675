// qz_voice_probe BANK [RATE]: renders single notes of a voice bank for the bank
// measurement script (examples/tools/measure_bank.py).
//
// Reads one probe per line from standard input:
//     channel program key velocity hold_seconds total_seconds
// and for each renders a fresh synthesizer: program change, note on, note off after
// hold_seconds, silence until total_seconds. The probes go to standard output one after
// the other as interleaved stereo float32 frames in the machine's byte order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "fmsynth/voice_bank_file.h"
#include "platform/platform.h"

namespace {

struct Probe {
    int channel, program, key, velocity;
    double hold_seconds, total_seconds;
};

void render_frames(fmsynth::MidiSynth& synth, int32_t frames, double rate, std::vector<double>& mix,
                   std::vector<float>& out) {
    while (frames > 0) {
        const int32_t block = std::min<int32_t>(frames, 4096);
        std::fill(mix.begin(), mix.begin() + 2 * block, 0.0);
        synth.render_mix(mix.data(), block, rate);
        for (int32_t i = 0; i < 2 * block; ++i) out[i] = static_cast<float>(mix[i]);
        std::fwrite(out.data(), sizeof(float), 2 * static_cast<size_t>(block), stdout);
        frames -= block;
    }
}

void render_probe(fmsynth::fm_note_factory& bank, const Probe& p, double rate) {
    std::vector<double> mix(2 * 4096);
    std::vector<float> out(2 * 4096);
    fmsynth::MidiSynth synth(bank);
    const auto ch = static_cast<uint8_t>(p.channel & 15);
    synth.short_message(0xC0 | ch, static_cast<uint8_t>(p.program & 127), 0);
    synth.short_message(0x90 | ch, static_cast<uint8_t>(p.key & 127),
                        static_cast<uint8_t>(p.velocity & 127));
    const auto total = static_cast<int32_t>(p.total_seconds * rate);
    const auto hold = std::min(total, std::max(1, static_cast<int32_t>(p.hold_seconds * rate)));
    render_frames(synth, hold, rate, mix, out);
    synth.short_message(0x80 | ch, static_cast<uint8_t>(p.key & 127), 0);
    render_frames(synth, total - hold, rate, mix, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qz_voice_probe BANK [RATE] < probes\n");
        return 2;
    }
    const double rate = argc > 2 ? std::atof(argv[2]) : 44100.0;
    fmsynth::fm_note_factory bank;
    fmsynth::load_voice_bank(bank, platform::utf8_to_utf16(argv[1]));
    Probe p{};
    while (std::scanf("%d %d %d %d %lf %lf", &p.channel, &p.program, &p.key, &p.velocity,
                      &p.hold_seconds, &p.total_seconds) == 6) {
        render_probe(bank, p, rate);
    }
    return 0;
}
