// render_mix must not allocate: it runs on the host's audio thread, block after block.
// The test program counts every allocation made through the global operator new.
#include <gtest/gtest.h>

#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "tests/support/allocation_counter.h"

namespace fmsynth {
namespace {

TEST(RenderMix, AllocatesNothingWhileNotesPlayStartAndFinish) {
    fm_note_factory bank;
    FmVoice pluck = default_voice();
    pluck.ops[0] = {31, 20, 20, 10, 2, 0, 0, 1, 0, 0};  // dies within a block or two
    bank.set_program(1, pluck);
    MidiSynth synth(bank);
    std::vector<double> buffer(2 * 8192, 0.0);
    for (int ch = 0; ch < 16; ++ch) {
        synth.short_message(static_cast<uint8_t>(0xC0 | ch), ch % 2, 0);
        for (int k = 0; k < 6; ++k) {
            synth.short_message(static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(48 + k), 100);
        }
    }
    synth.render_mix(buffer.data(), 8192, 44100);  // first block sets the rate up
    const long before = test_support::allocations_so_far();
    for (int block = 0; block < 20; ++block) {
        synth.render_mix(buffer.data(), 8192, 44100);
        synth.render_mix(buffer.data(), 1, 44100);
        synth.render_mix(buffer.data(), 512, 48000);  // a rate change on the way
    }
    EXPECT_EQ(test_support::allocations_so_far(), before);
}

}  // namespace
}  // namespace fmsynth
