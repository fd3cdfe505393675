// Songs whose tracks each repeat, with periods that differ: the whole song then repeats
// only after the product of the periods, far beyond the tick limit, yet nothing it stores
// or decides can change any more. Every track is then moved to the tick limit on its own.
#pragma once

#include <cstdint>

#include "midiconv/conversion_state.h"

namespace midiconv {

// Called after each step of the tick loop, with s.tick below tick_limit and the work
// budget not spent. Watches every running track for a repeat of its own; once all of
// them repeat (or spin), moves the song to tick_limit exactly as running every tick would
// have, and returns true.
bool pass_repeating_tracks(ConversionState& s, uint32_t tick_limit);

// Forgets what was watched so far: the ticks just passed over were not run one by one.
void restart_track_repeat_search(ConversionState& s);

}  // namespace midiconv
