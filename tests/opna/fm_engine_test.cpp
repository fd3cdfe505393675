// The FM section on its own, where the tests need its operators' state: phase steps,
// attenuation and the SSG-type envelope's mirror.
#include "opna/fm_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "opna/fm_envelope.h"

namespace {

struct Engine {
    opna::FmEngine fm;
    void write(uint8_t reg, uint8_t value) { fm.write(0, reg, value); }
    void clock(int n = 1) {
        int32_t left, right;
        for (int i = 0; i < n; ++i) fm.clock(left, right);
    }
    const opna::FmOperator& op1() const { return fm.channel(0).op[0]; }
    // Channel 1 at a pitch, operator 1 with the given detune/multiple byte.
    void pitch(uint8_t block, uint16_t fnum, uint8_t detune_multiple = 0x01) {
        write(0x30, detune_multiple);
        write(0xa4, static_cast<uint8_t>((block << 3) | (fnum >> 8)));
        write(0xa0, static_cast<uint8_t>(fnum & 0xff));
    }
};

// F-number with the key code's low two bits `low` (the top F-number bits decide them).
constexpr uint16_t kFnumForKeyCodeLow[4] = {0x100, 0x380, 0x400, 0x600};

TEST(FmDetune, OffsetsFollowTheDataSheetRowsByKeyCode) {
    struct DetuneCase {
        int key_code;
        uint32_t dt1, dt2, dt3;
    };
    const DetuneCase cases[] = {
        {0, 0, 1, 2},    {4, 1, 2, 2},    {12, 2, 4, 5},   {20, 4, 8, 11},  {24, 5, 11, 16},
        {25, 6, 12, 17}, {26, 6, 13, 19}, {27, 7, 14, 20}, {28, 8, 16, 22}, {31, 8, 16, 22},
    };
    for (const auto& c : cases) {
        uint8_t block = static_cast<uint8_t>(c.key_code >> 2);
        uint16_t fnum = kFnumForKeyCodeLow[c.key_code & 3];
        auto step = [&](uint8_t detune) {
            Engine e;
            e.pitch(block, fnum, static_cast<uint8_t>((detune << 4) | 1));
            e.clock();
            EXPECT_EQ(e.op1().key_code, c.key_code);
            return static_cast<int64_t>(e.op1().phase_step);
        };
        int64_t plain = step(0);
        const uint32_t expected[3] = {c.dt1, c.dt2, c.dt3};
        for (uint8_t dt = 1; dt <= 3; ++dt) {
            EXPECT_EQ(step(dt) - plain, expected[dt - 1])
                << "key code " << c.key_code << " DT" << int(dt);
            EXPECT_EQ(plain - step(static_cast<uint8_t>(dt | 4)), expected[dt - 1])
                << "key code " << c.key_code << " DT-" << int(dt);
        }
    }
}

// Phase steps of operator 1 over one LFO cycle at the fastest rate (5 samples a step).
std::vector<uint32_t> vibrato_steps(uint16_t fnum, uint8_t pms) {
    Engine e;
    e.pitch(4, fnum);
    e.write(0xb4, static_cast<uint8_t>(0xc0 | pms));
    e.write(0x22, 0x0f);
    std::vector<uint32_t> steps;
    for (int i = 0; i < 128 * 5; ++i) {
        e.clock();
        steps.push_back(e.op1().phase_step);
    }
    return steps;
}

TEST(FmVibrato, IsAnEightLevelStaircaseScaledByTheTopSevenFnumBits) {
    for (uint8_t pms : {1, 4, 7}) {
        std::vector<uint32_t> steps = vibrato_steps(1040, pms);
        std::vector<int64_t> levels;  // offset from the unmodulated step, one per LFO step
        int64_t plain = (1040 << 4) >> 1;
        for (size_t i = 0; i < steps.size(); i += 5) levels.push_back(int64_t(steps[i]) - plain);
        // Seven levels each way around zero, every level held for four LFO steps, in
        // the order of a triangle that starts rising from 0.
        std::set<int64_t> distinct(levels.begin(), levels.end());
        EXPECT_EQ(distinct.size(), 15u) << "PMS " << int(pms);
        std::map<int, int64_t> offset_of_level;
        for (size_t i = 0; i < levels.size(); ++i) {
            int quarter = int(i / 32), position = int(i / 4) % 8;
            int level = (quarter & 1) ? 7 - position : position;
            if (quarter >= 2) level = -level;
            auto at = offset_of_level.emplace(level, levels[i]).first;
            EXPECT_EQ(at->second, levels[i]) << "PMS " << int(pms) << " LFO step " << i;
        }
        EXPECT_EQ(offset_of_level[0], 0);
        for (int level = -6; level <= 7; ++level)
            EXPECT_GT(offset_of_level[level], offset_of_level[level - 1]) << int(pms);
        // F-numbers with the same top seven bits move by the same amounts.
        std::vector<uint32_t> same_top = vibrato_steps(1040 + 15, pms);
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(int64_t(same_top[i]) - int64_t(steps[i]), (15 << 4) >> 1) << i;
    }
}

TEST(FmVibrato, ANewSensitivityTakesEffectAtTheNextSample) {
    Engine e;
    e.pitch(4, 1040);
    e.write(0xb4, 0xc4);
    e.write(0x22, 0x0f);
    e.clock(5 * 20);  // level 5
    uint32_t at_4 = e.op1().phase_step;
    e.write(0xb4, 0xc7);
    e.clock();
    EXPECT_GT(e.op1().phase_step, at_4);
}

TEST(FmVibrato, SwitchingTheLfoOffClearsItOnlyWhenASampleRunsWhileOff) {
    for (bool sample_while_off : {false, true}) {
        Engine e;
        e.pitch(4, 1040);
        e.write(0xb4, 0xc7);
        e.write(0x22, 0x0f);
        e.clock(5 * 20);  // level 5
        uint32_t modulated = e.op1().phase_step;
        e.write(0x22, 0x07);
        if (sample_while_off) e.clock();
        e.write(0x22, 0x0f);
        e.clock();
        EXPECT_EQ(e.op1().phase_step == modulated, !sample_while_off);
    }
}

TEST(FmEnvelope, SlowRatesAdvanceOnTheirShareOfEightCycles) {
    struct RateCase {
        int rate;   // effective rate
        int steps;  // attenuation steps in eight updates
    };
    const RateCase cases[] = {{2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 6}, {7, 6}, {8, 4}, {11, 7}};
    for (const auto& c : cases) {
        Engine e;
        // Key scale 0 adds the key code / 8: block 2 adds 1.
        e.pitch(c.rate & 1 ? 2 : 0, 0x100);
        e.write(0x40, 0);
        e.write(0x50, 0x1f);
        e.write(0x60, static_cast<uint8_t>(c.rate >> 1));
        e.write(0x80, 0xf0);
        e.write(0x28, 0x10);
        e.clock();
        ASSERT_EQ(e.op1().attenuation, 0);
        int samples_per_update = 3 << (11 - c.rate / 4);
        e.clock(8 * samples_per_update);
        EXPECT_EQ(e.op1().attenuation, c.steps) << "rate " << c.rate;
    }
}

TEST(FmKeys, AKeyOffAndOnBetweenTwoSamplesIsNotSeen) {
    for (bool sample_between : {false, true}) {
        Engine e;
        e.pitch(4, 1040);
        e.write(0x40, 0);
        e.write(0x50, 0x1f);
        e.write(0x80, 0x0f);
        e.write(0x28, 0x10);
        e.clock(100);
        uint32_t phase = e.op1().phase;
        e.write(0x28, 0x00);
        if (sample_between) e.clock();
        e.write(0x28, 0x10);
        e.clock();
        // A retrigger restarts the phase: one step from 0.
        EXPECT_EQ(e.op1().phase == e.op1().phase_step, sample_between);
        if (!sample_between) {
            EXPECT_EQ(e.op1().phase, (phase + e.op1().phase_step) & 0xfffff);
        }
    }
}

// An SSG-type envelope cycling with the slowest attack: once the decay reaches the
// cycle's end, the attack starts again and stays at or above 0x200 for a long time.
TEST(FmSsgEnvelope, WhileASlowAttackIsQuietTheCycleEndRepeatsEverySample) {
    struct ModeCase {
        uint8_t mode;
        bool flips;         // the mirror toggles on every sample
        bool phase_resets;  // the phase starts again on every sample
    };
    const ModeCase cases[] = {
        {8, false, true}, {10, true, false}, {12, false, true}, {14, true, false}};
    for (const auto& c : cases) {
        Engine e;
        e.pitch(4, 1040);
        e.write(0x40, 0);
        e.write(0x50, 0x1f);
        e.write(0x60, 0x1f);  // fastest decay
        e.write(0x80, 0xf0);
        e.write(0x90, c.mode);
        e.write(0x28, 0x10);
        e.clock();
        e.write(0x50, 0x02);  // the next attack is slow
        int samples = 0;
        while (e.op1().state != opna::EgState::Attack && samples < 1000) {
            e.clock();
            ++samples;
        }
        ASSERT_LT(samples, 1000) << int(c.mode);
        ASSERT_GE(e.op1().attenuation, 0x200);
        for (int i = 0; i < 12; ++i) {
            bool inverted = e.op1().ssg_inverted;
            e.clock();
            EXPECT_EQ(e.op1().ssg_inverted != inverted, c.flips) << int(c.mode) << " sample " << i;
            EXPECT_EQ(e.op1().phase == e.op1().phase_step, c.phase_resets)
                << int(c.mode) << " sample " << i;
        }
    }
}

TEST(FmSsgEnvelope, DecayStopsAtTheCycleEndAndReleaseJumpsToSilence) {
    for (uint8_t mode : {9, 15}) {
        Engine e;
        e.pitch(4, 1040);
        e.write(0x40, 0);
        e.write(0x50, 0x1f);
        e.write(0x60, 0x14);
        e.write(0x80, 0xf2);  // slow release
        e.write(0x90, mode);
        e.write(0x28, 0x10);
        e.clock(4000);
        EXPECT_EQ(e.op1().attenuation, 0x200) << int(mode);
        e.write(0x28, 0x00);
        e.clock();
        EXPECT_EQ(e.op1().attenuation, 0x3ff) << int(mode);
    }
}

// The envelopes move on only where something can change them: between those samples the
// engine clocks nothing and renders whole stretches. Operator by operator, clocked at every
// envelope clock with nothing skipped, the envelopes, phases and SSG-type mirrors must end
// up the same after every sample; and batches of samples must give the output and state
// that the same samples one at a time give. Every SSG-type mode (and none) at attack rates
// from the slowest, where a repeating envelope restarts at every sample, to instant; with
// slow rates whose steps add nothing on some turns, and envelopes that stop at silence or
// at the cycle's end; keyed off while attacking or decaying and keyed on again.
TEST(FmEnvelope, StretchesAndSkippedClocksFollowEveryClockExactly) {
    struct KeyTiming {
        const char* what;
        int on, off, on_again;  // the samples that take each key change
    };
    const KeyTiming timings[] = {
        {"off while attacking, on again", 2, 240, 2600},
        {"off late, on again", 40, 5500, 7000},
    };
    const uint8_t modes[] = {0, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t attack_rates[] = {0x00, 0x02, 0x07, 0x12, 0x1f};
    // Per operator: key scale, decay, sustain rate, sustain level / release.
    struct Shape {
        const char* what;
        uint8_t key_scale[4], decay[4], sustain[4], level_release[4];
    };
    const Shape shapes[] = {
        {"slow", {0, 0, 0, 0}, {5, 5, 4, 5}, {2, 3, 2, 1}, {0x43, 0x43, 0x52, 0x42}},
        {"fast to silence",
         {0xc0, 0xc0, 0x80, 0xc0},
         {31, 31, 28, 31},
         {31, 30, 31, 31},
         {0xff, 0xff, 0xfe, 0xff}},
        {"middling",
         {0x80, 0x80, 0x40, 0x80},
         {16, 15, 16, 17},
         {0, 0, 1, 0},
         {0x81, 0x81, 0x91, 0x71}},
        {"mixed", {0, 0x40, 0x80, 0xc0}, {5, 31, 16, 10}, {2, 31, 0, 7}, {0x43, 0xff, 0x81, 0xf5}},
    };
    constexpr int kSamples = 8000;
    const opna::FmTables& tables = opna::FmTables::get();
    for (const KeyTiming& timing : timings) {
        for (const Shape& shape : shapes) {
            for (uint8_t mode : modes) {
                for (uint8_t ar : attack_rates) {
                    SCOPED_TRACE(testing::Message()
                                 << timing.what << ", " << shape.what << ", mode " << int(mode)
                                 << ", attack rate " << int(ar));
                    Engine one, batched;
                    for (Engine* e : {&one, &batched}) {
                        e->pitch(5, 0x3a1, 0x12);
                        e->write(0xb0, 0x3c);  // feedback, two carriers
                        for (int op = 0; op < 4; ++op) {
                            const uint8_t at = static_cast<uint8_t>(op * 4);
                            e->write(0x30 + at, static_cast<uint8_t>(0x01 + op));
                            e->write(0x40 + at, static_cast<uint8_t>(op * 5));
                            e->write(0x50 + at, static_cast<uint8_t>(shape.key_scale[op] | ar));
                            e->write(0x60 + at, shape.decay[op]);
                            e->write(0x70 + at, shape.sustain[op]);
                            e->write(0x80 + at, shape.level_release[op]);
                            e->write(0x90 + at, op == 1 ? 0 : mode);
                        }
                        e->clock();
                    }
                    opna::FmOperator reference[4];
                    for (int op = 0; op < 4; ++op) reference[op] = one.fm.channel(0).op[op];
                    int32_t batch_left[opna::FmEngine::kMostSamplesAtOnce];
                    int32_t batch_right[opna::FmEngine::kMostSamplesAtOnce];
                    for (int sample = 2, batch = 1; sample <= kSamples; ++batch) {
                        // A key change due now, and a batch that ends before the next one.
                        if (sample == timing.on || sample == timing.off ||
                            sample == timing.on_again) {
                            const bool on = sample != timing.off;
                            for (Engine* e : {&one, &batched}) e->write(0x28, on ? 0xf0 : 0x00);
                            for (opna::FmOperator& op : reference)
                                on ? opna::key_on_operator(op) : opna::key_off_operator(op);
                        }
                        int next_key = kSamples + 1;
                        for (int at : {timing.on, timing.off, timing.on_again}) {
                            if (at > sample) next_key = std::min(next_key, at);
                        }
                        const int size = std::min(
                            {next_key - sample, batch * 7 % 64 + 1, kSamples + 1 - sample});
                        batched.fm.clock_many(static_cast<uint32_t>(size), batch_left, batch_right);
                        for (int i = 0; i < size; ++i, ++sample) {
                            int32_t left, right;
                            one.fm.clock(left, right);
                            ASSERT_EQ(left, batch_left[i]) << "sample " << sample;
                            ASSERT_EQ(right, batch_right[i]) << "sample " << sample;
                            for (int op = 0; op < 4; ++op) {
                                opna::FmOperator& r = reference[op];
                                opna::check_ssg_envelope(r);
                                if (sample % 3 == 0)
                                    opna::clock_envelope(r, static_cast<uint32_t>(sample / 3),
                                                         tables);
                                r.phase = (r.phase + r.phase_step) & 0xfffff;
                                const opna::FmOperator& o = one.fm.channel(0).op[op];
                                ASSERT_EQ(o.attenuation, r.attenuation)
                                    << "sample " << sample << " operator " << op + 1;
                                ASSERT_EQ(o.state, r.state)
                                    << "sample " << sample << " operator " << op + 1;
                                ASSERT_EQ(o.ssg_inverted, r.ssg_inverted)
                                    << "sample " << sample << " operator " << op + 1;
                                ASSERT_EQ(o.ssg_held, r.ssg_held)
                                    << "sample " << sample << " operator " << op + 1;
                                ASSERT_EQ(o.phase, r.phase)
                                    << "sample " << sample << " operator " << op + 1;
                            }
                        }
                        for (int op = 0; op < 4; ++op) {
                            const opna::FmOperator& o = one.fm.channel(0).op[op];
                            const opna::FmOperator& b = batched.fm.channel(0).op[op];
                            ASSERT_EQ(b.attenuation, o.attenuation) << "operator " << op + 1;
                            ASSERT_EQ(b.state, o.state) << "operator " << op + 1;
                            ASSERT_EQ(b.ssg_inverted, o.ssg_inverted) << "operator " << op + 1;
                            ASSERT_EQ(b.phase, o.phase) << "operator " << op + 1;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
