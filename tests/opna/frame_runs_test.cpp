// Runs of frames: the sums the chip adds up over a run equal the sums of the frames it
// generates one by one, and a snapshot of the chip plays on exactly as the chip did.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "tests/opna/busy_stream.h"
#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

// FM on both ports with the LFO, SSG tones, noise and the hardware envelope, and the
// rhythm from a ROM, all sounding; `prescaler` is 0 or one of the registers 0x2D..0x2F.
void busy_chip(opna::Ym2608& chip, uint8_t prescaler) {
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

RecordingOwner rom_owner() {
    RecordingOwner owner;
    owner.rom.resize(8192);
    for (size_t i = 0; i < owner.rom.size(); ++i) owner.rom[i] = static_cast<uint8_t>(i * 37);
    return owner;
}

TEST(FrameRuns, SumsOfARunEqualTheSumsOfItsFrames) {
    // Run lengths that start and end anywhere within the FM and SSG clocks.
    const uint32_t runs[] = {1, 3, 22, 23, 17, 100, 5, 18, 4, 1, 361, 2};
    for (uint8_t prescaler : {0, 0x2e, 0x2f}) {
        SCOPED_TRACE(prescaler);
        RecordingOwner owner_a = rom_owner(), owner_b = rom_owner();
        opna::Ym2608 one_by_one(owner_a), in_runs(owner_b);
        busy_chip(one_by_one, prescaler);
        busy_chip(in_runs, prescaler);
        std::vector<opna::Frame> frames;
        for (int pass = 0; pass < 40; ++pass) {
            for (uint32_t n : runs) {
                frames.resize(n);
                one_by_one.generate(frames.data(), n);
                int64_t left = 0, right = 0;
                for (const opna::Frame& f : frames) {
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

// The SSG hands out runs of ticks over which its output holds, skipping the counter events
// nobody hears: tones of silent or tone-off channels, noise no channel takes, an envelope
// no channel follows or that holds. Each setting must still sum as its frames do.
TEST(FrameRuns, SsgRunsSumAsTheirFramesWhateverIsHeard) {
    struct SsgSetting {
        const char* what;
        uint8_t mixer, volume[3], noise, envelope_period, shape;
        uint16_t tone[3];
    };
    const SsgSetting settings[] = {
        {"tones only", 0x38, {15, 9, 0}, 0, 0, 0, {0x140, 0x2a, 3}},
        {"tone of a silent channel", 0x3e, {0, 12, 0}, 1, 0, 0, {1, 0x100, 7}},
        {"noise on one channel", 0x37, {13, 0, 7}, 1, 0, 0, {0x50, 0x60, 0x70}},
        {"everything off, fixed levels", 0x3f, {15, 4, 1}, 0, 0, 0, {1, 2, 3}},
        {"envelope repeating, fast", 0x3f, {0x10, 0, 0}, 0, 1, 0x08, {0, 0, 0}},
        {"envelope alternating", 0x3e, {0x10, 8, 0x10}, 5, 3, 0x0e, {0x21, 0x33, 0}},
        {"envelope that holds", 0x3f, {0x10, 0, 0}, 0, 2, 0x09, {0, 0, 0}},
        {"envelope held, mirrored", 0x30, {0x10, 0x10, 0x10}, 2, 1, 0x0b, {9, 200, 4000}},
        {"envelope nobody follows", 0x38, {5, 0, 0}, 31, 1, 0x0a, {0x300, 0, 0}},
    };
    const uint32_t runs[] = {1, 2, 0, 3, 5, 22, 23, 4, 97, 301, 18, 7, 1000, 6};
    for (const SsgSetting& c : settings) {
        SCOPED_TRACE(c.what);
        RecordingOwner owner_a, owner_b;
        opna::Ym2608 one_by_one(owner_a), in_runs(owner_b);
        for (opna::Ym2608* chip : {&one_by_one, &in_runs}) {
            for (int ch = 0; ch < 3; ++ch) {
                write0(*chip, static_cast<uint8_t>(2 * ch), static_cast<uint8_t>(c.tone[ch]));
                write0(*chip, static_cast<uint8_t>(2 * ch + 1),
                       static_cast<uint8_t>(c.tone[ch] >> 8));
                write0(*chip, static_cast<uint8_t>(8 + ch), c.volume[ch]);
            }
            write0(*chip, 0x06, c.noise);
            write0(*chip, 0x07, c.mixer);
            write0(*chip, 0x0b, c.envelope_period);
            write0(*chip, 0x0c, 0);
            write0(*chip, 0x0d, c.shape);
        }
        // In one call, so that the SSG's runs reach across the stretches.
        std::vector<opna::Frame> frames;
        for (int pass = 0; pass < 30; ++pass) {
            int64_t sums[2 * std::size(runs)];
            in_runs.generate_stretch_sums(runs, std::size(runs), sums);
            for (size_t i = 0; i < std::size(runs); ++i) {
                frames.resize(runs[i]);
                one_by_one.generate(frames.data(), runs[i]);
                int64_t sum = 0;
                for (const opna::Frame& f : frames) sum += f.ssg;
                ASSERT_EQ(sums[2 * i], sum) << "pass " << pass << " run " << i;
            }
        }
    }
}

// Stretches of frames run the FM channels in batches, each channel in stretches of
// samples where nothing changes it; the chip generating frame by frame runs them one
// sample at a time. Through a stream that changes everything, the sums, the timers, the
// interrupt line and the memory reads stay the same.
TEST(FrameRuns, StretchSumsFollowTheChipThroughABusyStream) {
    IrqOwner owner_frames = memory_owner(), owner_stretches = memory_owner();
    opna::Ym2608 frame_by_frame(owner_frames), in_stretches(owner_stretches);
    BusyStream stream(1608);
    std::vector<opna::Frame> frames;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Write> writes = stream.burst();
        apply(frame_by_frame, writes);
        apply(in_stretches, writes);
        // Up to several batches of FM samples, in stretches as an output rate cuts them.
        std::vector<uint32_t> lengths(1 + stream.pick(200));
        for (uint32_t& n : lengths) n = stream.pick(48);
        std::vector<int64_t> sums(2 * lengths.size());
        in_stretches.generate_stretch_sums(lengths.data(), static_cast<uint32_t>(lengths.size()),
                                           sums.data());
        for (size_t i = 0; i < lengths.size(); ++i) {
            frames.resize(lengths[i]);
            frame_by_frame.generate(frames.data(), lengths[i]);
            int64_t left = 0, right = 0;
            for (const opna::Frame& f : frames) {
                left += f.fm_left + f.ssg;
                right += f.fm_right + f.ssg;
            }
            ASSERT_EQ(sums[2 * i], left) << "stretch " << i;
            ASSERT_EQ(sums[2 * i + 1], right) << "stretch " << i;
        }
        ASSERT_EQ(in_stretches.read_status(), frame_by_frame.read_status());
        ASSERT_EQ(owner_stretches.irq, owner_frames.irq);
        ASSERT_EQ(owner_stretches.rhythm_reads, owner_frames.rhythm_reads);
        ASSERT_EQ(owner_stretches.delta_t_reads, owner_frames.delta_t_reads);
    }
}

TEST(FrameRuns, ARestoredSnapshotPlaysOnAsTheChipDid) {
    RecordingOwner owner = rom_owner();
    opna::Ym2608 chip(owner);
    busy_chip(chip, 0);
    std::vector<opna::Frame> before(20000), first(50000), again(50000);
    chip.generate(before.data(), static_cast<uint32_t>(before.size()));
    opna::Ym2608::Snapshot moment;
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
