/*
 * Steps FM envelopes and whole notes sample by sample and compares their state, level and output
 * with values worked out here. The envelope tests drive an FmEnvelope directly, so they configure
 * it and compute its steps before stepping it. The note tests leave that to fm_note, which learns
 * the sample rate only through synthesize; increments and phases are therefore read after a call
 * has rendered at least one sample. Expected feedback samples come from the same fm_tables() that
 * the notes use, so they check the integer arithmetic rather than the table contents.
 */
#include "fmsynth/fm_note.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fmsynth/fm_envelope.h"
#include "fmsynth/fm_note_factory.h"
#include "tests/fmsynth/render_helpers.h"

namespace fmsynth {
namespace {

constexpr double kRate = 44100.0;
// With velocity 127 (gain 128) and this channel gain a note adds its raw samples.
constexpr double kUnitGain = 536870912.0;  // 2^29

// The steps depend on both the operator's parameters and the sample rate, so compute_steps has to
// come after the two are set.
FmEnvelope make_envelope(const FmOperatorParams& p, int note = 60) {
    FmEnvelope env;
    env.configure(p, note);
    env.sample_rate = kRate;
    env.compute_steps();
    return env;
}

// Steps until the state changes (at most `limit` samples); returns the last amplitude.
int32_t step_until_change(FmEnvelope& env, int limit = 10000000) {
    const FmTables& t = fm_tables();
    EnvelopeState start = env.state;
    int32_t amplitude = 0;
    // The amplitude returned belongs to the step that changed the state, for example the peak when
    // an attack ends. The limit keeps an envelope that holds its level from looping for ever.
    for (int i = 0; i < limit && env.state == start; ++i) amplitude = env.step(t);
    return amplitude;
}

// The sixth value of an operator sets how far its level is turned down: 127 here leaves next to
// nothing, 0 gives full level. Tests overwrite one operator with a 0 there, so that it alone
// sounds.
FmVoice silent_voice() {
    FmVoice v;
    for (auto& op : v.ops) op = {31, 0, 0, 15, 0, 127, 0, 1, 0, 0};
    return v;
}

TEST(FmEnvelope, FullLevelReachesTheLastPowerEntry) {
    const FmTables& t = fm_tables();
    FmEnvelope env = make_envelope({31, 0, 0, 15, 0, 0, 0, 1, 0, 0});
    EXPECT_EQ(step_until_change(env), 32767);  // the attack ends at the peak
    ASSERT_EQ(env.state, EnvelopeState::Decay);
    // With a sustain value of 0 the sustain level equals the full level, 2^28, so a single decay
    // step already reaches Sustain. The table index is level >> 16, and 2^28 >> 16 is 4096, the
    // last entry.
    EXPECT_EQ(env.level, kFullLevel);
    EXPECT_EQ(env.step(t), 32767);  // power_table[4096]
    EXPECT_EQ(env.state, EnvelopeState::Sustain);
}

TEST(FmEnvelope, ReleaseDuringAttackCompletesTheAttackThenDecaysAndReleases) {
    const FmTables& t = fm_tables();
    // Slow attack, slow decay, fast release: the released decay uses the release step.
    FmEnvelope env = make_envelope({12, 2, 0, 10, 4, 0, 0, 1, 0, 0});
    for (int i = 0; i < 100; ++i) env.step(t);
    // One hundred steps of this slow attack leave it unfinished, which the AttackReleased state
    // confirms; key_off must not cut the rise short.
    env.key_off();
    ASSERT_EQ(env.state, EnvelopeState::AttackReleased);
    EXPECT_EQ(step_until_change(env), env.peak);
    ASSERT_EQ(env.state, EnvelopeState::DecayReleased);
    EXPECT_EQ(env.released_decay_step, env.release_step);
    EXPECT_GT(env.release_step, env.decay_step);
    // The level is unsigned and falling, so subtracting the new value from the old one gives the
    // exact size of one step without wrapping.
    uint32_t before = env.level;
    env.step(t);
    EXPECT_EQ(before - env.level, static_cast<uint32_t>(env.release_step));
    step_until_change(env);
    EXPECT_EQ(env.state, EnvelopeState::Release);
    // The exact match shows that the last step stops at the sustain level and does not run below
    // it, even though the fast release step rarely divides the distance evenly.
    EXPECT_EQ(env.level, static_cast<uint32_t>(env.sustain_level));
}

TEST(FmEnvelope, FreezeHoldsTheLevelButTheAttackCompletes) {
    const FmTables& t = fm_tables();
    FmEnvelope env = make_envelope({20, 20, 20, 15, 4, 0, 0, 1, 0, 0});
    // Full freeze zeroes the decay, sustain and release steps but leaves the attack alone. The
    // envelope therefore still reaches Decay and then stays there, for one second before the key
    // is released and one second after.
    env.set_freeze_amount(1.0);
    EXPECT_EQ(env.decay_step, 0);
    EXPECT_EQ(env.sustain_step, 0);
    EXPECT_EQ(env.release_step, 0);
    step_until_change(env);
    ASSERT_EQ(env.state, EnvelopeState::Decay);
    const uint32_t held = env.level;
    for (int i = 0; i < 44100; ++i) env.step(t);
    EXPECT_EQ(env.level, held);
    env.key_off();
    for (int i = 0; i < 44100; ++i) env.step(t);
    EXPECT_EQ(env.level, held);
    env.set_freeze_amount(0.0);  // lifting the pedal always takes effect
    for (int i = 0; i < 100; ++i) env.step(t);
    EXPECT_LT(env.level, held);
}

TEST(FmEnvelope, CutOfAFinishedOperatorStaysSilent) {
    const FmTables& t = fm_tables();
    FmEnvelope env = make_envelope({31, 31, 31, 15, 15, 127, 0, 1, 0, 0});
    for (int i = 0; i < 1000 && !env.is_finished(); ++i) env.step(t);
    ASSERT_TRUE(env.is_finished());
    // The cut puts even a finished envelope into FastRelease, so the state alone does not tell
    // whether it sounds. The following step has to give 0 and finish it again.
    env.cut();
    EXPECT_EQ(env.state, EnvelopeState::FastRelease);
    EXPECT_EQ(env.step(t), 0);
    EXPECT_TRUE(env.is_finished());
}

TEST(FmEnvelope, CutAtTheOvershootingLastAttackStepStaysInTheTable) {
    // At a low rate the last attack step overshoots full scale; the cut must not turn it
    // into a level beyond the amplitude table.
    const FmTables& t = fm_tables();
    FmEnvelope env;
    env.configure({31, 0, 0, 15, 0, 0, 0, 1, 0, 0}, 60);
    env.sample_rate = 8000;
    env.compute_steps();
    while (env.level < 32767) env.step(t);
    ASSERT_GT(env.level, 32767u);
    // During the attack the level counts linear amplitude, with full scale at 32767; afterwards it
    // is logarithmic, with full scale at 2^28. The cut converts from the first to the second, so
    // an amplitude above 32767 must be limited, or level >> 16 would pass 4096.
    env.cut();
    EXPECT_LE(env.level, kFullLevel);
    EXPECT_LE(env.step(t), 32767);
}

TEST(FmNote, DefaultVoiceIsASineAtHalfTheNoteFrequency) {
    fm_note n(default_voice(), 69, 127, 8192, 0, 1.0);
    std::vector<double> s(2 * 44100, 0.0);
    ASSERT_TRUE(n.synthesize(s.data(), 44100, kRate, 1.0, 1.0));
    EXPECT_NEAR(testing::zero_crossing_hz(s, 0.1, 1.0), 220.0, 0.05);
    // A pure sine: its peak is sqrt(2) times its RMS (over a short stretch, as the
    // level falls slowly while the key is held).
    std::vector<double> stretch(s.begin() + 2 * 22050, s.begin() + 2 * 22050 + 2 * 4410);
    // Converts decibels back to an amplitude. The stretch begins at frame 22050, half a second in,
    // and lasts 4410 frames; the factors of 2 are for interleaved left and right samples.
    double rms = std::pow(10.0, testing::rms_db(stretch, 0, 0.1) / 20);
    EXPECT_NEAR(testing::peak(stretch) / rms, std::sqrt(2.0), 0.01);
}

TEST(FmNote, FeedbackInputIsTheLastOutputOfOperatorOneShifted) {
    const FmTables& t = fm_tables();
    for (int fb = 0; fb < 8; ++fb) {
        SCOPED_TRACE("FB " + std::to_string(fb));
        FmVoice v = silent_voice();
        // In algorithm 7 each operator is a carrier, so operator one is heard directly and out[0]
        // can be compared with its own output.
        v.alg = 7;
        v.fb = fb;
        v.ops[0] = {31, 0, 0, 15, 0, 0, 0, 1, 0, 0};
        fm_note n(v, 60, 127, 8192, 0, 1.0);
        EXPECT_EQ(n.feedback_shift(), t.feedback_shift[fb]);
        double out[2] = {0, 0};
        for (int i = 0; i < 20; ++i) n.synthesize(out, 1, kRate, kUnitGain, kUnitGain);
        for (int i = 0; i < 200; ++i) {
            // This must be read before synthesize, which replaces last_feedback with the new
            // output. With FB 0 the shift is 31, leaving 0 or -1, and the division by 16 below
            // turns both into 0: no feedback. With FB 7 the shift is 0 and a peak of 32767 gives
            // 65534 / 16 = 4095 table entries.
            const int32_t input = (2 * n.last_feedback()) >> t.feedback_shift[fb];
            out[0] = out[1] = 0;
            n.synthesize(out, 1, kRate, kUnitGain, kUnitGain);
            const FmOperator& op = n.op(0);
            // The phase is taken after the call because the sample uses the already advanced
            // value. The mask wraps the sum, negative sums included, into the 4096 entries of the
            // sine table.
            int index = (input / 16 + static_cast<int32_t>(op.phase >> 15)) & 4095;
            int32_t e = t.power[op.envelope.level >> 16];
            int32_t expected = (t.sine[index] * e) >> 15;
            ASSERT_EQ(static_cast<int32_t>(out[0]), expected) << "sample " << i;
            ASSERT_EQ(n.last_feedback(), expected);
        }
    }
}

TEST(FmNote, FinishedCarriersEndTheNoteWhateverTheModulatorsDo) {
    // For every algorithm and operator: only that operator keeps sounding; the note
    // lives on exactly when it is a carrier.
    const bool carriers[8][4] = {
        {false, false, false, true}, {false, false, false, true}, {false, false, false, true},
        {false, false, false, true}, {false, true, false, true},  {false, true, true, true},
        {false, true, true, true},   {true, true, true, true},
    };
    for (int alg = 0; alg < 8; ++alg) {
        for (int k = 0; k < 4; ++k) {
            FmVoice v = silent_voice();
            v.alg = alg;
            v.ops[k] = {31, 0, 0, 15, 0, 0, 0, 1, 0, 0};
            fm_note n(v, 60, 100, 8192, 0, 1.0);
            std::vector<double> s(2 * 4410, 0.0);
            // After 4410 samples the silent operators have finished, so the return value depends
            // on the one left. With ALG 4, operator 2 keeps the note alive and operator 3 does
            // not.
            EXPECT_EQ(n.synthesize(s.data(), 4410, kRate, 1, 1), carriers[alg][k])
                << "ALG " << alg << " operator " << k + 1;
        }
    }
}

TEST(FmNote, DetuneFourToSevenMirrorZeroToThree) {
    auto increment = [](int dt) {
        FmVoice v = default_voice();
        v.ops[0].ml = 1;
        v.ops[0].dt = dt;
        fm_note n(v, 100, 100, 8192, 0, 1.0);
        // One rendered sample is enough to make the note compute its increments for this rate.
        double out[2] = {0, 0};
        n.synthesize(out, 1, kRate, 1, 1);
        return static_cast<int64_t>(n.op(0).increment);
    };
    EXPECT_EQ(increment(4), increment(0));
    // Detune 5 must lower the increment by as much as detune 1 raises it, and so on; a difference
    // of 1 is allowed for rounding to whole increments.
    for (int dt = 1; dt <= 3; ++dt) {
        int64_t up = increment(dt) - increment(0);
        int64_t down = increment(0) - increment(dt + 4);
        EXPECT_GT(up, 0);
        EXPECT_NEAR(static_cast<double>(up), static_cast<double>(down), 1.0) << "DT " << dt;
    }
}

TEST(FmNote, SampleRateChangesRecomputeIncrements) {
    fm_note n(default_voice(), 69, 100, 8192, 0, 1.0);
    double out[2] = {0, 0};
    n.synthesize(out, 1, 44100, 1, 1);
    EXPECT_EQ(n.op(0).increment, phase_increment(220.0, 44100));
    n.synthesize(out, 1, 22050, 1, 1);
    EXPECT_EQ(n.op(0).increment, phase_increment(220.0, 22050));
    EXPECT_EQ(n.op(0).envelope.sample_rate, 22050);
}

TEST(FmNote, ExtremePitchAndRatesStayDefined) {
    // Pitch factors far outside music and odd sample rates must neither crash nor
    // produce non-finite output.
    for (double factor : {1e-12, 1e12, 0.0}) {
        for (double rate : {1.0, 8000.0, 192000.0, 0.0}) {
            fm_note n(default_voice(), 127, 127, 8192, 0, factor);
            // A shift of 1e9 semitones is a factor of 2^(1e9/12), far beyond a double, and
            // converting an out-of-range double to an integer is undefined in C++. Such values
            // have to be limited before they reach the integer phase.
            n.set_vibrato(1e9, 1e9);
            n.set_tremolo(1000, -5);
            std::vector<double> s(2 * 256, 0.0);
            n.synthesize(s.data(), 256, rate, 1, 1);
            for (double v : s) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

}  // namespace
}  // namespace fmsynth
