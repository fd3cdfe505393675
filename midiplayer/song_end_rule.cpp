#include "midiplayer/song_end_rule.h"

namespace midiplayer {
namespace {

// A sample counts as sound when it lies beyond a thousandth of full scale.
bool is_audible(int16_t sample) {
    const double v = sample / 32767.0;
    return v < -0.001 || v > 0.001;
}

}  // namespace

uint32_t SongEndRule::frames_to_keep(const int16_t* frames, uint32_t count, uint32_t rate) {
    const uint64_t max_frames_after_end = 5ull * rate;
    const uint32_t quiet_limit = rate / 2;
    for (uint32_t k = 0; k < count; ++k) {
        if (frames_since_end_++ >= max_frames_after_end) return k;
        if (quiet_frames_++ >= quiet_limit) return k;
        if (is_audible(frames[2 * k]) || is_audible(frames[2 * k + 1])) quiet_frames_ = 0;
    }
    return count;
}

}  // namespace midiplayer
