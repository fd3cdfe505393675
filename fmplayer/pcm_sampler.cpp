/*
 * Checks a note's slot before giving it a voice, and passes voices and slots together to the voice
 * mixing code, which drops the voices that end.
 */
#include "fmplayer/pcm_sampler.h"

namespace fmplayer {

PcmSampler::PcmSampler(uint32_t output_rate) : output_rate_(output_rate) {
    // start never grows the list past this size, so its push_back does not reallocate.
    voices_.reserve(kMaxVoices);
}

bool PcmSampler::start(int track, uint8_t slot, uint8_t note, uint8_t pan) {
    if (slot >= kPcmSlotCount) return false;
    const PcmSampleSlot& s = slots_[slot];
    if (!s.holds_samples() || s.rate() < kMinSampleRate) return false;
    if (voices_.size() >= kMaxVoices) voices_.erase(voices_.begin());  // the oldest
    voices_.push_back(make_pcm_voice(track, slot, note, s.rate(), output_rate_, pan));
    return true;
}

void PcmSampler::mix(double* buffer, uint32_t frames) {
    mix_pcm_voices(voices_, slots_, buffer, frames);
}

void PcmSampler::skip(uint32_t frames) {
    skip_pcm_voices(voices_, slots_, frames);
}

}  // namespace fmplayer
