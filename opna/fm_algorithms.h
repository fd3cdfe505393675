// A channel's output over a stretch of FM samples in which its operators' phase steps
// and attenuations hold: the four operators connected by the channel's algorithm.
#pragma once

#include <cstdint>

#include "opna/fm_engine.h"
#include "opna/fm_tables.h"

namespace opna {

// Where a channel's output goes: sample i is added to left[i] and right[i] through the
// masks (all ones on the sides the channel is heard on, else 0).
struct ChannelMix {
    int32_t* left;
    int32_t* right;
    int32_t to_left;
    int32_t to_right;
    ChannelMix from(uint32_t i) const { return {left + i, right + i, to_left, to_right}; }
};

// Moves the channel's phases on by n samples and adds the output of each sample to the
// mix (each carrier adds half its operator output, with no clamp), using the attenuations
// kept in the channel.
void render_channel(FmChannel& ch, const FmTables& tables, uint32_t n, const ChannelMix& mix);

// The same for two channels over n samples each. Their loops run interleaved: each
// sample of a channel waits on its operator 1's feedback from the samples before, and
// the other channel's work fills that wait.
void render_channels(FmChannel& a, FmChannel& b, const FmTables& tables, uint32_t n,
                     const ChannelMix& mix_a, const ChannelMix& mix_b);

}  // namespace opna
