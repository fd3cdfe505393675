// Moments of the song the player keeps as it plays, so that a seek starts from the last
// one before its target instead of from the beginning. The song plays the same way every
// time, so the state at a tick that starts at a given frame is always the same, and a
// moment once kept stays good until the song is closed.
//
// One moment is kept per interval of the song: at the first tick that starts in it. The
// interval is five seconds, or longer for songs over 128 intervals, so a song never keeps
// more than 128 moments (each a few kilobytes).
#pragma once

#include <cstdint>
#include <vector>

#include "fmplayer/beeper.h"
#include "fmplayer/fm_channel.h"
#include "fmplayer/rhythm_sources.h"
#include "opna/resampler.h"
#include "opna/ym2608.h"

namespace fmplayer {

// The player's whole playing state at the start of a tick.
struct PlayerMoment {
    static constexpr int kTracks = 10;

    bool kept = false;
    uint64_t position = 0;  // output frame at which the tick starts

    // The player's own fields, named as in the player.
    BeepVoice beep[kTracks] = {};
    int32_t beep_track = -1;
    uint8_t ssg_image[16] = {};
    uint8_t rhythm_image[6] = {};
    uint8_t pan_image[6] = {};
    FmChannel channels[kTracks];
    int32_t track_count = 0;
    bool extended = false;
    bool finished = false;
    uint32_t tick_period = 0;
    uint64_t tick_accumulator = 0;
    uint32_t frames_left = 0;
    opna::Resampler chip_output;
    uint32_t tick_counter = 0;
    bool end = false;
    uint32_t tempo_commands = 0;

    RhythmSources::PlayState rhythm = {};

    // The register monitor's view of the chip.
    bool monitor_changed = false;
    uint32_t monitor_write_count = 0;
    uint8_t monitor_image[512] = {};
    uint8_t monitor_dirty_bits[64] = {};
    uint8_t monitor_fm_key[6] = {};
    uint8_t monitor_fm_key_count[6] = {};
    uint8_t monitor_ssg_key[3] = {};
    uint8_t monitor_ssg_note_count[3] = {};

    opna::Ym2608::Snapshot chip;
};

class SeekPoints {
  public:
    static constexpr uint32_t kIntervalSeconds = 5;
    static constexpr uint32_t kMaxMoments = 128;

    // Room for a song of `length` frames at `rate`, the chip's state included (allocated
    // here, never while playing). A player that cannot return to a moment plans nothing.
    void plan(uint64_t length, uint32_t rate, const opna::Ym2608& chip);
    void clear() { moments_.clear(); }

    // The moment to keep for a tick starting at position, or null when it is kept already.
    PlayerMoment* due(uint64_t position) {
        const uint64_t k = interval_ != 0 ? position / interval_ : moments_.size();
        if (k >= moments_.size() || moments_[k].kept) return nullptr;
        return &moments_[k];
    }
    // The last kept moment at or before target; null when there is none.
    const PlayerMoment* latest_at_or_before(uint64_t target) const;

    uint64_t interval() const { return interval_; }
    size_t capacity() const { return moments_.size(); }
    // Memory held for the moments.
    size_t bytes() const;

  private:
    std::vector<PlayerMoment> moments_;
    uint64_t interval_ = 0;
};

}  // namespace fmplayer
