// Finding a song's loop while its tracks run, stopping the tracks once everything has
// looped, and finishing the event list: one pass cut at the loop end with "loopStart" and
// "loopEnd" markers, or, for a song without a loop, everything silenced at the end.
#pragma once

#include <cstdint>

#include "midiconv/conversion_state.h"

namespace midiconv {

struct LoopWindow {
    uint32_t start = kNoTick;  // f
    uint32_t end = 0;          // e
    bool present() const { return start != kNoTick && end > start; }
};

// A track jumps back to target at the current tick (its held note already released).
// True when the track must stop here.
bool loop_on_backward_jump(ConversionState& s, int track_index, uint32_t target);

// After the tick counter advanced: notices when every running track has looped.
void loop_on_end_of_tick(ConversionState& s);

// The loop chosen from the tracks' first backward jumps.
LoopWindow choose_loop_window(const ConversionState& s);

// Edits the event list after the tick loop stopped at end_tick (s.tick).
void finish_song(ConversionState& s);

}  // namespace midiconv
