// Level of a WAV rhythm instrument from its attenuation in 0.75 dB steps.
#pragma once

#include <cstdint>

namespace fmplayer {

// Attenuations the table covers; values outside are clamped to this range.
inline constexpr int kRhythmGainMinStep = -31;
inline constexpr int kRhythmGainMaxStep = 127;

// floor(65536 * 2^(-k/8)) - 1: 65535 at 0 dB, halved every eight steps (6 dB).
// The table is built once per process, on first use, and only read afterwards.
int32_t rhythm_gain(int attenuation_steps);

}  // namespace fmplayer
