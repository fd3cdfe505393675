// render_mix must not allocate: it runs on the host's audio thread, block after block.
// The test program counts every allocation made through the global operator new.
#include <gtest/gtest.h>

#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "tests/support/allocation_counter.h"

namespace fmsynth {
namespace {

// Everything a song does to a synthesizer once it exists is counted: notes start (past the
// polyphony limit too), play, end, pedals and modes change, and the synthesizer resets.
TEST(RenderMix, AllocatesNothingWhileNotesStartPlayAndFinish) {
    fm_note_factory bank;
    FmVoice pluck = default_voice();
    pluck.ops[0] = {31, 20, 20, 10, 2, 0, 0, 1, 0, 0};  // dies within a block or two
    bank.set_program(1, pluck);
    MidiSynth synth(bank);
    std::vector<double> buffer(2 * 8192, 0.0);

    const long before = test_support::allocations_so_far();
    for (int block = 0; block < 20; ++block) {
        for (int ch = 0; ch < 16; ++ch) {
            const auto channel = static_cast<uint8_t>(ch);
            synth.short_message(0xC0 | channel, static_cast<uint8_t>((ch + block) % 2), 0);
            synth.short_message(0xB0 | channel, 64, block % 3 == 0 ? 127 : 0);
            for (int k = 0; k < 24; ++k) {  // 384 starts a block: beyond the polyphony
                synth.short_message(0x90 | channel, static_cast<uint8_t>(36 + k + block), 100);
            }
            synth.short_message(0x80 | channel, static_cast<uint8_t>(40 + block), 0);
        }
        synth.render_mix(buffer.data(), 8192, 44100);
        synth.render_mix(buffer.data(), 1, 44100);
        synth.render_mix(buffer.data(), 512, 48000);  // a rate change on the way
        if (block % 5 == 4) synth.short_message(0xB0, 120, 0);
        if (block == 10) synth.reset();
    }
    EXPECT_EQ(test_support::allocations_so_far(), before);
    EXPECT_GT(synth.note_count(), 0);
}

}  // namespace
}  // namespace fmsynth
