// A channel's output over a stretch of FM samples in which its operators' phase steps
// and attenuations hold: the four operators connected by the channel's algorithm.
#pragma once

#include <cstdint>

#include "opna/fm_engine.h"
#include "opna/fm_tables.h"

namespace opna {

// Moves the channel's phases on by n samples and stores the output of each sample in out
// (each carrier adds half its operator output, with no clamp), using the attenuations
// kept in the channel.
void render_channel(FmChannel& ch, const FmTables& tables, uint32_t n, int32_t* out);

// The same for two channels over n samples each. Their loops run interleaved: each
// sample of a channel waits on its operator 1's feedback from the samples before, and
// the other channel's work fills that wait.
void render_channels(FmChannel& a, FmChannel& b, const FmTables& tables, uint32_t n, int32_t* out_a,
                     int32_t* out_b);

}  // namespace opna
