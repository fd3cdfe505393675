// A sounding external sample: it plays its slot from the start to the end at a pitch set
// by the note, with linear interpolation, and is stopped by nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fmplayer/pcm_sample.h"

namespace fmplayer {

struct PcmVoice {
    int32_t track = 0;
    int32_t slot = 0;
    double position = 0.0;  // in samples
    double step = 1.0;      // samples per output frame
    double left_gain = 0.0;
    double right_gain = 0.0;
};

// A voice for MIDI note `note` (60 plays the sample at its own speed) of a slot sampled at
// `sample_rate`, panned by a pan operand 0..126 (larger values count as 126).
PcmVoice make_pcm_voice(int32_t track, int32_t slot, uint8_t note, uint32_t sample_rate,
                        uint32_t output_rate, uint8_t pan);

// Adds `frames` interleaved stereo frames of every voice into buffer and advances them; a
// voice whose sample ends (or whose slot no longer holds it) is removed, the others keep
// their order. Each frame receives the voices in their order, as when mixed frame by
// frame. Allocates nothing.
void mix_pcm_voices(std::vector<PcmVoice>& voices, std::span<const PcmSampleSlot> slots,
                    double* buffer, uint32_t frames);
// As mix_pcm_voices where nothing is heard: the voices move on and end as they would have.
void skip_pcm_voices(std::vector<PcmVoice>& voices, std::span<const PcmSampleSlot> slots,
                     uint32_t frames);

}  // namespace fmplayer
