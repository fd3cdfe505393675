#include "fmplayer/pcm_voice.h"

#include <algorithm>
#include <cmath>

#include "fmplayer/pcm_voice_wide.h"
#include "song/extra_track_commands.h"
#include "song/output_rate.h"

namespace fmplayer {

namespace {

constexpr double kVoiceLevel = 0.45;

// The samples a voice plays, or null when its slot holds none (the voice then ends).
const std::vector<int16_t>* voice_samples(const PcmVoice& v, std::span<const PcmSampleSlot> slots) {
    if (v.slot < 0 || static_cast<size_t>(v.slot) >= slots.size()) return nullptr;
    const PcmSampleSlot& slot = slots[static_cast<size_t>(v.slot)];
    return slot.holds_samples() ? &slot.sample->samples : nullptr;
}

// Mixes up to `frames` frames of one voice; false once it has nothing more to play.
bool mix_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, double* buffer, uint32_t frames) {
    const std::vector<int16_t>* found = voice_samples(v, slots);
    if (found == nullptr) return false;
    const std::vector<int16_t>& samples = *found;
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

// A voice's sample while it plays, for mixing several voices together.
struct PlayingVoice {
    PcmVoice* voice;
    const int16_t* data;
    double last;  // the last position whose next sample lies inside the sample
};
constexpr int kVoicesAtOnce = 4;
// The wide code takes twice as many: two vectors of positions move on side by side.
constexpr int kWideVoicesAtOnce = 8;
constexpr uint32_t kFewestInStep = 16;

bool playing_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, PlayingVoice& out) {
    const std::vector<int16_t>* samples = voice_samples(v, slots);
    if (samples == nullptr) return false;
    out = {&v, samples->data(), static_cast<double>(samples->size() - 1)};
    return true;
}

// mix_voice() for `count` voices in step, frame by frame, for as long as each voice's next
// sample lies inside its sample (the frames at and past a sample's end are left to
// mix_voice). The same arithmetic in the same order: at every frame the voices are added
// one after the other. Returns the frames mixed.
template <int N>
uint32_t mix_in_step(PlayingVoice* group, double* buffer, uint32_t frames) {
    double position[N], step[N], last[N], left[N], right[N];
    const int16_t* data[N];
    for (int j = 0; j < N; ++j) {
        const PcmVoice& v = *group[j].voice;
        position[j] = v.position;
        step[j] = v.step;
        last[j] = group[j].last;
        left[j] = v.left_gain;
        right[j] = v.right_gain;
        data[j] = group[j].data;
    }
    uint32_t i = 0;
    for (; i < frames; ++i) {
        bool inside = true;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) inside = inside & (position[j] < last[j]);
        if (!inside) break;
        double l = buffer[2 * i], r = buffer[2 * i + 1];
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const double s = interpolated_sample(data[j], position[j]) / 32768.0;
            l += s * left[j];
            r += s * right[j];
            position[j] += step[j];
        }
        buffer[2 * i] = l;
        buffer[2 * i + 1] = r;
    }
    for (int j = 0; j < N; ++j) group[j].voice->position = position[j];
    return i;
}

uint32_t mix_together(PlayingVoice* group, int count, double* buffer, uint32_t frames) {
    switch (count) {
        case 1:
            return mix_in_step<1>(group, buffer, frames);
        case 2:
            return mix_in_step<2>(group, buffer, frames);
        case 3:
            return mix_in_step<3>(group, buffer, frames);
        default:
            return mix_in_step<4>(group, buffer, frames);
    }
}

// The wide code converts positions to 32-bit sample numbers.
bool fits_wide_mixing(const PlayingVoice* group, int count) {
    for (int j = 0; j < count; ++j) {
        if (!(group[j].last < 2147483647.0)) return false;
    }
    return true;
}

uint32_t mix_together_wide(PlayingVoice* group, int count, double* buffer, uint32_t frames) {
    WideVoice wide[kWideVoicesAtOnce];
    for (int j = 0; j < count; ++j) {
        const PcmVoice& v = *group[j].voice;
        wide[j] = {v.position, v.step, group[j].last, group[j].data, v.left_gain, v.right_gain};
    }
    const uint32_t done = mix_voices_wide(wide, count, buffer, frames);
    for (int j = 0; j < count; ++j) group[j].voice->position = wide[j].position;
    return done;
}

// Moves one voice on by up to `frames` frames; false once it has nothing more to play. The
// position is summed frame by frame, as mixing sums it.
bool skip_voice(PcmVoice& v, std::span<const PcmSampleSlot> slots, uint32_t frames) {
    const std::vector<int16_t>* samples = voice_samples(v, slots);
    if (samples == nullptr) return false;
    const double end = static_cast<double>(samples->size());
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
    // Up to four voices (eight with the wide code) at a time over the whole stretch, each frame
    // receiving them in their order; ended voices are dropped in the same pass, keeping the order
    // of the rest. A few frames are not worth grouping: voice by voice is the same sum.
    size_t kept = 0;
    if (frames < kFewestInStep) {
        for (size_t i = 0; i < voices.size(); ++i) {
            if (mix_voice(voices[i], slots, buffer, frames)) {
                if (kept != i) voices[kept] = voices[i];
                ++kept;
            }
        }
        voices.resize(kept);
        return;
    }
    const bool wide = wide_pcm_mixing_available();
    const int at_once = wide ? kWideVoicesAtOnce : kVoicesAtOnce;
    for (size_t next = 0; next < voices.size();) {
        PlayingVoice group[kWideVoicesAtOnce];
        size_t index[kWideVoicesAtOnce];
        int count = 0;
        for (; next < voices.size() && count < at_once; ++next) {
            if (playing_voice(voices[next], slots, group[count])) index[count++] = next;
        }
        if (count == 0) break;
        // Voices first .. first + n - 1 of the group, mixed in step up to frame `together`,
        // take the rest of the stretch the exact way, voice after voice: a frame still
        // receives the voices in their order.
        auto finish = [&](int first, int n, uint32_t together) {
            for (int j = first; j < first + n; ++j) {
                PcmVoice& v = voices[index[j]];
                if (mix_voice(v, slots, buffer + 2 * together, frames - together)) {
                    if (kept != index[j]) voices[kept] = v;
                    ++kept;
                }
            }
        };
        if (wide && fits_wide_mixing(group, count)) {
            finish(0, count, mix_together_wide(group, count, buffer, frames));
            continue;
        }
        for (int first = 0; first < count; first += kVoicesAtOnce) {
            const int n = std::min(kVoicesAtOnce, count - first);
            finish(first, n, mix_together(group + first, n, buffer, frames));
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
