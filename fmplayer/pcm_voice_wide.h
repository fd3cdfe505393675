// Up to eight sample voices mixed in step with 4-lane double vectors (AVX2, chosen at run
// time). Every frame gets exactly the value the plain code gives it: the same operations on
// the same doubles, each voice's position still summed frame by frame, and each frame
// receiving the voices in their order.
#pragma once

#include <cstdint>

namespace fmplayer {

// What the wide mixing reads of a voice, and the position it moves on.
struct WideVoice {
    double position;
    double step;
    double last;  // the last position whose next sample lies inside the sample, below 2^31
    const int16_t* data;
    double left_gain;
    double right_gain;
};

// A voice's sample at `position`, interpolated between the sample below it and the next
// (which must lie inside the sample), not yet scaled to -1..1. The plain mixing and the
// wide code's last frames share it.
inline double interpolated_sample(const int16_t* data, double position) {
    // Non-negative and below the sample's size: a signed conversion truncates alike.
    const auto k = static_cast<int64_t>(position);
    const double f = position - static_cast<double>(k);
    const double here = data[k];
    const double next = data[k + 1];
    return here * (1.0 - f) + next * f;
}

// Whether this processor runs mix_voices_wide().
bool wide_pcm_mixing_available();

// Adds up to `frames` interleaved stereo frames of `count` (1 to 8) voices to the buffer,
// for as long as every voice's position is below its `last`; moves the positions on and
// returns the frames mixed. Needs wide_pcm_mixing_available().
uint32_t mix_voices_wide(WideVoice* voices, int count, double* buffer, uint32_t frames);

}  // namespace fmplayer
