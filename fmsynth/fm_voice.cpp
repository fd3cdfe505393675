/*
 * Checks voice parameters against fixed inclusive limits, from single operators up to a whole drum
 * voice, and stops at the first value out of range.
 */
#include "fmsynth/fm_voice.h"

namespace fmsynth {
namespace {

// Negative values fail because the comparison is made on the unsigned value.
bool in_range(int32_t value, uint32_t max) {
    return static_cast<uint32_t>(value) <= max;
}

bool is_valid_operator(const FmOperatorParams& op) {
    // SL and TL limits match the dimensions of the sl table. DT runs to 7 although detune has four
    // rows, so it can't index them directly.
    return in_range(op.ar, 31) && in_range(op.dr, 31) && in_range(op.sr, 31) &&
           in_range(op.rr, 15) && in_range(op.sl, 15) && in_range(op.tl, 127) &&
           in_range(op.ks, 3) && in_range(op.ml, 15) && in_range(op.dt, 7) && in_range(op.ams, 3);
}

}  // namespace

bool is_valid_voice(const FmVoice& voice) {
    if (!in_range(voice.alg, 7) || !in_range(voice.fb, 7) || !in_range(voice.lfo, 7)) return false;
    for (const FmOperatorParams& op : voice.ops) {
        if (!is_valid_operator(op)) return false;
    }
    return true;
}

bool is_valid_drum_voice(const FmDrumVoice& drum) {
    return is_valid_voice(drum.voice) && in_range(drum.key, 127) && in_range(drum.pan, 16383);
}

}  // namespace fmsynth
