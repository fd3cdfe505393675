// Runs of frames: the sums the chip adds up over a run equal the sums of the frames it
// generates one by one, and a snapshot of the chip plays on exactly as the chip did.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

// FM on both ports with the LFO, SSG tones, noise and the hardware envelope, and the
// rhythm from a ROM, all sounding; `prescaler` is 0 or one of the registers 0x2D..0x2F.
void busy_chip(opna::ym2608& chip, uint8_t prescaler) {
    if (prescaler != 0) write0(chip, prescaler, 0);
    write0(chip, 0x29, 0x80);
    write0(chip, 0x22, 0x0b);
    for (int ch = 0; ch < 6; ++ch) {
        auto w = [&](uint8_t reg, uint8_t v) {
            ch < 3 ? write0(chip, static_cast<uint8_t>(reg + ch), v)
                   : write1(chip, static_cast<uint8_t>(reg + ch - 3), v);
        };
        w(0xb0, static_cast<uint8_t>(0x38 | ch));
        w(0xb4, 0xf7);
        for (int op = 0; op < 4; ++op) {
            const uint8_t o = static_cast<uint8_t>(op * 4);
            w(0x30 + o, static_cast<uint8_t>(0x11 + op));
            w(0x40 + o, static_cast<uint8_t>(op * 6));
            w(0x50 + o, 0x1f);
            w(0x60 + o, 0x85);
            w(0x70 + o, 0x03);
            w(0x80 + o, 0x27);
        }
        w(0xa4, static_cast<uint8_t>(0x22 + ch % 3));
        w(0xa0, static_cast<uint8_t>(0x69 + ch * 8));
    }
    const uint8_t ssg[] = {0x40, 0x01, 0x80, 0x01, 0x33, 0x00, 0x08,
                           0x30, 0x1f, 0x0c, 0x10, 0x20, 0x00, 0x0e};
    for (uint8_t r = 0; r < sizeof ssg; ++r) write0(chip, r, ssg[r]);
    write0(chip, 0x11, 0x3f);
    for (uint8_t r = 0x18; r <= 0x1d; ++r) write0(chip, r, 0xdc);
    for (uint8_t ch : {0, 1, 2, 4, 5, 6}) write0(chip, 0x28, static_cast<uint8_t>(0xf0 | ch));
    write0(chip, 0x10, 0x3f);
}

recording_owner rom_owner() {
    recording_owner owner;
    owner.rom.resize(8192);
    for (size_t i = 0; i < owner.rom.size(); ++i) owner.rom[i] = static_cast<uint8_t>(i * 37);
    return owner;
}

TEST(FrameRuns, SumsOfARunEqualTheSumsOfItsFrames) {
    // Run lengths that start and end anywhere within the FM and SSG clocks.
    const uint32_t runs[] = {1, 3, 22, 23, 17, 100, 5, 18, 4, 1, 361, 2};
    for (uint8_t prescaler : {0, 0x2e, 0x2f}) {
        SCOPED_TRACE(prescaler);
        recording_owner owner_a = rom_owner(), owner_b = rom_owner();
        opna::ym2608 one_by_one(owner_a), in_runs(owner_b);
        busy_chip(one_by_one, prescaler);
        busy_chip(in_runs, prescaler);
        std::vector<opna::frame> frames;
        for (int pass = 0; pass < 40; ++pass) {
            for (uint32_t n : runs) {
                frames.resize(n);
                one_by_one.generate(frames.data(), n);
                int64_t left = 0, right = 0;
                for (const opna::frame& f : frames) {
                    left += f.fm_left + f.ssg;
                    right += f.fm_right + f.ssg;
                }
                int64_t run_left = 0, run_right = 0;
                in_runs.generate_sums(n, run_left, run_right);
                ASSERT_EQ(run_left, left);
                ASSERT_EQ(run_right, right);
            }
        }
    }
}

TEST(FrameRuns, ARestoredSnapshotPlaysOnAsTheChipDid) {
    recording_owner owner = rom_owner();
    opna::ym2608 chip(owner);
    busy_chip(chip, 0);
    std::vector<opna::frame> before(20000), first(50000), again(50000);
    chip.generate(before.data(), static_cast<uint32_t>(before.size()));
    opna::ym2608::snapshot moment;
    chip.save(moment);
    chip.generate(first.data(), static_cast<uint32_t>(first.size()));
    // Writes after the snapshot are undone by restoring it.
    write0(chip, 0x28, 0x00);
    write0(chip, 0x07, 0x3f);
    chip.restore(moment);
    chip.generate(again.data(), static_cast<uint32_t>(again.size()));
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(again[i].fm_left, first[i].fm_left) << i;
        ASSERT_EQ(again[i].fm_right, first[i].fm_right) << i;
        ASSERT_EQ(again[i].ssg, first[i].ssg) << i;
    }
}

}  // namespace
