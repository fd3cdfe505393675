#include "opna/fm_tables.h"

#include <cmath>

namespace opna {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Detune in phase-increment units for detune 1, 2 and 3, per key code: the data sheet's
// detune table, which tops out at key code 28.
constexpr uint8_t kDetune[3][32] = {
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
     2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2,  2,  3,  3,  3,  4,  4,  4,  5,
     5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2,  2,  3,  3,  3,  4,  4,  4,  5,  5,  6,  6,  7,
     8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
};

// The four increment patterns of rates below 48, by the low two bits of the rate.
constexpr uint8_t kSlowPatterns[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
};
// Rates 48..51; each further group of four doubles the steps, up to 8 from rate 60 on.
constexpr uint8_t kFastPatterns[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2},
    {1, 2, 2, 2, 1, 2, 2, 2},
};

// Vibrato depth in cents at the top of the LFO staircase, per sensitivity.
constexpr double kPmCents[8] = {0, 3.4, 6.7, 10, 14, 20, 40, 80};
constexpr int kPmLevels = 7;

FmTables build() {
    FmTables t{};
    for (int i = 0; i < 256; ++i) {
        double s = std::sin((2 * i + 1) * kPi / 1024.0);
        t.log_sine[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
        t.exponent[i] = static_cast<uint16_t>(std::lround((std::exp2(i / 256.0) - 1.0) * 1024.0));
    }
    // The second quarter of each half mirrors the first; the second half is negative.
    for (uint32_t phase = 0; phase < 1024; ++phase) {
        const uint32_t index = (phase & 0x100) ? 0xff - (phase & 0xff) : phase & 0xff;
        t.phase_attenuation[phase] = static_cast<uint16_t>(
            t.log_sine[index] + ((phase & 0x200) ? FmTables::kNegativeOutputs : 0));
    }
    for (uint32_t k = 0; k < 5 * 1024; ++k)
        t.phase_attenuation_wide[k] = t.phase_attenuation[(k - FmTables::kWideZero) & 0x3ff];
    // The exponent table gives the fraction of a 6 dB step, each whole step halves. The
    // log-sine stays below 4096 and the envelope's attenuation below 4096.
    for (uint32_t total = 0; total < FmTables::kNegativeOutputs; ++total) {
        const uint32_t shift = total >> 8;
        const uint32_t value = (t.exponent[0xff - (total & 0xff)] | 0x400u) << 2;
        const int16_t magnitude = static_cast<int16_t>(shift < 32 ? value >> shift : 0);
        t.output[total] = magnitude;
        t.output[FmTables::kNegativeOutputs + total] = static_cast<int16_t>(-magnitude);
    }
    for (int d = 1; d < 4; ++d)
        for (int k = 0; k < 32; ++k) t.detune[d][k] = kDetune[d - 1][k];
    for (int rate = 0; rate < 64; ++rate) {
        for (int i = 0; i < 8; ++i) {
            uint8_t inc;
            if (rate < 2) {
                inc = 0;
            } else if (rate < 8) {
                // The slowest rates use only the two sparser patterns.
                inc = kSlowPatterns[rate < 6 ? 0 : 2][i];
            } else if (rate < 48) {
                inc = kSlowPatterns[rate & 3][i];
            } else if (rate < 60) {
                inc = static_cast<uint8_t>(kFastPatterns[rate & 3][i] << ((rate - 48) >> 2));
            } else {
                inc = 8;
            }
            t.eg_increment[rate][i] = inc;
        }
        for (int i = 0; i < 8; ++i) {
            uint8_t steps = 0;
            while (steps < 8 && t.eg_increment[rate][(i + steps) & 7] == 0) ++steps;
            t.eg_steps_to_increment[rate][i] = steps;
        }
    }
    for (int depth = 0; depth < 8; ++depth) {
        // At the top level the offset is the F-number times the depth's frequency ratio;
        // the F-number's top seven bits stand for it in units of 16.
        double ratio = std::exp2(kPmCents[depth] / 1200.0) - 1.0;
        t.pm_depth[depth] = static_cast<uint8_t>(std::lround(ratio * 16 * 1024 / kPmLevels));
    }
    return t;
}

}  // namespace

const FmTables& FmTables::get() {
    static const FmTables tables = build();
    return tables;
}

}  // namespace opna
