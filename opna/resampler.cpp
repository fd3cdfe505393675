#include "opna/resampler.h"

#include <algorithm>

namespace opna {

void resampler::render(ym2608& chip, int32_t* out, uint32_t n) {
    // The chip adds up the frames of a block of output frames in one call.
    constexpr uint32_t kBlock = 128;
    uint32_t counts[kBlock];
    int64_t sums[2 * kBlock];
    const uint64_t whole = m_chip_rate / m_output_rate;
    const uint64_t fraction = m_chip_rate % m_output_rate;
    while (n > 0) {
        const uint32_t block = std::min(n, kBlock);
        for (uint32_t i = 0; i < block; ++i) {
            uint64_t count;
            if (m_phase < m_output_rate) {
                // The phase keeps below the output rate: the chip frames of one output
                // frame are its whole part, plus one when the fractions add up.
                m_phase += fraction;
                count = whole;
                if (m_phase >= m_output_rate) {
                    m_phase -= m_output_rate;
                    ++count;
                }
            } else {
                m_phase += m_chip_rate;
                count = m_phase / m_output_rate;
                m_phase -= count * m_output_rate;
            }
            counts[i] = static_cast<uint32_t>(count);
        }
        chip.generate_stretch_sums(counts, block, sums);
        for (uint32_t i = 0; i < block; ++i) {
            if (counts[i] > 0) {
                m_last_left = static_cast<int32_t>(sums[2 * i] / counts[i]);
                m_last_right = static_cast<int32_t>(sums[2 * i + 1] / counts[i]);
            }
            out[2 * i] = m_last_left;
            out[2 * i + 1] = m_last_right;
        }
        out += 2 * block;
        n -= block;
    }
}

void resampler::skip(ym2608& chip, uint32_t n) {
    if (n == 0) return;
    int32_t last[2];
    // Below one chip frame per output frame, the held mean may come from any frame before.
    if (m_chip_rate < m_output_rate) {
        for (uint32_t i = 0; i < n; ++i) render(chip, last, 1);
        return;
    }
    // Over whole frames the counts add up to the phase's whole steps.
    m_phase += uint64_t{n - 1} * m_chip_rate;
    uint64_t count = m_phase / m_output_rate;
    m_phase -= count * m_output_rate;
    while (count > 0) {
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(count, 1u << 30));
        chip.skip(run);
        count -= run;
    }
    render(chip, last, 1);
}

}  // namespace opna
