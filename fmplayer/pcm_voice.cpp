#include "fmplayer/pcm_voice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kVoiceLevel = 0.45;

// Mixes one voice into the frame; false when it has nothing more to play.
bool mix_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, double& left, double& right) {
    if (v.slot < 0 || static_cast<size_t>(v.slot) >= slots.size()) return false;
    const PcmSampleSlot& slot = slots[static_cast<size_t>(v.slot)];
    if (!slot.holds_samples()) return false;
    const std::vector<int16_t>& samples = slot.sample->samples;
    if (!(v.position < static_cast<double>(samples.size()))) return false;

    const size_t k = static_cast<size_t>(v.position);
    const double f = v.position - static_cast<double>(k);
    const double here = samples[k];
    const double next = k + 1 < samples.size() ? samples[k + 1] : here;
    const double s = (here * (1.0 - f) + next * f) / 32768.0;
    left += s * v.left_gain;
    right += s * v.right_gain;
    v.position += v.step;
    return true;
}

}  // namespace

uint32_t pan_operand_to_midi(uint8_t pan) {
    return (std::min<uint32_t>(pan, 126) * 127 + 63) / 126;
}

PcmVoice make_pcm_voice(int32_t track, int32_t slot, uint8_t note, uint32_t sample_rate,
                        uint32_t output_rate, uint8_t pan) {
    const double out_rate = output_rate == 0 ? 44100.0 : static_cast<double>(output_rate);
    double step = std::pow(2.0, (static_cast<double>(note) - 60.0) / 12.0) *
                  (static_cast<double>(sample_rate) / out_rate);
    if (!(step > 0.0)) step = 1.0;
    const double q = static_cast<double>(pan_operand_to_midi(pan)) / 127.0;
    return PcmVoice{track, slot, 0.0, step, (1.0 - q) * kVoiceLevel, q * kVoiceLevel};
}

void mix_pcm_voices(std::vector<PcmVoice>& voices, std::span<const PcmSampleSlot> slots,
                    double& left, double& right) {
    // Ended voices are dropped in the same pass, keeping the order of the rest.
    size_t kept = 0;
    for (size_t i = 0; i < voices.size(); ++i) {
        if (mix_voice(voices[i], slots, left, right)) {
            if (kept != i) voices[kept] = voices[i];
            ++kept;
        }
    }
    voices.resize(kept);
}
