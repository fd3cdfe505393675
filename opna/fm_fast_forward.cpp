// Fast-forward of the FM section: the state a run of FM samples leaves (phases, envelopes,
// the LFO, the envelope counter and operator 1's feedback history) without their output.
// Each operator moves on in whole stretches between the samples at which its envelope can
// change. Only operator 1 of a channel with feedback is computed sample by sample, because
// its last two outputs are part of what comes next, and each of them depends on the two
// before it.
#include <algorithm>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "opna/fm_engine.h"
#include "opna/fm_envelope.h"
#include "opna/fm_lfo.h"

namespace opna {
namespace {

uint32_t envelope_rate(const FmOperator& op) {
    return op.eg_rate[static_cast<int>(op.state)];
}

constexpr uint32_t kChunk = 1024;  // samples moved on at a time
// Entries a trace may be written past a stretch's end: whole vectors are stored.
constexpr uint32_t kTraceSpill = 7;
constexpr uint32_t kNever = ~0u;
constexpr uint32_t kPhaseMask = 0xfffff;
constexpr uint16_t kSsgCycleEnd = 0x200;
constexpr uint16_t kSilent = 0x3ff;
// From this attenuation (in 1/256 of 6 dB) on, an operator's output is 0 at every phase.
constexpr uint32_t kInaudibleAttenuation = 13 << 8;

// p itself, but hidden from the compiler, which would otherwise fold the sum that made it
// back into the address of a look-up that waits on something else.
template <class T>
T* as_computed(T* p) {
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
}

// The envelope clocks of a chunk: clock j falls on sample first + 3j and sees the
// envelope counter at counter + j.
struct EnvelopeClocks {
    uint32_t first;
    uint32_t counter;

    bool at(uint32_t i) const { return i >= first && (i - first) % 3 == 0; }
    uint32_t counter_at(uint32_t i) const { return counter + (i - first) / 3; }
    // Index of the first clock on or after sample i.
    uint32_t index_from(uint32_t i) const { return i <= first ? 0 : (i - first + 2) / 3; }
    uint32_t sample_of(uint32_t j) const { return first + 3 * j; }
};

// Operator 1 of a channel with feedback, sample by sample: its phase in 1/1024 turns and
// its attenuation before the tremolo, as channel_output() takes them.
struct Trace {
    uint16_t* phase;
    uint16_t* attenuation;
};

// The trace's phases of n samples from `phase` on at a fixed step: bits 10..19 of the
// phase after each sample. They only need the running sum's low 20 bits, so it may wrap.
// Like trace_attenuation(), it may write up to kTraceSpill entries past the last: the
// trace is filled in order, so the next stretch writes them again.
void trace_phases(uint16_t* out, uint32_t phase, uint32_t step, uint32_t n) {
#if defined(__SSE2__)
    // Eight samples at a time, from two vectors of four running phases.
    const __m128i mask = _mm_set1_epi32(0x3ff);
    const __m128i eight_steps = _mm_set1_epi32(static_cast<int32_t>(step * 8));
    __m128i low = _mm_setr_epi32(
        static_cast<int32_t>(phase + step), static_cast<int32_t>(phase + 2 * step),
        static_cast<int32_t>(phase + 3 * step), static_cast<int32_t>(phase + 4 * step));
    __m128i high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<int32_t>(step * 4)));
    for (uint32_t k = 0; k < n; k += 8) {
        // At most 0x3ff in each lane: the signed packing keeps them as they are.
        const __m128i a = _mm_and_si128(_mm_srli_epi32(low, 10), mask);
        const __m128i b = _mm_and_si128(_mm_srli_epi32(high, 10), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
        low = _mm_add_epi32(low, eight_steps);
        high = _mm_add_epi32(high, eight_steps);
    }
#else
    for (uint32_t k = 0; k < n; ++k) {
        phase += step;
        out[k] = static_cast<uint16_t>((phase >> 10) & 0x3ff);
    }
#endif
}

// The trace's attenuations of samples from..to-1, all the same (and perhaps some after).
void trace_attenuation(const Trace& trace, uint32_t from, uint32_t to, uint16_t attenuation) {
    uint16_t* out = trace.attenuation;
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi16(static_cast<int16_t>(attenuation));
    for (uint32_t i = from; i < to; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
#else
    for (uint32_t i = from; i < to; ++i) out[i] = attenuation;
#endif
}

// Adds the tremolo `am` to the trace's attenuations of samples from..to-1, as
// envelope_attenuation() adds it.
void add_to_attenuation(uint16_t* attenuation, uint32_t from, uint32_t to, uint32_t am) {
    uint32_t i = from;
#if defined(__SSE2__)
    // Every value stays below 0x7fff, so signed 16-bit lanes hold them.
    const __m128i tremolo = _mm_set1_epi16(static_cast<int16_t>(am));
    const __m128i silent = _mm_set1_epi16(static_cast<int16_t>(kSilent));
    for (; i + 8 <= to; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(attenuation + i);
        const __m128i env = _mm_add_epi16(_mm_srli_epi16(_mm_loadu_si128(at), 2), tremolo);
        _mm_storeu_si128(at, _mm_slli_epi16(_mm_min_epi16(env, silent), 2));
    }
#endif
    for (; i < to; ++i) {
        const uint32_t env = (attenuation[i] >> 2) + am;
        attenuation[i] = static_cast<uint16_t>(std::min<uint32_t>(env, kSilent) << 2);
    }
}

void record(const FmOperator& op, uint32_t i, const Trace* trace) {
    if (!trace) return;
    trace->phase[i] = static_cast<uint16_t>(op.phase >> 10);
    trace->attenuation[i] = static_cast<uint16_t>(envelope_attenuation(op, 0));
}

// The first sample from i on at which an envelope clock can change the operator, or
// kNever: where the decay ends, or the next step of the current phase's rate.
uint32_t next_envelope_change(const FmOperator& op, uint32_t i, const EnvelopeClocks& clocks) {
    uint32_t j = clocks.index_from(i);
    if (op.state == EgState::Decay && op.attenuation >= sustain_attenuation(op.sustain_level))
        return clocks.sample_of(j);
    const uint32_t rate = envelope_rate(op);
    if (op.state == EgState::Attack) {
        // Without steps an attack only ends when it is at 0 already.
        if (rate == 0 && op.attenuation != 0) return kNever;
    } else {
        if (rate == 0) return kNever;
        // Already as quiet as the phase takes it.
        const uint16_t top = (op.ssg_eg & 8) ? kSsgCycleEnd : kSilent;
        if (op.attenuation >= top) return kNever;
    }
    j += (0u - (clocks.counter + j)) & envelope_step_mask(rate);
    return clocks.sample_of(j);
}

// One sample as clock() runs it for this operator, key state and frequency already taken.
void step_exactly(FmOperator& op, uint32_t i, const EnvelopeClocks& clocks, const FmTables& t) {
    check_ssg_envelope(op);
    if (clocks.at(i)) clock_envelope(op, clocks.counter_at(i), t);
    op.phase = (op.phase + op.phase_step) & kPhaseMask;
}

// Samples from..to-1, in which only the phase moves.
void glide(FmOperator& op, uint32_t from, uint32_t to, const Trace* trace) {
    if (!trace) {
        op.phase = (op.phase + op.phase_step * (to - from)) & kPhaseMask;
        return;
    }
    trace_phases(trace->phase + from, op.phase, op.phase_step, to - from);
    trace_attenuation(*trace, from, to, static_cast<uint16_t>(envelope_attenuation(op, 0)));
    op.phase = (op.phase + op.phase_step * (to - from)) & kPhaseMask;
}

// A repeating SSG-type envelope whose attack is still past the cycle's end starts its
// cycle again at every sample: the mirror flips, or the phase starts over. Samples
// from..to-1, none of which steps the envelope.
void restart_while_quiet(FmOperator& op, uint32_t from, uint32_t to, const Trace* trace) {
    const bool alternate = (op.ssg_eg & 2) != 0;
    if (!trace) {
        const uint32_t n = to - from;
        if (n == 0) return;
        if (!alternate) {
            op.phase = op.phase_step & kPhaseMask;
            return;
        }
        if (n & 1) op.ssg_inverted = !op.ssg_inverted;
        op.phase = (op.phase + op.phase_step * n) & kPhaseMask;
        return;
    }
    for (uint32_t i = from; i < to; ++i) {
        if (alternate) {
            op.ssg_inverted = !op.ssg_inverted;
        } else {
            op.phase = 0;
        }
        op.phase = (op.phase + op.phase_step) & kPhaseMask;
        record(op, i, trace);
    }
}

// The rate's increments over any eight steps in a row.
uint32_t eight_steps(uint32_t rate, const FmTables& t) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 8; ++k) sum += t.eg_increment[rate][k];
    return sum;
}

// The attack's steps at envelope clocks j..end-1, as clock_envelope() takes them, until
// the attack reaches 0 (and the decay begins) or, with `until_audible`, until a step
// takes it below the SSG-type cycle's end. Returns the clock after the last step taken,
// or `end`.
uint32_t attack_steps(FmOperator& op, uint32_t j, uint32_t end, const EnvelopeClocks& clocks,
                      const FmTables& t, bool until_audible) {
    const uint32_t rate = envelope_rate(op);
    if (rate == 0 && op.attenuation != 0) return end;
    const uint32_t mask = envelope_step_mask(rate);
    const uint32_t shift = rate < 48 ? 11 - (rate >> 2) : 0;
    const uint8_t* steps = t.eg_increment[rate];
    int32_t attenuation = op.attenuation;
    for (;;) {
        j += (0u - (clocks.counter + j)) & mask;
        if (j >= end) {
            op.attenuation = static_cast<uint16_t>(attenuation);
            return end;
        }
        if (rate >= 62) {
            attenuation = 0;
        } else {
            const int32_t step = steps[((clocks.counter + j) >> shift) & 7];
            attenuation = std::max(attenuation + ((~attenuation * step) >> 4), 0);
        }
        ++j;
        if (attenuation == 0 || (until_audible && attenuation < kSsgCycleEnd)) break;
    }
    op.attenuation = static_cast<uint16_t>(attenuation);
    if (attenuation == 0) op.state = EgState::Decay;
    return j;
}

// Samples from..to-1 of an untraced operator in its attack, with an SSG-type envelope.
// While the attack is still at or past the cycle's end, a repeating envelope starts its
// cycle again at every sample; once below, only the phase moves besides the steps.
// Returns the sample after the last one taken: the one whose step ended the attack or
// took it below the cycle's end, or `to`.
uint32_t advance_ssg_attack(FmOperator& op, uint32_t from, uint32_t to,
                            const EnvelopeClocks& clocks, const FmTables& t) {
    const bool quiet = ssg_check_acts(op);
    const uint32_t next_clock =
        attack_steps(op, clocks.index_from(from), clocks.index_from(to), clocks, t, quiet);
    const bool ended =
        op.state != EgState::Attack || (quiet && op.attenuation < kSsgCycleEnd);
    const uint32_t until = ended ? clocks.sample_of(next_clock - 1) + 1 : to;
    if (quiet)
        restart_while_quiet(op, from, until, nullptr);
    else
        glide(op, from, until, nullptr);
    return until;
}

// Outside the attack, an SSG-type envelope below the cycle's end climbs by four times its
// rate's steps at envelope clocks j..end-1, as clock_envelope() takes them: a decay that
// reaches the sustain level goes on at the sustain rate. Any eight steps in a row add
// the rate's whole cycle, so the whole cycles that stay below where the phase stops are
// added at once. Returns the clock after the step that took the attenuation to the
// cycle's end, where the end-of-cycle check acts at the next sample, or `end`.
uint32_t ssg_climb_steps(FmOperator& op, uint32_t j, uint32_t end, const EnvelopeClocks& clocks,
                         const FmTables& t) {
    if (j >= end) return end;
    const uint32_t sustain = sustain_attenuation(op.sustain_level);
    if (op.state == EgState::Decay && op.attenuation >= sustain) op.state = EgState::Sustain;
    uint32_t attenuation = op.attenuation;
    while (attenuation < kSsgCycleEnd) {
        const uint32_t rate = envelope_rate(op);
        if (rate == 0) break;
        const uint32_t mask = envelope_step_mask(rate);
        const uint32_t shift = rate < 48 ? 11 - (rate >> 2) : 0;
        const uint8_t* steps = t.eg_increment[rate];
        const uint32_t stop =
            op.state == EgState::Decay ? std::min<uint32_t>(kSsgCycleEnd, sustain) : kSsgCycleEnd;
        j += (0u - (clocks.counter + j)) & mask;
        const uint32_t cycle = 8 * (mask + 1);
        if (j < end && (end - j) >= cycle) {
            const uint32_t climb = 4 * eight_steps(rate, t);
            const uint32_t cycles = std::min((end - j) / cycle, (stop - 1 - attenuation) / climb);
            attenuation += cycles * climb;
            j += cycles * cycle;
        }
        for (;;) {
            if (j >= end) {
                op.attenuation = static_cast<uint16_t>(attenuation);
                return end;
            }
            attenuation += 4u * steps[((clocks.counter + j) >> shift) & 7];
            attenuation = std::min<uint32_t>(attenuation, kSilent);
            ++j;
            if (attenuation >= stop) break;
            j += (0u - (clocks.counter + j)) & mask;
        }
        op.attenuation = static_cast<uint16_t>(attenuation);
        if (op.state == EgState::Decay && attenuation >= sustain) op.state = EgState::Sustain;
        if (attenuation >= kSsgCycleEnd) return j;
    }
    return end;
}

// Samples from..to-1 of an untraced operator with an SSG-type envelope outside the
// attack, whose end-of-cycle check does not act at the first of them. Returns the sample
// after the one whose step took it to the cycle's end, or `to`.
uint32_t advance_ssg_climb(FmOperator& op, uint32_t from, uint32_t to,
                           const EnvelopeClocks& clocks, const FmTables& t) {
    const uint32_t end_clock = clocks.index_from(to);
    const uint32_t next_clock = ssg_climb_steps(op, clocks.index_from(from), end_clock, clocks, t);
    const uint32_t until = next_clock < end_clock || ssg_check_acts(op)
                               ? clocks.sample_of(next_clock - 1) + 1
                               : to;
    glide(op, from, until, nullptr);
    return until;
}

// Samples from..to-1 of an operator with an SSG-type envelope, whose end-of-cycle check
// can restart its phase.
void advance_ssg_operator(FmOperator& op, uint32_t from, uint32_t to, const EnvelopeClocks& clocks,
                          const FmTables& t, const Trace* trace) {
    for (uint32_t i = from; i < to;) {
        if (!trace && op.state == EgState::Attack) {
            i = advance_ssg_attack(op, i, to, clocks, t);
            continue;
        }
        if (!trace && !ssg_check_acts(op)) {
            i = advance_ssg_climb(op, i, to, clocks, t);
            continue;
        }
        uint32_t change = i;
        if (!ssg_check_acts(op)) {
            change = std::min(next_envelope_change(op, i, clocks), to);
            glide(op, i, change, trace);
        } else if (op.state == EgState::Attack) {
            change = std::min(next_envelope_change(op, i, clocks), to);
            restart_while_quiet(op, i, change, trace);
        }
        if (change < to) {
            step_exactly(op, change, clocks, t);
            record(op, change, trace);
        }
        i = change + 1;
    }
}

// What advance_plain_envelope() calls where no one follows the attenuation's changes.
struct Unfollowed {
    void operator()(uint32_t) const {}
};

// The envelope of an operator without an SSG-type envelope over the envelope clocks
// j..end-1 of the chunk; `changed(j)` follows every clock that changes the attenuation.
// Outside the attack the attenuation only climbs, by the steps of one rate until the
// decay reaches the sustain level or the envelope is silent.
template <class OnChange>
void advance_plain_envelope(FmOperator& op, uint32_t j, uint32_t end, const EnvelopeClocks& clocks,
                            const FmTables& t, OnChange&& changed) {
    while (j < end) {
        const uint32_t sustain = sustain_attenuation(op.sustain_level);
        if (op.state == EgState::Decay && op.attenuation >= sustain) op.state = EgState::Sustain;
        const uint32_t rate = envelope_rate(op);
        const bool attack = op.state == EgState::Attack;
        if (attack ? rate == 0 && op.attenuation != 0 : rate == 0 || op.attenuation >= kSilent)
            return;
        if constexpr (std::is_same_v<std::decay_t<OnChange>, Unfollowed>) {
            if (attack) {
                j = attack_steps(op, j, end, clocks, t, false);
                continue;
            }
        }
        const uint32_t mask = envelope_step_mask(rate);
        j += (0u - (clocks.counter + j)) & mask;
        if (j >= end) return;
        if (attack) {
            const uint16_t before = op.attenuation;
            step_envelope(op, rate, clocks.counter + j, t);
            if (op.attenuation != before) changed(j);
            ++j;
            continue;
        }
        const uint32_t shift = rate < 48 ? 11 - (rate >> 2) : 0;
        const uint8_t* steps = t.eg_increment[rate];
        const uint32_t stop = op.state == EgState::Decay ? sustain : kSilent;
        uint32_t attenuation = op.attenuation;
        if constexpr (std::is_same_v<std::decay_t<OnChange>, Unfollowed>) {
            // Any eight steps in a row add the rate's whole cycle: the whole cycles that
            // stay below the stop are added at once.
            const uint32_t cycle = 8 * (mask + 1);
            uint32_t cycles = (end - j) / cycle;
            if (cycles > 0) {
                const uint32_t sum = eight_steps(rate, t);
                cycles = std::min(cycles, (stop - 1 - attenuation) / sum);
                attenuation += cycles * sum;
                op.attenuation = static_cast<uint16_t>(attenuation);
                j += cycles * cycle;
                if (j >= end) break;
            }
        }
        for (;;) {
            const uint32_t step = steps[((clocks.counter + j) >> shift) & 7];
            if (step != 0) {
                attenuation = std::min<uint32_t>(attenuation + step, kSilent);
                op.attenuation = static_cast<uint16_t>(attenuation);
                changed(j);
            }
            ++j;
            if (attenuation >= stop) break;
            j += (0u - (clocks.counter + j)) & mask;
            if (j >= end) break;
        }
        if (op.state == EgState::Decay && attenuation >= stop) op.state = EgState::Sustain;
    }
}

// Samples from..to-1 of one operator at a fixed phase step. The phase and the envelope of
// an operator without an SSG-type envelope do not meet: here it moves only its phase (and
// traces it), and its envelope moves over the whole chunk afterwards.
void advance_operator(FmOperator& op, uint32_t from, uint32_t to, const EnvelopeClocks& clocks,
                      const FmTables& t, const Trace* trace) {
    if (op.ssg_eg & 8) {
        advance_ssg_operator(op, from, to, clocks, t, trace);
        return;
    }
    if (trace) trace_phases(trace->phase + from, op.phase, op.phase_step, to - from);
    op.phase = (op.phase + op.phase_step * (to - from)) & kPhaseMask;
}

// The envelope of an operator without an SSG-type envelope over the n samples of the
// chunk, its attenuation traced sample by sample.
void trace_plain_envelope(FmOperator& op, uint32_t n, const EnvelopeClocks& clocks,
                          const FmTables& t, const Trace& trace) {
    uint32_t filled = 0;
    auto attenuation = static_cast<uint16_t>(envelope_attenuation(op, 0));
    advance_plain_envelope(op, 0, clocks.index_from(n), clocks, t, [&](uint32_t j) {
        const uint32_t i = clocks.sample_of(j);
        trace_attenuation(trace, filled, i, attenuation);
        filled = i;
        attenuation = static_cast<uint16_t>(envelope_attenuation(op, 0));
    });
    trace_attenuation(trace, filled, n, attenuation);
}

// True when operator 1 is surely silent for the whole chunk: its output, and with it
// the feedback, is 0 at every sample. Outside the attack a plain envelope only falls.
bool stays_silent(const FmOperator& op) {
    const uint32_t level = static_cast<uint32_t>(op.total_level) << 3;
    const uint32_t inaudible = kInaudibleAttenuation >> 2;
    if (level >= inaudible) return true;
    return !(op.ssg_eg & 8) && op.state != EgState::Attack && op.attenuation + level >= inaudible;
}

}  // namespace

// One chunk of samples after the first of a fast-forward: every channel's key state and
// frequencies are taken, and no timer keys channel 3 inside it.
class FmFastForward {
  public:
    explicit FmFastForward(FmEngine& engine) : engine_(engine) {}

    void run(uint32_t n) {
        clocks_ = EnvelopeClocks{2 - engine_.eg_divider_, engine_.eg_counter_ + 1};
        plan_lfo(n);
        plan_vibrato();
        chains_ = 0;
        for (int c = 0; c < 6; ++c) advance_channel(c, n);
        run_feedback(n);
        finish_lfo(n);
        const uint32_t clocks = n > clocks_.first ? (n - 1 - clocks_.first) / 3 + 1 : 0;
        engine_.eg_counter_ += clocks;
        engine_.eg_divider_ = (engine_.eg_divider_ + n) % 3;
        for (FmChannel& ch : engine_.channels_) {
            ch.next_envelope_clock = engine_.next_envelope_clock(ch, engine_.eg_counter_);
        }
    }

  private:
    // The samples of the chunk at which the LFO steps.
    void plan_lfo(uint32_t n) {
        lfo_steps_ = 0;
        lfo_first_step_ = engine_.lfo_step_;
        if (!engine_.lfo_enable_) return;
        const uint32_t period = kLfoPeriod[engine_.lfo_rate_];
        const uint32_t counter = engine_.lfo_counter_;
        const uint32_t first = counter + 1 >= period ? 0 : period - 1 - counter;
        for (uint32_t i = first; i < n; i += period) lfo_at_[lfo_steps_++] = i;
    }

    // The LFO stretches of the chunk at which the vibrato level changes, the first always
    // among them: every channel with vibrato looks only at these.
    void plan_vibrato() {
        vibrato_changes_ = 0;
        int32_t level = 0;
        for (uint32_t k = 0; k <= lfo_steps_; ++k) {
            const int32_t next = lfo_pm_level(lfo_step(k));
            if (k > 0 && next == level) continue;
            vibrato_change_at_[vibrato_changes_++] = k;
            level = next;
        }
    }

    void finish_lfo(uint32_t n) {
        if (!engine_.lfo_enable_) return;
        if (lfo_steps_ == 0) {
            engine_.lfo_counter_ += n;
            return;
        }
        engine_.lfo_counter_ = n - 1 - lfo_at_[lfo_steps_ - 1];
        engine_.lfo_step_ = (lfo_first_step_ + lfo_steps_) & 127;
    }

    // LFO stretch k of the chunk: its first sample and its step.
    uint32_t lfo_start(uint32_t k) const { return k == 0 ? 0 : lfo_at_[k - 1]; }
    uint32_t lfo_end(uint32_t k, uint32_t n) const { return k < lfo_steps_ ? lfo_at_[k] : n; }
    uint32_t lfo_step(uint32_t k) const { return (lfo_first_step_ + k) & 127; }

    void advance_channel(int c, uint32_t n) {
        FmChannel& ch = engine_.channels_[c];
        Trace trace{phase_[chains_], attenuation_[chains_]};
        const bool chain = ch.feedback != 0 && !stays_silent(ch.op[0]);
        const Trace* op1_trace = chain ? &trace : nullptr;

        // The vibrato changes the phase steps at the LFO steps that change its level. Each
        // level's steps are computed once in the chunk: nothing else changes them.
        uint32_t from = 0;
        if (ch.pm_sensitivity != 0) {
            PhaseStepsByLevel by_level;
            by_level.known = 0;
            for (uint32_t m = 0; m < vibrato_changes_; ++m) {
                const uint32_t k = vibrato_change_at_[m];
                const int32_t pm = lfo_pm_level(lfo_step(k));
                if (pm == ch.applied_pm) continue;
                const uint32_t start = lfo_start(k);
                advance_operators(ch, from, start, op1_trace);
                set_phase_steps(c, pm, by_level);
                from = start;
            }
        }
        advance_operators(ch, from, n, op1_trace);
        for (int i = 0; i < 4; ++i) {
            FmOperator& op = ch.op[i];
            if (op.ssg_eg & 8) continue;
            if (i == 0 && op1_trace) {
                trace_plain_envelope(op, n, clocks_, engine_.tables_, *op1_trace);
            } else {
                advance_plain_envelope(op, 0, clocks_.index_from(n), clocks_, engine_.tables_,
                                       Unfollowed{});
            }
        }
        ch.attenuation_stale = true;

        if (chain) {
            add_tremolo(ch, trace, n);
            chain_[chains_++] = &ch;  // its trace is in slot chains_
        } else if (ch.feedback != 0) {
            // Operator 1 gave 0 at every sample.
            ch.feedback_history[1] = n >= 2 ? 0 : ch.feedback_history[0];
            ch.feedback_history[0] = 0;
        }
    }

    // A channel's phase steps at each vibrato level (-7..7) met in the chunk so far.
    struct PhaseStepsByLevel {
        uint32_t known;  // bit level + 7
        uint32_t steps[15][4];
    };

    void set_phase_steps(int c, int32_t pm, PhaseStepsByLevel& by_level) {
        FmChannel& ch = engine_.channels_[c];
        const uint32_t slot = static_cast<uint32_t>(pm + 7);
        uint32_t* steps = by_level.steps[slot];
        if (by_level.known & (1u << slot)) {
            for (int i = 0; i < 4; ++i) ch.op[i].phase_step = steps[i];
            ch.applied_pm = pm;
            return;
        }
        engine_.update_phase_steps(c, pm);
        for (int i = 0; i < 4; ++i) steps[i] = ch.op[i].phase_step;
        by_level.known |= 1u << slot;
    }

    void advance_operators(FmChannel& ch, uint32_t from, uint32_t to, const Trace* op1_trace) {
        if (from >= to) return;
        const FmTables& t = engine_.tables_;
        advance_operator(ch.op[0], from, to, clocks_, t, op1_trace);
        for (int i = 1; i < 4; ++i) advance_operator(ch.op[i], from, to, clocks_, t, nullptr);
    }

    // Operator 1's tremolo, LFO step by LFO step (with the LFO off it holds its full depth).
    void add_tremolo(const FmChannel& ch, const Trace& trace, uint32_t n) {
        if (!ch.op[0].am_enable || kAmShift[ch.am_sensitivity] >= 8) return;
        for (uint32_t k = 0; k <= lfo_steps_; ++k) {
            const uint32_t am = lfo_am_level(lfo_step(k)) >> kAmShift[ch.am_sensitivity];
            add_to_attenuation(trace.attenuation, lfo_start(k), lfo_end(k, n), am);
        }
    }

    // Operator 1 of the channels with feedback, sample by sample. The chains of all of
    // them (at most six) run side by side in one loop: they are independent, so the
    // processor works on them at once, each with its history held in registers.
    void run_feedback(uint32_t n) {
        switch (chains_) {
            case 0:
                break;
            case 1:
                run_chains(n, std::make_index_sequence<1>{});
                break;
            case 2:
                run_chains(n, std::make_index_sequence<2>{});
                break;
            case 3:
                run_chains(n, std::make_index_sequence<3>{});
                break;
            case 4:
                run_chains(n, std::make_index_sequence<4>{});
                break;
            case 5:
                run_chains(n, std::make_index_sequence<5>{});
                break;
            default:
                run_chains(n, std::make_index_sequence<6>{});
                break;
        }
    }

    // One chain: operator 1's last two outputs and its feedback shift. The outputs are
    // pointer-sized, so the shifted feedback indexes a table without being widened.
    struct Chain {
        intptr_t last;
        intptr_t before;
        uint32_t shift;
    };

    // Sample i of the chain in trace slot K. The feedback indexes the wide table from the
    // sample's phase on and the output table is moved on by its attenuation beforehand,
    // so between one output and the next only an add, a shift and two look-ups wait.
    template <size_t K>
    void chain_step(Chain& c, uint32_t i, const uint16_t* phase_attenuation,
                    const int16_t* output) const {
        const uint16_t* at_phase = as_computed(phase_attenuation + phase_[K][i]);
        const int16_t* at_level = as_computed(output + attenuation_[K][i]);
        const intptr_t feedback = (c.last + c.before) >> c.shift;
        c.before = c.last;
        c.last = at_level[at_phase[feedback]];
    }

    // The chains of trace slots K..., each index a constant, so that no chain's history
    // goes through memory.
    template <size_t... K>
    void run_chains(uint32_t n, std::index_sequence<K...>) {
        const uint16_t* phase_attenuation =
            engine_.tables_.phase_attenuation_wide + FmTables::kWideZero;
        const int16_t* output = engine_.tables_.output;
        Chain c[] = {Chain{chain_[K]->feedback_history[0], chain_[K]->feedback_history[1],
                           10u - chain_[K]->feedback}...};
        for (uint32_t i = 0; i < n; ++i) (chain_step<K>(c[K], i, phase_attenuation, output), ...);
        ((chain_[K]->feedback_history[0] = static_cast<int32_t>(c[K].last)), ...);
        ((chain_[K]->feedback_history[1] = static_cast<int32_t>(c[K].before)), ...);
    }

    FmEngine& engine_;
    EnvelopeClocks clocks_{};
    uint32_t lfo_first_step_ = 0;
    uint32_t lfo_steps_ = 0;
    uint32_t lfo_at_[kChunk / 5 + 2] = {};
    uint32_t vibrato_changes_ = 0;
    uint32_t vibrato_change_at_[kChunk / 5 + 3] = {};
    uint32_t chains_ = 0;
    FmChannel* chain_[6] = {};
    uint16_t phase_[6][kChunk + kTraceSpill];
    uint16_t attenuation_[6][kChunk + kTraceSpill];
};

// The last two samples of a fast-forward are computed in full: they leave operator 1's
// last outputs on every channel.
constexpr uint32_t kFullTail = 2;

// The first of `samples` in full, as it takes the key changes and new frequencies, and
// the others up to the last kFullTail in chunks. Returns how many are left to compute in
// full: kFullTail, or all of them when there are too few for a chunk.
uint32_t FmEngine::fast_forward_head(uint32_t samples) {
    if (samples <= kFullTail + 1) return samples;
    int32_t left, right;
    clock(left, right);
    FmFastForward chunk(*this);
    for (uint32_t rest = samples - 1 - kFullTail; rest > 0;) {
        const uint32_t n = std::min(rest, kChunk);
        chunk.run(n);
        rest -= n;
    }
    return kFullTail;
}

void FmEngine::fast_forward(uint32_t samples) {
    int32_t left[kFullTail + 1], right[kFullTail + 1];
    const uint32_t tail = fast_forward_head(samples);
    if (tail > 0) clock_many(tail, left, right);
}

// The sample computed in full joins the fast-forward's own last ones.
void FmEngine::fast_forward_then_clock(uint32_t samples, int32_t& left, int32_t& right) {
    int32_t lefts[kFullTail + 2], rights[kFullTail + 2];
    const uint32_t tail = fast_forward_head(samples) + 1;
    clock_many(tail, lefts, rights);
    left = lefts[tail - 1];
    right = rights[tail - 1];
}

}  // namespace opna
