// Voice records of the FM voice bank: four operators, their connection and the
// extra placement fields of a drum sound. Fields are signed, as read from the file;
// the bank checks their ranges before storing a voice.
#pragma once

#include <array>
#include <cstdint>

namespace fmsynth {

struct FmOperatorParams {
    int32_t ar = 0;   // attack rate 0..31
    int32_t dr = 0;   // decay rate 0..31
    int32_t sr = 0;   // sustain rate 0..31 (decay while held after the decay phase)
    int32_t rr = 0;   // release rate 0..15
    int32_t sl = 0;   // sustain level 0..15, 3 dB per step below the total level
    int32_t tl = 0;   // total level 0..127, 0.75 dB per step
    int32_t ks = 0;   // key scaling of the rates 0..3
    int32_t ml = 0;   // frequency multiple 0..15 (0 is one half)
    int32_t dt = 0;   // detune 0..7 (4..7 lower the frequency)
    int32_t ams = 0;  // amplitude-modulation sensitivity 0..3
};

struct FmVoice {
    int32_t alg = 0;  // 0..7: how the operators connect
    int32_t fb = 0;   // 0..7: self-feedback of operator 1
    int32_t lfo = 0;  // 0..7: amplitude-modulation LFO rate index
    std::array<FmOperatorParams, 4> ops{};
};

struct FmDrumVoice {
    FmVoice voice;
    int32_t key = 60;    // the note number the drum always sounds at
    int32_t pan = 8192;  // 0 left .. 16383 right
    int32_t group = 0;   // exclusive group; 0 = none
};

bool is_valid_voice(const FmVoice& voice);
bool is_valid_drum_voice(const FmDrumVoice& drum);

}  // namespace fmsynth
