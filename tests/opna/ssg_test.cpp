#include "opna/ssg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

TEST(Ssg, PrescalerRegistersScaleTheToneFrequency) {
    struct prescaler_case {
        uint8_t reg;
        double factor;
    };
    for (const auto& c : {prescaler_case{0x2d, 1}, {0x2e, 2}, {0x2f, 4}}) {
        recording_owner owner;
        opna::ym2608 chip(owner);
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
        recording_owner owner;
        opna::ym2608 chip(owner);
        write0(chip, 0x00, static_cast<uint8_t>(period & 0xff));
        write0(chip, 0x01, static_cast<uint8_t>(period >> 8));
        write0(chip, 0x07, 0x3e);  // tone A only
        write0(chip, 0x08, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, static_cast<size_t>(kSsgTickRate));
        double expected = 124800.0 / period;
        EXPECT_NEAR(measure_frequency(s, kSsgTickRate), expected, expected * 0.0005) << period;
    }
}

// Envelope level (0..31) back from the DAC's 1.5 dB steps.
int level_of(int32_t value) {
    if (value <= 0) return 0;
    return 31 + static_cast<int>(std::lround(20 * std::log10(value / 8192.0) / 1.5));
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
    struct shape_case {
        uint8_t shape;
        std::vector<int> levels;  // the first 96 envelope steps
    };
    const shape_case cases[] = {
        {8, cat({down, down, down})},  {9, cat({down, low, low})}, {10, cat({down, up, down})},
        {11, cat({down, high, high})}, {12, cat({up, up, up})},    {13, cat({up, high, high})},
        {14, cat({up, down, up})},     {15, cat({up, low, low})},
    };
    for (const auto& c : cases) {
        recording_owner owner;
        opna::ym2608 chip(owner);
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
        recording_owner owner;
        opna::ym2608 chip(owner);
        chip.set_ssg_gain(gain);
        write0(chip, 0x07, 0x3f);
        write0(chip, 0x08, 0x0f);
        write0(chip, 0x09, 0x0f);
        std::vector<int32_t> s = render_ssg(chip, 4);
        int32_t full = 2 * opna::ssg::kChannelFullScale;
        EXPECT_EQ(s[2], static_cast<int64_t>(full) * gain / 65536) << gain;
    }
}

TEST(Ssg, NoiseIsAudibleAndTogglesIrregularly) {
    recording_owner owner;
    opna::ym2608 chip(owner);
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
