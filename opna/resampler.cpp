#include "opna/resampler.h"

#include <algorithm>

namespace opna {
namespace {

// The sum's quotient rounded toward zero, as integer division gives it. Below 2^53 the
// sum and the count are exact doubles, and the correctly rounded quotient of the two
// cannot reach the next integer: it lies at least 1/count from it, and rounding moves it
// by at most |sum| / count x 2^-53.
int32_t mean(int64_t sum, uint32_t count) {
    constexpr int64_t kExact = int64_t{1} << 53;
    if (sum > -kExact && sum < kExact)
        return static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(count));
    return static_cast<int32_t>(sum / count);
}

}  // namespace

void Resampler::render(Ym2608& chip, int32_t* out, uint32_t n) {
    // The chip adds up the frames of a block of output frames in one call.
    constexpr uint32_t kBlock = 128;
    uint32_t counts[kBlock];
    int64_t sums[2 * kBlock];
    const uint64_t whole = chip_rate_ / output_rate_;
    const uint64_t fraction = chip_rate_ % output_rate_;
    while (n > 0) {
        const uint32_t block = std::min(n, kBlock);
        for (uint32_t i = 0; i < block; ++i) {
            uint64_t count;
            if (phase_ < output_rate_) {
                // The phase keeps below the output rate: the chip frames of one output
                // frame are its whole part, plus one when the fractions add up.
                phase_ += fraction;
                count = whole;
                if (phase_ >= output_rate_) {
                    phase_ -= output_rate_;
                    ++count;
                }
            } else {
                phase_ += chip_rate_;
                count = phase_ / output_rate_;
                phase_ -= count * output_rate_;
            }
            counts[i] = static_cast<uint32_t>(count);
        }
        chip.generate_stretch_sums(counts, block, sums);
        for (uint32_t i = 0; i < block; ++i) {
            if (counts[i] > 0) {
                last_left_ = mean(sums[2 * i], counts[i]);
                last_right_ = mean(sums[2 * i + 1], counts[i]);
            }
            out[2 * i] = last_left_;
            out[2 * i + 1] = last_right_;
        }
        out += 2 * block;
        n -= block;
    }
}

void Resampler::skip(Ym2608& chip, uint32_t n) {
    if (n == 0) return;
    // Below one chip frame per output frame, the held mean may come from any frame before.
    if (chip_rate_ < output_rate_) {
        int32_t last[2];
        for (uint32_t i = 0; i < n; ++i) render(chip, last, 1);
        return;
    }
    // Over whole frames the counts add up to the phase's whole steps. Every output frame
    // has a chip frame of its own here, so no mean is held past one: the last frame need
    // not be computed either.
    phase_ += uint64_t{n} * chip_rate_;
    uint64_t count = phase_ / output_rate_;
    phase_ -= count * output_rate_;
    while (count > 0) {
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(count, 1u << 30));
        chip.skip(run);
        count -= run;
    }
}

}  // namespace opna
