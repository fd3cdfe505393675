#include "opna/fm_envelope.h"

#include <algorithm>

namespace opna {
namespace {

// Effective envelope rate 0..63 from a register rate (in units of 2) and the key scaling.
uint32_t effective_rate(uint32_t register_rate, const fm_operator& op) {
    if (register_rate == 0) return 0;
    uint32_t rate = register_rate * 2 + (op.key_code >> (3 - op.key_scale));
    return std::min<uint32_t>(rate, 63);
}

uint32_t sustain_attenuation(uint32_t level) {
    return level == 15 ? 0x3e0 : level << 5;
}

}  // namespace

void key_on_operator(fm_operator& op) {
    if (op.keyed) return;
    op.keyed = true;
    op.phase = 0;
    op.state = eg_state::attack;
    op.ssg_inverted = (op.ssg_eg & 0xc) == 0xc;
    op.ssg_held = false;
    if (effective_rate(op.attack_rate, op) >= 62) {
        op.attenuation = 0;
        op.state = eg_state::decay;
    }
}

void key_off_operator(fm_operator& op) {
    if (!op.keyed) return;
    op.keyed = false;
    // An inverted SSG-type envelope releases from the level it was showing.
    if (op.ssg_inverted) op.attenuation = (0x200 - op.attenuation) & 0x3ff;
    op.ssg_inverted = false;
    op.state = eg_state::release;
}

void clock_envelope(fm_operator& op, uint32_t eg_counter, const fm_tables& tables) {
    bool ssg = (op.ssg_eg & 8) != 0;
    if (ssg && op.state != eg_state::release && op.state != eg_state::attack &&
        op.attenuation >= 0x200) {
        // End of one SSG-type envelope cycle: hold, or start again (possibly mirrored).
        if (op.ssg_eg & 1) {
            if (!op.ssg_held && (op.ssg_eg & 2)) op.ssg_inverted = !op.ssg_inverted;
            op.ssg_held = true;
            op.attenuation = 0x200;
            return;
        }
        if (op.ssg_eg & 2) op.ssg_inverted = !op.ssg_inverted;
        op.state = eg_state::attack;
        if (!(op.ssg_eg & 2)) op.phase = 0;
        if (effective_rate(op.attack_rate, op) >= 62) {
            op.attenuation = 0;
            op.state = eg_state::decay;
        }
        return;
    }

    // The decay ends at the sustain level, checked before any further step.
    if (op.state == eg_state::decay && op.attenuation >= sustain_attenuation(op.sustain_level))
        op.state = eg_state::sustain;

    uint32_t register_rate = 0;
    switch (op.state) {
        case eg_state::attack:
            register_rate = op.attack_rate;
            break;
        case eg_state::decay:
            register_rate = op.decay_rate;
            break;
        case eg_state::sustain:
            register_rate = op.sustain_rate;
            break;
        case eg_state::release:
            register_rate = op.release_rate * 2 + 1;
            break;
    }
    uint32_t rate = effective_rate(register_rate, op);
    uint32_t shift = rate < 48 ? 11 - (rate >> 2) : 0;
    if (eg_counter & ((1u << shift) - 1)) return;
    uint32_t increment = tables.eg_increment[rate][(eg_counter >> shift) & 7];

    if (op.state == eg_state::attack) {
        if (rate >= 62) {
            op.attenuation = 0;
        } else if (increment) {
            int32_t att = op.attenuation;
            att += (~att * static_cast<int32_t>(increment)) >> 4;
            op.attenuation = static_cast<uint16_t>(std::max(att, 0));
        }
        if (op.attenuation == 0) op.state = eg_state::decay;
        return;
    }

    if (ssg) increment *= 4;
    uint32_t att = op.attenuation + increment;
    op.attenuation = static_cast<uint16_t>(std::min<uint32_t>(att, 0x3ff));
    if (op.state == eg_state::decay && op.attenuation >= sustain_attenuation(op.sustain_level))
        op.state = eg_state::sustain;
}

uint32_t envelope_attenuation(const fm_operator& op, uint32_t am) {
    uint32_t env = op.attenuation;
    if ((op.ssg_eg & 8) && op.state != eg_state::release) {
        if (op.ssg_inverted)
            env = (0x200 - env) & 0x3ff;
        else if (op.ssg_held)
            env = 0x3ff;
    }
    env += static_cast<uint32_t>(op.total_level) << 3;
    if (op.am_enable) env += am;
    return std::min<uint32_t>(env, 0x3ff) << 2;
}

}  // namespace opna
