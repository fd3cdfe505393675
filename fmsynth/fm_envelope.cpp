/*
 * Moves an operator's level sample by sample through attack, decay, sustain and release. configure
 * picks the rates and levels for a note, and compute_steps turns them into the per-sample steps
 * that step() in the header uses up. configure leaves all steps at 0, so compute_steps has to
 * follow before a sample is made. run_ahead predicts how long the present state will last without
 * changing anything, and has to agree exactly with step(). key_off, cut and the pedal setters
 * change the course in between.
 */
#include "fmsynth/fm_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fmsynth {
namespace {

// A per-sample step from a per-second speed; kept in the non-negative 32-bit range
// whatever sample rate the caller gives.
int32_t to_step(double value) {
    // The negated test sends NaN to 0 as well, along with zero and negative speeds.
    if (!(value > 0)) return 0;
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(std::min(value, kMax)));
}

uint32_t max_u(int32_t a, int32_t b) {
    return std::max(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

}  // namespace

void FmEnvelope::configure(const FmOperatorParams& params, int32_t note) {
    const FmTables& t = fm_tables();
    int32_t ks = t.keyscale[params.ks][note];
    attack_rate = std::min(ks + 2 * params.ar, 63);
    decay_rate = std::min(ks + 2 * params.dr, 63);
    sustain_rate = std::min(ks + 2 * params.sr, 63);
    // With ks 0, an rr of 15 gives 62 and an rr of 0 still gives 2.
    release_rate = std::min(ks + 4 * params.rr + 2, 63);
    total_level = params.tl;
    peak = t.tl[params.tl];
    sustain_level = t.sl[params.sl][params.tl];
    state = EnvelopeState::Attack;
    level = 0;
    attack_step = decay_step = sustain_step = release_step = fast_step = 0;
    decay_floor = released_decay_step = released_decay_floor = 0;
    sample_rate = 1.0;
    damper_amount = 0.0;
    freeze_amount = 0.0;
}

void FmEnvelope::compute_steps() {
    const FmTables& t = fm_tables();
    const double rate = sample_rate;
    // At least 1, so that the linear rise reaches the peak and the attack can end.
    attack_step = to_step(std::max(1.0, t.attack_rate[attack_rate][total_level] / rate));
    double d = t.decay_rate[decay_rate][total_level] / rate;
    double s = t.decay_rate[sustain_rate][total_level] / rate;
    double r = std::max(1.0, t.decay_rate[release_rate][total_level] / rate);
    // An amount of 1 makes the release as slow as the sustain. This comes before the freeze scales
    // s; otherwise the freeze would act twice on the sustain part of r.
    if (damper_amount > 0) r = (1 - damper_amount) * r + damper_amount * s;
    if (freeze_amount > 0) {
        // An amount of 1 brings these three steps to 0 and the level stands still. The attack and
        // the fast release are not slowed.
        d *= 1 - freeze_amount;
        s *= 1 - freeze_amount;
        r *= 1 - freeze_amount;
    }
    decay_step = to_step(d);
    sustain_step = to_step(s);
    release_step = to_step(r);
    fast_step = to_step(t.decay_rate[63][0] / rate);
    // The floor is at least the step itself, so step() can subtract without wrapping below 0. With
    // a sustain level of 0 and a step of 500, a level of 400 goes straight to the sustain level.
    decay_floor = static_cast<int32_t>(max_u(sustain_level, decay_step));
    released_decay_step = static_cast<int32_t>(max_u(decay_step, release_step));
    released_decay_floor = static_cast<int32_t>(max_u(decay_floor, released_decay_step));
}

namespace {

// Samples while a level falling by `fall` from `level` stays above `floor` before each step.
uint32_t samples_above(uint32_t level, uint32_t floor, uint32_t fall, uint32_t limit) {
    if (level <= floor) return 0;
    if (fall == 0) return limit;
    // Rounded up, because the test comes before the step: level 100, floor 40 and fall 25 step
    // from 100, 75 and 50, so (60 + 24) / 25 = 3.
    return static_cast<uint32_t>(
        std::min<uint64_t>(limit, (uint64_t{level} - floor + fall - 1) / fall));
}

// Samples while a level falling by `fall` from `level` lands at or above `bound` after each
// step (bound > 0; the amplitude table is read at the new level).
uint32_t samples_landing_above(uint32_t level, uint32_t bound, uint32_t fall, uint32_t limit) {
    if (fall == 0) return level > 0 && level >= bound ? limit : 0;
    if (level < bound) return 0;
    // Rounded down, because the test comes after the step: level 100, bound 40 and fall 25 land on
    // 75 and 50, so 60 / 25 = 2.
    return static_cast<uint32_t>(std::min<uint64_t>(limit, (level - bound) / fall));
}

}  // namespace

FmEnvelope::Run FmEnvelope::run_ahead(const FmTables& t, uint32_t limit) const {
    switch (state) {
        case EnvelopeState::Attack:
        case EnvelopeState::AttackReleased: {
            const uint32_t step = u(attack_step);
            uint32_t n = 0;
            if (level < u(peak)) {
                // The last rise may pass the peak: from 0 to a peak of 1000 in steps of 300 takes
                // 4 samples and ends at 1200. The sample after that switches to the decay, so a
                // level at or past the peak gives 0.
                n = step == 0 ? limit
                              : static_cast<uint32_t>(std::min<uint64_t>(
                                    limit, (uint64_t{u(peak)} - level + step - 1) / step));
            }
            return {n, true, false, 0};
        }
        case EnvelopeState::Decay:
            return {samples_above(level, u(decay_floor), u(decay_step), limit), false, false,
                    u(decay_step)};
        case EnvelopeState::DecayReleased:
            return {samples_above(level, u(released_decay_floor), u(released_decay_step), limit),
                    false, false, u(released_decay_step)};
        case EnvelopeState::Sustain:
            return {samples_landing_above(level, t.level_above_1, u(sustain_step), limit), false,
                    false, u(sustain_step)};
        case EnvelopeState::Release:
            return {samples_landing_above(level, t.level_above_1024, u(release_step), limit), false,
                    false, u(release_step)};
        case EnvelopeState::FastRelease:
            return {samples_landing_above(level, t.level_above_1, u(fast_step), limit), false,
                    false, u(fast_step)};
        case EnvelopeState::Finished:
            break;
    }
    return {limit, false, true, 0};
}

void FmEnvelope::key_off() {
    switch (state) {
        case EnvelopeState::Attack:
            state = EnvelopeState::AttackReleased;
            break;
        case EnvelopeState::Decay:
            state = EnvelopeState::DecayReleased;
            break;
        case EnvelopeState::Sustain:
            state = EnvelopeState::Release;
            break;
        default:
            break;
    }
}

void FmEnvelope::cut() {
    bool attacking = state == EnvelopeState::Attack || state == EnvelopeState::AttackReleased;
    // An attack level is linear, while the fast release falls in the log domain. A level of 0
    // needs no conversion: the next step finishes it.
    if (attacking && level != 0) {
        // The last attack step may overshoot full scale; the log level must stay within
        // the amplitude table.
        level = std::min(amplitude_to_level(std::min<uint32_t>(level, 32767)), kFullLevel);
    }
    state = EnvelopeState::FastRelease;
}

void FmEnvelope::set_damper_amount(double amount) {
    // Relies on the order of the enum: the states up to Sustain include the two released ones that
    // have not reached the sustain level yet. Past them the level is in the log domain, so it can
    // be compared with sustain_level.
    bool holding = static_cast<int32_t>(state) <= static_cast<int32_t>(EnvelopeState::Sustain);
    if (damper_amount > amount || holding || level >= static_cast<uint32_t>(sustain_level)) {
        damper_amount = amount;
        compute_steps();
    }
}

void FmEnvelope::set_freeze_amount(double amount) {
    bool holding = static_cast<int32_t>(state) <= static_cast<int32_t>(EnvelopeState::Sustain);
    if (freeze_amount > amount || holding || level >= static_cast<uint32_t>(sustain_level)) {
        freeze_amount = amount;
        compute_steps();
    }
}

}  // namespace fmsynth
