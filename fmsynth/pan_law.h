// The constant-power pan law: left and right gains for a pan position 0..16383
// (0 fully left, 8192 centre, 16383 fully right).
#pragma once

#include <cstdint>

namespace fmsynth {

struct PanGains {
    double left;
    double right;
};

// cos θ and sin θ for θ = (position − 1) × π / 32764. Looked up in a table built once, so
// that a synthesizer asked for one frame at a time does no trigonometry per note.
PanGains pan_gains(uint32_t position);

}  // namespace fmsynth
