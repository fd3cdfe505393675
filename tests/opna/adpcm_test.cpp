#include <gtest/gtest.h>

#include <algorithm>

#include "opna/adpcm_a.h"
#include "opna/adpcm_b.h"
#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

TEST(AdpcmA, DecoderFollowsTheStepTableAndWrapsAt12Bits) {
    struct DecodeCase {
        std::vector<uint8_t> nibbles;
        std::vector<int32_t> samples;
    };
    const DecodeCase cases[] = {
        // Steps 16, 37, 88, 209, 190, 449.
        {{0x7, 0x7, 0x7, 0x8, 0xf, 0x0}, {30, 99, 264, 238, -118, -62}},
        // Growing steps carry the accumulator past 2047: it wraps to negative.
        {{0x7, 0x7, 0x7, 0x7, 0x7, 0x7}, {30, 99, 264, 655, 1581, -329}},
        // Small nibbles shrink the step but never below the first entry.
        {{0x0, 0x0, 0x1, 0x9}, {2, 4, 10, 4}},
    };
    for (const auto& c : cases) {
        opna::AdpcmADecoder d;
        std::vector<int32_t> out;
        for (uint8_t n : c.nibbles) out.push_back(d.decode(n));
        EXPECT_EQ(out, c.samples);
    }
}

TEST(AdpcmA, KeyOnReadsTheInstrumentsRomRangeOnce) {
    for (int instrument = 0; instrument < 6; ++instrument) {
        RecordingOwner owner;
        owner.rom.assign(8192, 0x17);
        opna::Ym2608 chip(owner);
        write0(chip, 0x11, 0x3f);
        write0(chip, static_cast<uint8_t>(0x18 + instrument), 0xdf);
        write0(chip, 0x10, static_cast<uint8_t>(1 << instrument));
        std::vector<int32_t> s = render_fm(chip, 8192 * 2 * 3 + 100);
        const opna::RhythmRange r = opna::kRhythmRanges[instrument];
        ASSERT_EQ(owner.rhythm_reads.size(), r.end - r.start + 1) << instrument;
        for (size_t i = 0; i < owner.rhythm_reads.size(); ++i)
            ASSERT_EQ(owner.rhythm_reads[i], r.start + i);
        EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](int32_t v) { return v != 0; }));
        EXPECT_EQ(s.back(), 0);  // silent after the end
    }
}

TEST(AdpcmA, WithoutARomKeyOnsStaySilent) {
    // An owner that does not say it has the ROM, like most owners that use no rhythm.
    struct RomlessOwner : opna::ChipInterface {
        std::vector<uint32_t> rhythm_reads;
        uint8_t external_read(opna::AccessClass cls, uint32_t address) override {
            if (cls == opna::AccessClass::AdpcmA) rhythm_reads.push_back(address);
            return 0;
        }
    } owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x11, 0x3f);
    write0(chip, 0x18, 0xdf);
    write0(chip, 0x10, 0x01);
    std::vector<int32_t> s = render_fm(chip, 3000);
    EXPECT_TRUE(owner.rhythm_reads.empty());
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int32_t v) { return v == 0; }));
}

TEST(AdpcmA, DumpStopsAnInstrumentAtOnce) {
    RecordingOwner owner;
    owner.rom.assign(8192, 0x17);
    opna::Ym2608 chip(owner);
    write0(chip, 0x11, 0x3f);
    write0(chip, 0x1a, 0xdf);
    write0(chip, 0x10, 0x04);  // top cymbal: the longest sound
    render_fm(chip, 300);
    write0(chip, 0x10, 0x84);
    size_t reads = owner.rhythm_reads.size();
    std::vector<int32_t> after = render_fm(chip, 3000);
    EXPECT_LE(owner.rhythm_reads.size(), reads + 1);
    EXPECT_TRUE(std::all_of(after.begin() + 3, after.end(), [](int32_t v) { return v == 0; }));
}

TEST(AdpcmA, PanAndLevelsShapeTheOutput) {
    auto peak = [](uint8_t instrument_reg, uint8_t total_level) {
        RecordingOwner owner;
        owner.rom.assign(8192, 0x77);
        opna::Ym2608 chip(owner);
        write0(chip, 0x11, total_level);
        write0(chip, 0x18, instrument_reg);
        write0(chip, 0x10, 0x01);
        opna::Frame f[18];
        int32_t left = 0, right = 0;
        for (int i = 0; i < 60; ++i) {
            chip.generate(f, 18);
            left = std::max(left, std::abs(f[0].fm_left));
            right = std::max(right, std::abs(f[0].fm_right));
        }
        return std::make_pair(left, right);
    };
    auto both = peak(0xdf, 0x3f);
    EXPECT_GT(both.first, 0);
    EXPECT_EQ(both.first, both.second);
    EXPECT_EQ(peak(0x9f, 0x3f).second, 0);  // left only
    EXPECT_EQ(peak(0x5f, 0x3f).first, 0);   // right only
    // Eight steps of 0.75 dB halve the output.
    EXPECT_NEAR(peak(0xdf, 0x37).first, both.first / 2, 2);
    EXPECT_NEAR(peak(0xd7, 0x3f).first, both.first / 2, 2);
}

TEST(AdpcmB, PlaysFromExternalMemoryBetweenStartAndStop) {
    RecordingOwner owner;
    owner.ram.assign(1024, 0x71);
    opna::Ym2608 chip(owner);
    write1(chip, 0x01, 0xc2);  // both sides, 8-bit RAM: addresses in 32-byte units
    write1(chip, 0x02, 0x02);  // start 0x40
    write1(chip, 0x03, 0x00);
    write1(chip, 0x04, 0x03);  // stop: last byte 0x7F
    write1(chip, 0x05, 0x00);
    write1(chip, 0x0c, 0xff);
    write1(chip, 0x0d, 0xff);
    write1(chip, 0x09, 0x00);  // delta-N 0x8000: one nibble every other FM sample
    write1(chip, 0x0a, 0x80);
    write1(chip, 0x0b, 0xff);
    write1(chip, 0x00, 0xa0);  // start, external memory
    std::vector<int32_t> s = render_fm(chip, 400);
    ASSERT_EQ(owner.delta_t_reads.size(), 64u);
    EXPECT_EQ(owner.delta_t_reads.front(), 0x40u);
    EXPECT_EQ(owner.delta_t_reads.back(), 0x7fu);
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](int32_t v) { return v != 0; }));
    // After the end the channel keeps giving its last value.
    EXPECT_NE(s.back(), 0);
    EXPECT_TRUE(std::all_of(s.begin() + 200, s.end(), [&](int32_t v) { return v == s.back(); }));
}

TEST(AdpcmB, RepeatFlagRestartsAtTheEnd) {
    RecordingOwner owner;
    owner.ram.assign(1024, 0x71);
    opna::Ym2608 chip(owner);
    write1(chip, 0x01, 0xc2);
    write1(chip, 0x04, 0x00);  // start 0, stop after 32 bytes
    write1(chip, 0x0c, 0xff);
    write1(chip, 0x0d, 0xff);
    write1(chip, 0x0a, 0xff);
    write1(chip, 0x0b, 0xff);
    write1(chip, 0x00, 0xb0);
    render_fm(chip, 1000);
    EXPECT_GT(owner.delta_t_reads.size(), 300u);
    EXPECT_TRUE(std::all_of(owner.delta_t_reads.begin(), owner.delta_t_reads.end(),
                            [](uint32_t a) { return a < 32; }));
}

// A repeating sample starts over before its last nibble is decoded: a 64-nibble sample
// played one nibble every other sample repeats every 126 samples.
TEST(AdpcmB, RepeatStartsOverBeforeTheLastNibble) {
    RecordingOwner owner;
    owner.ram.assign(32, 0x00);
    owner.ram[31] = 0x07;  // only the last nibble would make a jump
    opna::Ym2608 chip(owner);
    write1(chip, 0x01, 0xc2);
    write1(chip, 0x04, 0x00);  // bytes 0..31
    write1(chip, 0x0c, 0xff);
    write1(chip, 0x0d, 0xff);
    write1(chip, 0x09, 0x00);  // delta-N 0x8000
    write1(chip, 0x0a, 0x80);
    write1(chip, 0x0b, 0xff);
    write1(chip, 0x00, 0xb0);
    std::vector<int32_t> s = render_fm(chip, 600);
    for (size_t i = 200; i + 126 < s.size(); ++i) ASSERT_EQ(s[i], s[i + 126]) << i;
    // Every value is on the steady climb of the zero nibbles.
    int32_t peak = *std::max_element(s.begin(), s.end());
    EXPECT_LT(peak, s[124] + 10);
}

TEST(AdpcmB, DecoderStepAdaptsWithinItsLimits) {
    opna::AdpcmBDecoder d;
    EXPECT_EQ(d.decode(0x7), 238);  // (15 * 127) / 8
    EXPECT_EQ(d.step, (127 * 153) >> 6);
    for (int i = 0; i < 40; ++i) d.decode(0x7);
    EXPECT_EQ(d.accumulator, 32767);
    EXPECT_EQ(d.step, 24576);
    for (int i = 0; i < 80; ++i) d.decode(0x0);
    EXPECT_EQ(d.step, 127);
}

}  // namespace
