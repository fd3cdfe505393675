// One FM operator: its register fields and its running phase and envelope state.
#pragma once

#include <cstdint>

namespace opna {

enum class EgState : uint8_t { Attack, Decay, Sustain, Release };

struct FmOperator {
    // Register fields.
    uint8_t detune = 0;  // 3 bits: bit 2 is the sign
    uint8_t multiple = 0;
    uint8_t total_level = 0;  // 7 bits, 0.75 dB steps
    uint8_t key_scale = 0;
    uint8_t attack_rate = 0;
    bool am_enable = false;
    uint8_t decay_rate = 0;
    uint8_t sustain_rate = 0;
    uint8_t sustain_level = 0;
    uint8_t release_rate = 0;
    uint8_t ssg_eg =
        0;  // SSG-type envelope: bit 3 enable, bit 2 attack, bit 1 alternate, bit 0 hold

    // Running state.
    uint32_t phase = 0;       // 20-bit phase counter
    uint32_t phase_step = 0;  // increment per sample without vibrato
    uint8_t key_code = 0;
    EgState state = EgState::Release;
    uint16_t attenuation = 0x3ff;  // envelope attenuation, 10 bits of 0.09375 dB
    bool keyed = false;
    bool ssg_inverted = false;
    bool ssg_held = false;
    // Effective envelope rate (0..63) in each EgState, from the rate registers and the
    // key scaling of key_code; refreshed by update_envelope_rates() when either changes.
    uint8_t eg_rate[4] = {0, 0, 0, 2};
};

}  // namespace opna
