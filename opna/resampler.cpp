#include "opna/resampler.h"

#include <algorithm>

namespace opna {

void resampler::render(ym2608& chip, int32_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        m_phase += m_chip_rate;
        const uint64_t count = m_phase / m_output_rate;
        m_phase -= count * m_output_rate;
        if (count > 0) {
            int64_t left = 0;
            int64_t right = 0;
            for (uint64_t done = 0; done < count;) {
                const uint32_t run =
                    static_cast<uint32_t>(std::min<uint64_t>(count - done, 1u << 30));
                chip.generate_sums(run, left, right);
                done += run;
            }
            m_last_left = static_cast<int32_t>(left / static_cast<int64_t>(count));
            m_last_right = static_cast<int32_t>(right / static_cast<int64_t>(count));
        }
        out[2 * i] = m_last_left;
        out[2 * i + 1] = m_last_right;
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
