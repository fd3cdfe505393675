// The LFO's timing and what each of its 128 steps gives the tremolo and the vibrato.
#pragma once

#include <cstdint>

namespace opna {

// FM samples per LFO step: the 128 steps of a cycle take 4.01, 5.63, 6.10, 6.47, 6.99,
// 9.85, 54.2 and 86.7 Hz, a little faster than the data sheet's rounder figures.
inline constexpr uint32_t kLfoPeriod[8] = {108, 77, 71, 67, 62, 44, 8, 5};

// Amplitude-modulation depth: how far the 0..126 LFO attenuation is shifted down.
inline constexpr uint32_t kAmShift[4] = {8, 3, 1, 0};

// The tremolo triangle starts at its full 126 and falls; with the LFO off it stays
// there, so operators with AM on are attenuated by the full depth.
inline uint32_t lfo_am_level(uint32_t lfo_step) {
    return (lfo_step < 64 ? 63 - lfo_step : lfo_step - 64) * 2;
}

// The vibrato level of LFO step 0..127: a staircase of eight levels up to 7, back down,
// and the same below zero, each level lasting four steps.
inline int32_t lfo_pm_level(uint32_t lfo_step) {
    int32_t position = static_cast<int32_t>(lfo_step >> 2) & 7;
    int32_t quarter = static_cast<int32_t>(lfo_step >> 5);
    int32_t level = (quarter & 1) ? 7 - position : position;
    return quarter >= 2 ? -level : level;
}

}  // namespace opna
