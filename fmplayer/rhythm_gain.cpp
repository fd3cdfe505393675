#include "fmplayer/rhythm_gain.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace fmplayer {

namespace {

constexpr int kSteps = kRhythmGainMaxStep - kRhythmGainMinStep + 1;

std::array<int32_t, kSteps> build_gain_table() {
    std::array<int32_t, kSteps> table{};
    for (int k = kRhythmGainMinStep; k <= kRhythmGainMaxStep; ++k) {
        // exp2 of a multiple of 1/8 is exact enough that floor lands on the right integer
        // at every step, including the exact powers of two (k a multiple of 8).
        const double gain = std::floor(65536.0 * std::exp2(-k / 8.0));
        table[k - kRhythmGainMinStep] = static_cast<int32_t>(gain) - 1;
    }
    return table;
}

}  // namespace

int32_t rhythm_gain(int attenuation_steps) {
    static const std::array<int32_t, kSteps> table = build_gain_table();
    const int k = std::clamp(attenuation_steps, kRhythmGainMinStep, kRhythmGainMaxStep);
    return table[k - kRhythmGainMinStep];
}

}  // namespace fmplayer
