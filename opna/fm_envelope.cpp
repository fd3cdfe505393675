#include "opna/fm_envelope.h"

#include <algorithm>

namespace opna {
namespace {

// Effective envelope rate 0..63 from a register rate (in units of 2) and the key scaling.
uint32_t effective_rate(uint32_t register_rate, const FmOperator& op) {
    if (register_rate == 0) return 0;
    uint32_t rate = register_rate * 2 + (op.key_code >> (3 - op.key_scale));
    return std::min<uint32_t>(rate, 63);
}

constexpr uint16_t kSsgCycleEnd = 0x200;
constexpr uint16_t kSilent = 0x3ff;

bool instant_attack(const FmOperator& op) {
    return op.eg_rate[static_cast<int>(EgState::Attack)] >= 62;
}

void start_attack(FmOperator& op) {
    op.state = EgState::Attack;
    if (instant_attack(op)) {
        op.attenuation = 0;
        op.state = EgState::Decay;
    }
}

}  // namespace

void key_on_operator(FmOperator& op) {
    if (op.keyed) return;
    op.keyed = true;
    op.phase = 0;
    op.ssg_inverted = (op.ssg_eg & 0xc) == 0xc;
    op.ssg_held = false;
    start_attack(op);
}

void key_off_operator(FmOperator& op) {
    if (!op.keyed) return;
    op.keyed = false;
    // An inverted SSG-type envelope releases from the level it was showing.
    if (op.ssg_inverted) op.attenuation = (kSsgCycleEnd - op.attenuation) & kSilent;
    op.ssg_inverted = false;
    op.state = EgState::Release;
}

void end_ssg_envelope_cycle(FmOperator& op) {
    if (op.state == EgState::Release) {
        // Released past the cycle's end: nothing more to hear.
        op.attenuation = kSilent;
        return;
    }
    bool alternate = (op.ssg_eg & 2) != 0;
    if (op.ssg_eg & 1) {
        // Hold at the end of the first cycle, mirrored once in the alternating form. An
        // attack in progress is not a cycle's end.
        if (op.state == EgState::Attack) return;
        if (!op.ssg_held && alternate) op.ssg_inverted = !op.ssg_inverted;
        op.ssg_held = true;
        op.attenuation = kSsgCycleEnd;
        return;
    }
    // Start the cycle again. While a slow attack is still this quiet the check keeps
    // firing: the mirror flips, or the phase restarts, on every sample.
    if (alternate)
        op.ssg_inverted = !op.ssg_inverted;
    else
        op.phase = 0;
    if (op.state != EgState::Attack) start_attack(op);
}

void update_envelope_rates(FmOperator& op) {
    op.eg_rate[static_cast<int>(EgState::Attack)] =
        static_cast<uint8_t>(effective_rate(op.attack_rate, op));
    op.eg_rate[static_cast<int>(EgState::Decay)] =
        static_cast<uint8_t>(effective_rate(op.decay_rate, op));
    op.eg_rate[static_cast<int>(EgState::Sustain)] =
        static_cast<uint8_t>(effective_rate(op.sustain_rate, op));
    op.eg_rate[static_cast<int>(EgState::Release)] =
        static_cast<uint8_t>(effective_rate(op.release_rate * 2u + 1, op));
}

void step_envelope(FmOperator& op, uint32_t rate, uint32_t eg_counter, const FmTables& tables) {
    const uint32_t shift = rate < 48 ? 11 - (rate >> 2) : 0;
    uint32_t increment = tables.eg_increment[rate][(eg_counter >> shift) & 7];

    if (op.state == EgState::Attack) {
        if (rate >= 62) {
            op.attenuation = 0;
        } else if (increment) {
            int32_t att = op.attenuation;
            att += (~att * static_cast<int32_t>(increment)) >> 4;
            op.attenuation = static_cast<uint16_t>(std::max(att, 0));
        }
        if (op.attenuation == 0) op.state = EgState::Decay;
        return;
    }

    if (op.ssg_eg & 8) {
        // An SSG-type envelope moves four times as fast and stops growing at the cycle's
        // end, where the end-of-cycle check takes over.
        if (op.attenuation >= kSsgCycleEnd) return;
        increment *= 4;
    }
    uint32_t att = op.attenuation + increment;
    op.attenuation = static_cast<uint16_t>(std::min<uint32_t>(att, kSilent));
    if (op.state == EgState::Decay && op.attenuation >= sustain_attenuation(op.sustain_level))
        op.state = EgState::Sustain;
}

}  // namespace opna
