// The sampled side of the extra tracks: 128 slots of decoded external samples, and the
// voices sounding them. A note of a program whose slot holds a sample plays the sample,
// pitched by the note, to its end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fmplayer/pcm_sample.h"
#include "fmplayer/pcm_voice.h"

namespace fmplayer {

class PcmSampler {
  public:
    // Samples sounding at once, for all tracks together. A note that would start one more
    // stops the oldest sounding sample first, so a track retriggering a long sample cannot
    // pile up voices (nor make rendering allocate or slow down without bound).
    static constexpr size_t kMaxVoices = 64;
    // Slots sampled below this rate do not play: their notes go to the synthesizer.
    static constexpr uint32_t kMinSampleRate = 8000;

    explicit PcmSampler(uint32_t output_rate);

    // Starts the slot's sample for a note of `track` (pan operand 0..126); false when the
    // slot has no playable sample.
    bool start(int track, uint8_t slot, uint8_t note, uint8_t pan);
    // Silences every voice; the slots keep their samples.
    void stop_all() { voices_.clear(); }
    // Adds `frames` interleaved stereo frames of the sounding voices into buffer.
    void mix(double* buffer, uint32_t frames);
    // As mix, unheard: the voices move on and end as they would have.
    void skip(uint32_t frames);

    PcmSampleSlot& slot(int i) { return slots_[static_cast<size_t>(i)]; }
    const PcmSampleSlot& slot(int i) const { return slots_[static_cast<size_t>(i)]; }
    const std::vector<PcmVoice>& voices() const { return voices_; }

  private:
    std::array<PcmSampleSlot, kPcmSlotCount> slots_;
    std::vector<PcmVoice> voices_;
    uint32_t output_rate_;
};

}  // namespace fmplayer
