#include "fmplayer/pcm_voice.h"

#include <algorithm>
#include <cmath>

#include "song/extra_track_commands.h"
#include "song/output_rate.h"

namespace fmplayer {

namespace {

constexpr double kVoiceLevel = 0.45;

// Mixes up to `frames` frames of one voice; false once it has nothing more to play.
bool mix_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, double* buffer, uint32_t frames) {
    if (v.slot < 0 || static_cast<size_t>(v.slot) >= slots.size()) return false;
    const PcmSampleSlot& slot = slots[static_cast<size_t>(v.slot)];
    if (!slot.holds_samples()) return false;
    const std::vector<int16_t>& samples = slot.sample->samples;
    const int16_t* data = samples.data();
    const size_t size = samples.size();
    const double end = static_cast<double>(size);
    double position = v.position;
    for (uint32_t i = 0; i < frames; ++i) {
        if (!(position < end)) {
            v.position = position;
            return false;
        }
        const size_t k = static_cast<size_t>(position);
        const double f = position - static_cast<double>(k);
        const double here = data[k];
        const double next = k + 1 < size ? data[k + 1] : here;
        const double s = (here * (1.0 - f) + next * f) / 32768.0;
        buffer[2 * i] += s * v.left_gain;
        buffer[2 * i + 1] += s * v.right_gain;
        position += v.step;
    }
    v.position = position;
    return true;
}

// Moves one voice on by up to `frames` frames; false once it has nothing more to play. The
// position is summed frame by frame, as mixing sums it.
bool skip_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, uint32_t frames) {
    if (v.slot < 0 || static_cast<size_t>(v.slot) >= slots.size()) return false;
    const PcmSampleSlot& slot = slots[static_cast<size_t>(v.slot)];
    if (!slot.holds_samples()) return false;
    const double end = static_cast<double>(slot.sample->samples.size());
    double position = v.position;
    for (uint32_t i = 0; i < frames; ++i) {
        if (!(position < end)) {
            v.position = position;
            return false;
        }
        position += v.step;
    }
    v.position = position;
    return true;
}

}  // namespace

PcmVoice make_pcm_voice(int32_t track, int32_t slot, uint8_t note, uint32_t sample_rate,
                        uint32_t output_rate, uint8_t pan) {
    const double out_rate =
        output_rate == 0 ? double{song::kDefaultOutputRate} : static_cast<double>(output_rate);
    double step = std::pow(2.0, (static_cast<double>(note) - 60.0) / 12.0) *
                  (static_cast<double>(sample_rate) / out_rate);
    if (!(step > 0.0)) step = 1.0;
    const double q = static_cast<double>(song::extra_pan_value(pan)) / 127.0;
    return PcmVoice{track, slot, 0.0, step, (1.0 - q) * kVoiceLevel, q * kVoiceLevel};
}

void mix_pcm_voices(std::vector<PcmVoice>& voices, std::span<const PcmSampleSlot> slots,
                    double* buffer, uint32_t frames) {
    // Voice by voice over the whole stretch: a frame still receives the voices in their
    // order. Ended voices are dropped in the same pass, keeping the order of the rest.
    size_t kept = 0;
    for (size_t i = 0; i < voices.size(); ++i) {
        if (mix_voice(voices[i], slots, buffer, frames)) {
            if (kept != i) voices[kept] = voices[i];
            ++kept;
        }
    }
    voices.resize(kept);
}

void skip_pcm_voices(std::vector<PcmVoice>& voices, std::span<const PcmSampleSlot> slots,
                     uint32_t frames) {
    size_t kept = 0;
    for (size_t i = 0; i < voices.size(); ++i) {
        if (skip_voice(voices[i], slots, frames)) {
            if (kept != i) voices[kept] = voices[i];
            ++kept;
        }
    }
    voices.resize(kept);
}

}  // namespace fmplayer
