/*
 * Lays out one slot per interval of the song and searches the slots backwards for a seek. A slot
 * starts out unkept and is found only once it has been filled through due().
 */
#include "fmplayer/seek_points.h"

#include <algorithm>

namespace fmplayer {

void SeekPoints::plan(uint64_t length, uint32_t rate, const opna::Ym2608& chip) {
    moments_.clear();
    const uint64_t shortest = uint64_t{kIntervalSeconds} * rate;
    // Rounded up, so that 128 intervals cover the whole length.
    interval_ = std::max<uint64_t>(shortest, (length + kMaxMoments - 1) / kMaxMoments);
    const uint64_t count = std::min<uint64_t>((length + interval_ - 1) / interval_, kMaxMoments);
    moments_.resize(count);
    for (PlayerMoment& m : moments_) chip.save(m.chip);
}

const PlayerMoment* SeekPoints::latest_at_or_before(uint64_t target) const {
    if (interval_ == 0) return nullptr;
    const uint64_t last = std::min<uint64_t>(target / interval_, moments_.size());
    // The moment in the target's own interval may be missing or start after the target, so earlier
    // ones are tried too.
    for (uint64_t k = last + 1; k-- > 0;) {
        if (k < moments_.size() && moments_[k].kept && moments_[k].position <= target)
            return &moments_[k];
    }
    return nullptr;
}

size_t SeekPoints::bytes() const {
    return moments_.size() * (sizeof(PlayerMoment) + opna::Ym2608::state_size());
}

}  // namespace fmplayer
