// The loop window of a MIDI song in output frames: where rendering wraps, and how a seek
// target beyond the loop lands inside it. One pass of the loop is the frames from the start
// frame up to, not including, the end frame: the end frame is where the next pass begins, so
// playing through and seeking share one period, end - start.
#pragma once

#include <cstdint>

namespace midiplayer {

struct LoopWindow {
    bool in_use = false;
    uint64_t start_frame = 0;
    uint64_t end_frame = 0;

    // From the marker times in seconds (negative when a marker is missing). The window is
    // used only when both markers exist, end > start, and they are apart in frames.
    static LoopWindow from_markers(double start_seconds, double end_seconds, uint32_t rate);

    // True when playing has reached the loop end and goes on at the start frame.
    bool wraps_at(uint64_t position) const { return in_use && position >= end_frame; }
    // The frames of a block starting at position that may be rendered before the wrap.
    uint32_t clip_block(uint64_t position, uint32_t block) const;

    // A seek target at or past the loop end folds back into the window.
    uint64_t fold_seek_target(uint64_t target) const;
};

// True when the markers form a window at all (also decides the reported length).
inline bool loop_markers_valid(double start_seconds, double end_seconds) {
    return end_seconds > start_seconds && start_seconds >= 0.0;
}

}  // namespace midiplayer
