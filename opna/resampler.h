// From the chip's frame rate to an output rate: each output frame is the mean of the chip
// frames (FM plus SSG on each side) that fall into it, a box filter. When no chip frame
// falls into an output frame (an output rate above the chip's), the last mean is held.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

class resampler {
  public:
    resampler() = default;
    resampler(uint32_t chip_rate, uint32_t output_rate) { set_rates(chip_rate, output_rate); }

    void set_rates(uint32_t chip_rate, uint32_t output_rate) {
        m_chip_rate = chip_rate;
        m_output_rate = output_rate != 0 ? output_rate : 1;
    }
    // Starts over at the beginning of an output frame, holding left/right until the first
    // chip frame arrives.
    void restart(int32_t left, int32_t right) {
        m_phase = 0;
        m_last_left = left;
        m_last_right = right;
    }

    // n output frames from the chip into out, interleaved left then right, unclamped.
    void render(ym2608& chip, int32_t* out, uint32_t n);
    // Moves on by n output frames as render() does, computing only the last of them: the
    // chip runs through the others without delivering its frames.
    void skip(ym2608& chip, uint32_t n);

  private:
    uint32_t m_chip_rate = ym2608::kFrameRate;
    uint32_t m_output_rate = 44100;
    uint64_t m_phase = 0;
    int32_t m_last_left = 0;
    int32_t m_last_right = 0;
};

}  // namespace opna
