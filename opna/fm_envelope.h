// The envelope generator of one FM operator: key on/off, the attack / decay / sustain /
// release phases in the chip's 10-bit attenuation, and SSG-type envelopes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "opna/fm_operator.h"
#include "opna/fm_tables.h"

namespace opna {

void key_on_operator(FmOperator& op);
void key_off_operator(FmOperator& op);

// The rare part of check_ssg_envelope(): an SSG-type envelope at or past its cycle's end.
void end_ssg_envelope_cycle(FmOperator& op);

// Whether the SSG-type envelope's end-of-cycle check changes the operator at its next
// sample (see check_ssg_envelope()).
inline bool ssg_check_acts(const FmOperator& op) {
    if (!(op.ssg_eg & 8) || op.attenuation < 0x200) return false;
    if (op.state == EgState::Release) return op.attenuation != 0x3ff;
    if (op.ssg_eg & 1)
        return op.state != EgState::Attack && !(op.ssg_held && op.attenuation == 0x200);
    return true;
}

// A repeating SSG-type envelope without the mirror whose attack is still at or past the
// cycle's end: its check acts on every sample and only starts the phase over, so until
// the attack moves on the operator's phase is one step from 0 at every sample.
inline bool ssg_restarts_phase(const FmOperator& op) {
    return (op.ssg_eg & 0xb) == 8 && op.state == EgState::Attack && op.attenuation >= 0x200;
}

// The SSG-type envelope's end-of-cycle check. It runs every FM sample, before and apart
// from the envelope clock. Returns true when it changed the operator.
inline bool check_ssg_envelope(FmOperator& op) {
    if (!ssg_check_acts(op)) return false;
    end_ssg_envelope_cycle(op);
    return true;
}

// Recomputes op.eg_rate after a change of a rate register, the key scaling or the key code.
void update_envelope_rates(FmOperator& op);

inline uint32_t sustain_attenuation(uint32_t level) {
    return level == 15 ? 0x3e0 : level << 5;
}

// The envelope counter bits that must be 0 for a step at each effective rate: below rate
// 48 a step happens every 2^(11 - rate/4) envelope clocks, from there on at every one.
inline constexpr uint32_t envelope_step_mask(uint32_t rate) {
    return rate < 48 ? (1u << (11 - (rate >> 2))) - 1 : 0;
}

// Returned by clocks_to_envelope_change() for an envelope no clock changes; far enough
// ahead to compare envelope counters safely.
constexpr uint32_t kNoEnvelopeChange = 0x7fffffff;

// The envelope clocks from the one that saw `eg_counter` to the next one whose step can
// change the operator, leaving aside the end of a decay at the sustain level (checked
// before any step) and the SSG-type envelope's end-of-cycle check (not a clock's work).
// A step that adds nothing changes nothing, and outside the attack an envelope as quiet
// as its phase takes it (silent, or an SSG-type envelope at its cycle's end) stays so.
inline uint32_t clocks_to_envelope_change(const FmOperator& op, uint32_t eg_counter,
                                          const FmTables& tables) {
    const bool attack = op.state == EgState::Attack;
    if (!attack && op.attenuation >= ((op.ssg_eg & 8) ? 0x200 : 0x3ff)) return kNoEnvelopeChange;
    const uint32_t rate = op.eg_rate[static_cast<int>(op.state)];
    // From rate 48 on every clock is a step, and every step adds something.
    if (rate >= 48) return 1;
    const uint32_t shift = 11 - (rate >> 2);
    const uint32_t next_step = (eg_counter >> shift) + 1;  // counted in steps of the rate
    // An attack at 0 turns into the decay at its next step, whatever the step adds.
    const uint32_t idle =
        attack && op.attenuation == 0 ? 0 : tables.eg_steps_to_increment[rate][next_step & 7];
    return idle < 8 ? ((next_step + idle) << shift) - eg_counter : kNoEnvelopeChange;
}

// The step of clock_envelope() at a rate whose turn it is.
void step_envelope(FmOperator& op, uint32_t rate, uint32_t eg_counter, const FmTables& tables);

// One envelope clock (every 3 FM samples); eg_counter is the chip's global envelope counter.
// Returns false when the clock left the operator as it was.
inline bool clock_envelope(FmOperator& op, uint32_t eg_counter, const FmTables& tables) {
    bool changed = false;
    // The decay ends at the sustain level, checked before any further step.
    if (op.state == EgState::Decay && op.attenuation >= sustain_attenuation(op.sustain_level)) {
        op.state = EgState::Sustain;
        changed = true;
    }
    const uint32_t rate = op.eg_rate[static_cast<int>(op.state)];
    if (eg_counter & envelope_step_mask(rate)) return changed;
    step_envelope(op, rate, eg_counter, tables);
    return true;
}

// The operator's total attenuation for this sample (envelope, total level and tremolo
// `am`), in 1/256 of 6 dB as operator_output() takes it.
inline uint32_t envelope_attenuation(const FmOperator& op, uint32_t am) {
    uint32_t env = op.attenuation;
    if ((op.ssg_eg & 8) && op.state != EgState::Release) {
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
