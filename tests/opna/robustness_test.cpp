/*
 * Drives the chip with seeded random writes and then a sweep over every register, while its memory
 * reads return noise, checking sample ranges in the first case and mere completion in the second.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

// Serves random bytes for every memory read, so the decoders see arbitrary data.
struct NoisyOwner : opna::ChipInterface {
    // The fixed seed makes a failure repeatable; bytes follow the order of the reads, not their
    // addresses.
    std::mt19937 rng{7};
    bool has_rhythm_rom() override { return true; }
    uint8_t external_read(opna::AccessClass, uint32_t) override {
        return static_cast<uint8_t>(rng());
    }
};

TEST(Robustness, RandomWritesToEveryRegisterOfBothPortsKeepOutputsInRange) {
    NoisyOwner owner;
    opna::Ym2608 chip(owner);
    std::mt19937 rng(12345);
    std::vector<opna::Frame> frames(64);
    for (int i = 0; i < 200000; ++i) {
        uint32_t offset = rng() % 6;  // includes offsets beyond the four ports
        chip.write(offset, static_cast<uint8_t>(rng()));
        if (i % 16 == 0) {
            // Runs 1 to 64 frames, never more than the buffer holds; after a short run the loop
            // also rechecks older frames.
            chip.generate(frames.data(), 1 + rng() % 64);
            for (const auto& f : frames) {
                ASSERT_GE(f.fm_left, -32768);
                ASSERT_LE(f.fm_left, 32767);
                ASSERT_GE(f.fm_right, -32768);
                ASSERT_LE(f.fm_right, 32767);
                ASSERT_GE(f.ssg, 0);
            }
        }
        if (i % 1000 == 0) chip.clock_once();
        if (i % 50000 == 0) chip.reset();
        chip.read_status();
    }
}

TEST(Robustness, EveryRegisterValueOnBothPortsIsAccepted) {
    NoisyOwner owner;
    opna::Ym2608 chip(owner);
    opna::Frame f[18];
    for (int port = 0; port < 2; ++port) {
        for (int reg = 0; reg < 256; ++reg) {
            // 0x55 and 0xaa between them set and clear each bit; with no reset in between,
            // settings pile up across registers.
            for (int value : {0x00, 0x55, 0xaa, 0xff}) {
                chip.write(port * 2, static_cast<uint8_t>(reg));
                chip.write(port * 2 + 1, static_cast<uint8_t>(value));
                chip.generate(f, 18);
            }
        }
    }
    SUCCEED();
}

}  // namespace
