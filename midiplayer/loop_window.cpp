/*
 * Turns loop markers from seconds into a frame window, then limits render blocks and seek targets
 * by it.
 */
#include "midiplayer/loop_window.h"

namespace midiplayer {
namespace {

uint64_t seconds_to_frame(double seconds, uint32_t rate) {
    return static_cast<uint64_t>(seconds * rate + 0.5);
}

}  // namespace

LoopWindow LoopWindow::from_markers(double start_seconds, double end_seconds, uint32_t rate) {
    LoopWindow window;
    if (!loop_markers_valid(start_seconds, end_seconds)) return window;
    window.start_frame = seconds_to_frame(start_seconds, rate);
    window.end_frame = seconds_to_frame(end_seconds, rate);
    // Markers rounding to the same frame leave the window unused, else fold_seek_target would
    // divide by zero.
    window.in_use = window.end_frame > window.start_frame;
    return window;
}

uint32_t LoopWindow::clip_block(uint64_t position, uint32_t block) const {
    // From end_frame on, the subtraction below would underflow or give 0.
    if (!in_use || position >= end_frame) return block;
    if (position + block > end_frame) return static_cast<uint32_t>(end_frame - position);
    return block;
}

uint64_t LoopWindow::fold_seek_target(uint64_t target) const {
    if (!in_use || target < end_frame) return target;
    // With start 100 and end 300, target 750 gives 100 + 650 % 200 = 150, and 300 gives 100.
    return start_frame + (target - start_frame) % (end_frame - start_frame);
}

}  // namespace midiplayer
