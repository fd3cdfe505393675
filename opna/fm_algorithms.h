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

}  // namespace opna
