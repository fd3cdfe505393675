// The envelope of one FM operator: a linear attack to the peak, then decay, sustain
// and release in the log domain, with timing in seconds at any sample rate.
#pragma once

#include <cstdint>

#include "fmsynth/fm_tables.h"
#include "fmsynth/fm_voice.h"

namespace fmsynth {

enum class EnvelopeState : int32_t {
    Attack = 0,          // key held, level rising linearly
    AttackReleased = 1,  // key released during the attack; the attack still completes
    Decay = 2,           // key held, falling towards the sustain level
    DecayReleased = 3,   // key released during the decay
    Sustain = 4,         // key held, falling slowly at the sustain step
    Release = 5,         // key released, falling at the release step
    FastRelease = 6,     // falling at the fast step (low release level, or a cut)
    Finished = 7,        // silent
};

// Below this amplitude a release hands over to the fast release.
inline constexpr uint32_t kFastReleaseAmplitude = 1024;

struct FmEnvelope {
    EnvelopeState state = EnvelopeState::Attack;
    int32_t attack_rate = 0, decay_rate = 0, sustain_rate = 0, release_rate = 0;  // 0..63
    int32_t total_level = 0;
    // Per-sample steps at `sample_rate`; compared as unsigned values.
    int32_t attack_step = 0, decay_step = 0, sustain_step = 0, release_step = 0;
    int32_t sustain_level = 0;  // log domain
    int32_t peak = 0;           // linear amplitude at the end of the attack
    int32_t fast_step = 0;
    int32_t decay_floor = 0;
    int32_t released_decay_step = 0;
    int32_t released_decay_floor = 0;
    uint32_t level = 0;  // linear during the attack, log domain afterwards
    double sample_rate = 1.0;
    double damper_amount = 0.0;  // 0..1
    double freeze_amount = 0.0;  // 0..1

    // Rates, levels and key scaling of an operator for note number `note`.
    void configure(const FmOperatorParams& params, int32_t note);
    // Recomputes the per-sample steps for `sample_rate` and the pedal amounts.
    void compute_steps();
    void key_off();
    void cut();
    // Pedal changes take effect unless they would revive an operator already released
    // below its sustain level.
    void set_damper_amount(double amount);
    void set_freeze_amount(double amount);

    bool is_finished() const { return state == EnvelopeState::Finished; }

    // A stretch of samples in which step() does the same thing every time.
    struct Run {
        uint32_t samples;  // how many, at most the limit asked for
        bool attack;       // the level rises by attack_step and is the amplitude (as long as
                           // the amplitude table could be read at it, it reads steady)
        bool silent;       // finished: the amplitude is 0, the level stays
        uint32_t fall;     // otherwise the level falls by this, amplitude power[level >> 16]
    };
    // The samples from now on (at most limit) before step() changes state; 0 when it does so
    // at the next sample.
    Run run_ahead(const FmTables& t, uint32_t limit) const;

    // Advances `samples` samples as that many step() calls would (note_skip.cpp).
    void skip(const FmTables& t, uint32_t samples);

    // Advances one sample; returns the current amplitude (0..32767, slightly more at the
    // last attack sample).
    int32_t step(const FmTables& t) {
        switch (state) {
            case EnvelopeState::Attack:
            case EnvelopeState::AttackReleased:
                return step_attack();
            case EnvelopeState::Decay:
                if (level > u(decay_floor)) {
                    level -= u(decay_step);
                } else {
                    level = u(sustain_level);
                    state = EnvelopeState::Sustain;
                }
                return t.power[level >> 16];
            case EnvelopeState::DecayReleased:
                if (level > u(released_decay_floor)) {
                    level -= u(released_decay_step);
                } else {
                    level = u(sustain_level);
                    state = EnvelopeState::Release;
                }
                return t.power[level >> 16];
            case EnvelopeState::Sustain:
                return step_fall(t, sustain_step);
            case EnvelopeState::Release:
                return step_release(t);
            case EnvelopeState::FastRelease:
                return step_fall(t, fast_step);
            case EnvelopeState::Finished:
                break;
        }
        return 0;
    }

  private:
    static uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

    int32_t step_attack() {
        if (level < u(peak)) {
            level += u(attack_step);
            return static_cast<int32_t>(level);
        }
        level = amplitude_to_level(peak);
        state =
            state == EnvelopeState::Attack ? EnvelopeState::Decay : EnvelopeState::DecayReleased;
        return peak;
    }

    int32_t step_fall(const FmTables& t, int32_t fall) {
        if (level > u(fall)) {
            level -= u(fall);
            int32_t v = t.power[level >> 16];
            if (v > 1) return v;
        }
        state = EnvelopeState::Finished;
        return 0;
    }

    int32_t step_release(const FmTables& t) {
        if (level > u(release_step)) {
            level -= u(release_step);
            int32_t v = t.power[level >> 16];
            if (static_cast<uint32_t>(v) <= kFastReleaseAmplitude) {
                state = EnvelopeState::FastRelease;
            }
            return v;
        }
        state = EnvelopeState::Finished;
        return 0;
    }
};

}  // namespace fmsynth
