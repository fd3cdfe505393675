#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

// The envelope runs once every 3 FM samples. Below rate 48 an update happens every
// 2^(11 - rate/4) envelope clocks and adds on average (4 + rate%4)/8 to the 10-bit
// attenuation; so every four rates double the speed.
double documented_seconds_to_attenuate(int rate, int units) {
    double average = (4 + rate % 4) / 8.0;
    double interval = std::ldexp(1.0, 11 - rate / 4);
    double envelope_clock = kFmRate / 3;
    return units / average * interval / envelope_clock;
}

// A 3.5 kHz sine voice (block 7, so the key scaling adds 3 to every rate).
constexpr int kKeyScaleOffset = 3;

struct VoiceRates {
    uint8_t attack, decay, sustain_level, release;
};

std::vector<int32_t> render_envelope(const VoiceRates& r, size_t key_on_samples,
                                     size_t total_samples) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 0, 7, 1040);
    write0(chip, 0x50, r.attack);
    write0(chip, 0x60, r.decay);
    write0(chip, 0x80, static_cast<uint8_t>((r.sustain_level << 4) | r.release));
    key_on(chip, 0, 0x1);
    std::vector<int32_t> s = render_fm(chip, key_on_samples);
    key_on(chip, 0, 0x0);
    std::vector<int32_t> rest = render_fm(chip, total_samples - key_on_samples);
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Peak over the period-long window (16 samples) centred at each sample.
std::vector<int32_t> peaks(const std::vector<int32_t>& s) {
    std::vector<int32_t> p(s.size(), 0);
    for (size_t i = 0; i + 16 <= s.size(); ++i) {
        int32_t m = 0;
        for (size_t k = i; k < i + 16; ++k) m = std::max(m, std::abs(s[k]));
        p[i + 8] = m;
    }
    return p;
}

// Seconds from `from` until the peak first falls below (or, rising, reaches) the threshold.
double seconds_until(const std::vector<int32_t>& p, size_t from, double threshold, bool rising) {
    for (size_t i = from + 8; i + 8 < p.size(); ++i) {
        if (rising ? p[i] >= threshold : p[i] < threshold)
            return static_cast<double>(i - from) / kFmRate;
    }
    return -1;
}

// Attenuation of 512 units (48 dB) scales the amplitude by 2^-8.
constexpr double k48dB = 0.00390625;

TEST(Envelope, DecayTimesFollowTheRateTable) {
    for (uint8_t decay : {8, 12, 16, 20, 22}) {
        int rate = decay * 2 + kKeyScaleOffset;
        double expected = documented_seconds_to_attenuate(rate, 512);
        size_t length = static_cast<size_t>((expected * 1.3 + 0.01) * kFmRate);
        std::vector<int32_t> p = peaks(render_envelope({31, decay, 15, 15}, length, length + 1));
        double full = p[20];
        double measured = seconds_until(p, 0, full * k48dB * 1.003, false);
        EXPECT_NEAR(measured, expected, expected * 0.02) << "decay rate " << int(decay);
    }
}

TEST(Envelope, ReleaseTimesFollowTheRateTable) {
    for (uint8_t release : {4, 6, 8, 10}) {
        int rate = (release * 2 + 1) * 2 + kKeyScaleOffset;
        double expected = documented_seconds_to_attenuate(rate, 512);
        size_t hold = 500;
        size_t length = hold + static_cast<size_t>((expected * 1.3 + 0.01) * kFmRate);
        std::vector<int32_t> p = peaks(render_envelope({31, 0, 0, release}, hold, length));
        double full = p[20];
        double measured = seconds_until(p, hold, full * k48dB * 1.003, false);
        EXPECT_NEAR(measured, expected, expected * 0.02) << "release rate " << int(release);
    }
}

TEST(Envelope, AttackTimeHalvesEveryFourRates) {
    double previous = 0;
    for (uint8_t attack : {10, 12, 14, 16}) {
        size_t length = static_cast<size_t>(kFmRate * 3);
        std::vector<int32_t> p = peaks(render_envelope({attack, 0, 0, 0}, length, length + 1));
        double full = p[length - 20];
        double measured = seconds_until(p, 0, full * 0.97, true);
        ASSERT_GT(measured, 0) << "attack rate " << int(attack);
        if (previous > 0) {
            EXPECT_NEAR(previous / measured, 2.0, 0.04) << int(attack);
        }
        previous = measured;
    }
}

TEST(Envelope, SustainLevelStopsTheDecay) {
    // Sustain level 4 is 12 dB (128 units): the decay stops there with sustain rate 0.
    std::vector<int32_t> p = peaks(render_envelope({31, 20, 4, 15}, 20000, 20001));
    double ratio = p[19000] / static_cast<double>(p[20]);
    EXPECT_NEAR(ratio, std::exp2(-128 / 64.0), 0.02);
}

}  // namespace
