// Read-only tables of the FM section, built once from the chip's documented formulas.
#pragma once

#include <cstdint>

namespace opna {

struct FmTables {
    // Quarter sine wave as attenuation: -log2(sin) in 1/256 units (256 per 6 dB).
    uint16_t log_sine[256];
    // Fractional part of 2^x as a 10-bit mantissa, indexed by the fraction in 1/256.
    uint16_t exponent[256];
    // The log-sine attenuation of each phase (1/1024 turns) of a whole turn, plus
    // kNegativeOutputs where the sine is negative.
    uint16_t phase_attenuation[1024];
    // phase_attenuation over the phases -2048..3071: a phase plus operator 1's feedback,
    // looked up without wrapping the sum to a turn first. Index it from kWideZero.
    static constexpr int32_t kWideZero = 2048;
    uint16_t phase_attenuation_wide[5 * 1024];
    // An operator's output by total attenuation (log-sine plus envelope, below 8192),
    // with the negative outputs kNegativeOutputs further on.
    static constexpr uint32_t kNegativeOutputs = 8192;
    int16_t output[2 * kNegativeOutputs];
    // Detune offsets of the phase increment, per detune amount 1..3 and key code 0..31.
    uint8_t detune[4][32];
    // Envelope attenuation increments per rate 0..63 and position 0..7 in the 8-step cycle.
    uint8_t eg_increment[64][8];
    // Per rate and position: the steps from that position on up to the first that adds
    // something (0 when it does itself), 8 when none does.
    uint8_t eg_steps_to_increment[64][8];
    // Vibrato: the F-number offset, in 1/1024 of an F-number unit, per unit of the
    // F-number's top seven bits and per level of the LFO staircase, by sensitivity 0..7.
    uint8_t pm_depth[8];

    static const FmTables& get();
};

// One operator's output: phase in 1/1024 turns (10 bits used), attenuation in 1/256 of
// 6 dB (the envelope's 10-bit value shifted left by 2). The result is a signed 14-bit sample.
inline int32_t operator_output(const FmTables& t, uint32_t phase, uint32_t attenuation) {
    return t.output[t.phase_attenuation[phase & 0x3ff] + attenuation];
}

}  // namespace opna
