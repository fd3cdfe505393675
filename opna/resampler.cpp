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

}  // namespace opna
