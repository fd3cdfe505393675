// Runs one track of a MIDI song for one tick: executes its commands until it waits, ends,
// or reaches the per-tick command limit.
#pragma once

#include "midiconv/conversion_state.h"

namespace midiconv {

constexpr int kCommandsPerTick = 4096;
constexpr int32_t kLoopEndLimit = kLoopEndCountLimit;

// Runs the track at index while its wait is 0 (at most kCommandsPerTick commands).
void run_track_tick(ConversionState& s, int index);

// Moves a spinning track ticks further round its cycle.
void spin(TrackState& t, uint64_t ticks);
// Whether a spinning track must run again now: its cycle holds a backward jump, and the
// loop detector would stop it there.
bool spinning_track_must_wake(const ConversionState& s, const TrackState& t);
// Runs the commands a spinning track owes, so that its state is what 4096 commands in every
// tick would have made it; it then runs tick by tick again.
void catch_up_spinning_track(ConversionState& s, int index);

// Releases the track's held note and sustain pedal and stops it.
void end_track(ConversionState& s, TrackState& t);

// The control changes and pitch bend that set up channel n of port at tick.
void store_channel_setup(ConversionState& s, uint32_t tick, int32_t port, uint8_t channel);

}  // namespace midiconv
