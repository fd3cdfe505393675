// render_mix must not allocate: it runs on the host's audio thread, block after block.
// This program counts every allocation made through the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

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
    const long before = g_allocations.load();
    for (int block = 0; block < 20; ++block) {
        synth.render_mix(buffer.data(), 8192, 44100);
        synth.render_mix(buffer.data(), 1, 44100);
        synth.render_mix(buffer.data(), 512, 48000);  // a rate change on the way
    }
    EXPECT_EQ(g_allocations.load(), before);
}

}  // namespace
}  // namespace fmsynth
