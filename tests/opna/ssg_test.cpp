#include "opna/ssg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

TEST(Ssg, PrescalerRegistersScaleTheToneFrequency) {
    struct PrescalerCase {
        uint8_t reg;
        double factor;
    };
    for (const auto& c : {PrescalerCase{0x2d, 1}, {0x2e, 2}, {0x2f, 4}}) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        write0(chip, 0x2e, 0);  // some other setting first
        write0(chip, c.reg, 0);
        write0(chip, 0x00, 200);
        write0(chip, 0x07, 0x3e);
        write0(chip, 0x08, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, static_cast<size_t>(kSsgTickRate / 2));
        double expected = 124800.0 / 200 * c.factor;
        EXPECT_NEAR(measure_frequency(s, kSsgTickRate), expected, expected * 0.0005) << int(c.reg);
    }
}

TEST(Ssg, TonePeriodGives124800OverPHz) {
    for (uint16_t period : {1, 2, 100, 284, 1000, 4095}) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        write0(chip, 0x00, static_cast<uint8_t>(period & 0xff));
        write0(chip, 0x01, static_cast<uint8_t>(period >> 8));
        write0(chip, 0x07, 0x3e);  // tone A only
        write0(chip, 0x08, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, static_cast<size_t>(kSsgTickRate));
        double expected = 124800.0 / period;
        EXPECT_NEAR(measure_frequency(s, kSsgTickRate), expected, expected * 0.0005) << period;
    }
}

// Envelope level (0..31) of one channel back from the output.
int level_of(int32_t value) {
    for (int level = 0; level < 32; ++level)
        if (opna::Ssg::kLevels[level] * 2 / 3 == value) return level;
    return -1;
}

TEST(Ssg, EnvelopeShapes8To15HaveTheirDocumentedForms) {
    std::vector<int> down, up, low, high;
    for (int i = 0; i < 32; ++i) {
        down.push_back(31 - i);
        up.push_back(i);
        low.push_back(0);
        high.push_back(31);
    }
    auto cat = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct ShapeCase {
        uint8_t shape;
        std::vector<int> levels;  // the first 96 envelope steps
    };
    const ShapeCase cases[] = {
        {8, cat({down, down, down})},  {9, cat({down, low, low})}, {10, cat({down, up, down})},
        {11, cat({down, high, high})}, {12, cat({up, up, up})},    {13, cat({up, high, high})},
        {14, cat({up, down, up})},     {15, cat({up, low, low})},
    };
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        write0(chip, 0x07, 0x3f);  // tones and noise off: the channel shows its level
        write0(chip, 0x08, 0x10);  // channel A follows the envelope
        write0(chip, 0x0b, 2);     // two ticks per step
        write0(chip, 0x0c, 0);
        write0(chip, 0x0d, c.shape);
        std::vector<int32_t> s = render_ssg(chip, 96 * 2);
        std::vector<int> levels;
        for (size_t i = 0; i < s.size(); i += 2) levels.push_back(level_of(s[i]));
        EXPECT_EQ(levels, c.levels) << "shape " << int(c.shape);
    }
}

TEST(Ssg, GainHalvesTheOutput) {
    for (int32_t gain : {65536, 32768}) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        chip.set_ssg_gain(gain);
        write0(chip, 0x07, 0x3f);
        write0(chip, 0x08, 0x0f);
        write0(chip, 0x09, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, 4);
        int32_t full = 2 * opna::Ssg::kLevels[31] * 2 / 3;
        EXPECT_EQ(s[2], static_cast<int64_t>(full) * gain / 65536) << gain;
    }
}

TEST(Ssg, NoiseIsAudibleAndTogglesIrregularly) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x06, 4);
    write0(chip, 0x07, 0x37);  // noise A only
    write0(chip, 0x08, 0x0f);
    std::vector<int32_t> s = render_ssg(chip, 20000);
    int changes = 0;
    for (size_t i = 1; i < s.size(); ++i) changes += s[i] != s[i - 1];
    // A shift every 8 ticks changes the output about every other shift.
    EXPECT_GT(changes, 20000 / 8 / 4);
    EXPECT_LT(changes, 20000 / 8);
}

}  // namespace

namespace {

TEST(Ssg, LevelsFollowTheChipsMeasuredTable) {
    const int32_t measured[32] = {0,    32,   78,   141,  178,  222,   262,   306,
                                  369,  441,  509,  585,  701,  836,   965,   1112,
                                  1334, 1595, 1853, 2146, 2576, 3081,  3576,  4135,
                                  5000, 6006, 7023, 8155, 9963, 11976, 14132, 16382};
    // The rising envelope shape walks through all 32 steps, two ticks each.
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x07, 0x3f);
    write0(chip, 0x08, 0x10);
    write0(chip, 0x0b, 2);
    write0(chip, 0x0d, 13);
    std::vector<int32_t> s = render_ssg(chip, 64);
    for (int step = 0; step < 32; ++step)
        EXPECT_EQ(s[step * 2], measured[step] * 2 / 3) << "step " << step;
    // A fixed volume v sits on step 2v + 1; one channel at 15 gives 10921.
    for (int volume = 0; volume < 16; ++volume) {
        write0(chip, 0x08, static_cast<uint8_t>(volume));
        EXPECT_EQ(render_ssg(chip, 1)[0], volume ? measured[2 * volume + 1] * 2 / 3 : 0) << volume;
    }
    EXPECT_EQ(render_ssg(chip, 1)[0], 10921);
    // Three channels share the two thirds.
    write0(chip, 0x09, 0x0f);
    write0(chip, 0x0a, 0x0f);
    EXPECT_EQ(render_ssg(chip, 1)[0], 3 * 16382 * 2 / 3);
}

// Each tick advances the counters before the output is taken: a tone of period 2 shows
// its first edge on the second tick.
TEST(Ssg, TheOutputFollowsTheCountersOfTheSameTick) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x00, 2);
    write0(chip, 0x07, 0x3e);
    write0(chip, 0x08, 0x0f);
    EXPECT_EQ(render_ssg(chip, 6), (std::vector<int32_t>{0, 10921, 10921, 0, 0, 10921}));
}

// Writing the shape again starts the envelope's steps over, but the period counter runs on:
// the first step after the write comes when the running period ends.
TEST(Ssg, ShapeWriteRestartsTheStepsButNotThePeriod) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x07, 0x3f);
    write0(chip, 0x08, 0x10);
    write0(chip, 0x0b, 8);  // eight ticks per step
    write0(chip, 0x0d, 13);
    render_ssg(chip, 8 * 3 + 5);  // three steps and five ticks in
    write0(chip, 0x0d, 13);
    std::vector<int32_t> s = render_ssg(chip, 8);
    int32_t first = opna::Ssg::kLevels[0] * 2 / 3, second = opna::Ssg::kLevels[1] * 2 / 3;
    EXPECT_EQ(s,
              (std::vector<int32_t>{first, first, second, second, second, second, second, second}));
}

TEST(Ssg, A0x2EWriteAtPrescalerOneHalfIsIgnored) {
    struct PrescalerCase {
        std::vector<uint8_t> writes;
        double factor;  // against the reset setting
    };
    const PrescalerCase cases[] = {
        {{0x2f, 0x2e}, 4}, {{0x2e, 0x2e}, 2}, {{0x2f, 0x2d, 0x2e}, 2}, {{0x2f, 0x2e, 0x2e}, 4}};
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        for (uint8_t reg : c.writes) write0(chip, reg, 0);
        write0(chip, 0x00, 200);
        write0(chip, 0x07, 0x3e);
        write0(chip, 0x08, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, static_cast<size_t>(kSsgTickRate / 4));
        double expected = 124800.0 / 200 * c.factor;
        EXPECT_NEAR(measure_frequency(s, kSsgTickRate), expected, expected * 0.001)
            << c.writes.size();
    }
}

}  // namespace
