// From the chip's frame rate to an output rate: each output frame is the mean of the chip
// frames (FM plus SSG on each side) that fall into it, a box filter. When no chip frame
// falls into an output frame (an output rate above the chip's), the last mean is held.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

class Resampler {
  public:
    Resampler() = default;
    Resampler(uint32_t chip_rate, uint32_t output_rate) { set_rates(chip_rate, output_rate); }

    void set_rates(uint32_t chip_rate, uint32_t output_rate) {
        chip_rate_ = chip_rate;
        output_rate_ = output_rate != 0 ? output_rate : 1;
    }
    // Starts over at the beginning of an output frame, holding left/right until the first
    // chip frame arrives.
    void restart(int32_t left, int32_t right) {
        phase_ = 0;
        last_left_ = left;
        last_right_ = right;
    }

    // n output frames from the chip into out, interleaved left then right, unclamped.
    void render(Ym2608& chip, int32_t* out, uint32_t n);
    // Moves on by n output frames as render() does, computing only the last of them: the
    // chip runs through the others without delivering its frames.
    void skip(Ym2608& chip, uint32_t n);

  private:
    uint32_t chip_rate_ = Ym2608::kFrameRate;
    uint32_t output_rate_ = 44100;
    uint64_t phase_ = 0;
    int32_t last_left_ = 0;
    int32_t last_right_ = 0;
};

}  // namespace opna
