#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

TEST(Fm, SineVoiceAtBlock4Fnum1040Is440Hz) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 0, 4, 1040);
    key_on(chip, 0, 0x1);
    std::vector<int32_t> s = render_fm(chip, static_cast<size_t>(kFmRate * 2));
    double f = measure_frequency(s, kFmRate);
    EXPECT_NEAR(f, 440.1, 440.1 * 0.0005);
}

TEST(Fm, EveryChannelOfBothPortsSoundsOnlyWithSixChannelsEnabled) {
    for (int ch = 0; ch < 6; ++ch) {
        for (bool six : {true, false}) {
            RecordingOwner owner;
            opna::Ym2608 chip(owner);
            setup_sine_voice(chip, ch, 4, 1040);
            write0(chip, 0x29, six ? 0x80 : 0x00);
            key_on(chip, ch, 0x1);
            std::vector<int32_t> s = render_fm(chip, 2000);
            int32_t peak = 0;
            for (int32_t v : s) peak = std::max(peak, std::abs(v));
            bool expect_sound = six || ch < 3;
            EXPECT_EQ(peak > 1000, expect_sound) << "channel " << ch << " six " << six;
        }
    }
}

// Output of channel 0 with the given algorithm when only the operators in `enabled`
// (bit 0 = operator 1 ... bit 3 = operator 4) have total level 0; the rest are at 127.
std::vector<int32_t> algorithm_output(int algorithm, unsigned enabled, int feedback = 0) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 0, 4, 1040);
    write0(chip, 0xb0, static_cast<uint8_t>((feedback << 3) | algorithm));
    // Register offsets 0, 8, 4, 12 hold operators 1, 2, 3, 4; distinct multiples keep
    // the modulation visible.
    constexpr uint8_t kOffset[4] = {0, 8, 4, 12};
    for (int op = 0; op < 4; ++op) {
        write0(chip, static_cast<uint8_t>(0x30 + kOffset[op]), static_cast<uint8_t>(op + 1));
        write0(chip, static_cast<uint8_t>(0x40 + kOffset[op]), (enabled >> op) & 1 ? 0 : 127);
    }
    key_on(chip, 0);
    return render_fm(chip, 3000);
}

bool any_sound(const std::vector<int32_t>& s) {
    return std::any_of(s.begin(), s.end(), [](int32_t v) { return v != 0; });
}

TEST(Fm, AlgorithmsConnectOperatorsAsDocumented) {
    struct AlgorithmCase {
        int algorithm;
        unsigned carriers;  // bit i = operator i+1 reaches the output
        // Direct modulation of a carrier by a modulator: pairs (from, to), operator numbers.
        std::vector<std::pair<int, int>> edges_into_carriers;
    };
    const AlgorithmCase cases[] = {
        {0, 0b1000, {{3, 4}}},         {1, 0b1000, {{3, 4}}},
        {2, 0b1000, {{1, 4}, {3, 4}}}, {3, 0b1000, {{2, 4}, {3, 4}}},
        {4, 0b1010, {{1, 2}, {3, 4}}}, {5, 0b1110, {{1, 2}, {1, 3}, {1, 4}}},
        {6, 0b1110, {{1, 2}}},         {7, 0b1111, {}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> alone[4];
        for (int op = 0; op < 4; ++op) {
            alone[op] = algorithm_output(c.algorithm, 1u << op);
            EXPECT_EQ(any_sound(alone[op]), ((c.carriers >> op) & 1) != 0)
                << "algorithm " << c.algorithm << " operator " << op + 1;
        }
        for (int from = 1; from <= 4; ++from) {
            if ((c.carriers >> (from - 1)) & 1) continue;
            for (int to = 1; to <= 4; ++to) {
                if (!((c.carriers >> (to - 1)) & 1)) continue;
                bool expected =
                    std::find(c.edges_into_carriers.begin(), c.edges_into_carriers.end(),
                              std::make_pair(from, to)) != c.edges_into_carriers.end();
                std::vector<int32_t> both =
                    algorithm_output(c.algorithm, (1u << (from - 1)) | (1u << (to - 1)));
                EXPECT_EQ(both != alone[to - 1], expected)
                    << "algorithm " << c.algorithm << " " << from << "->" << to;
            }
        }
    }
}

TEST(Fm, FeedbackChangesOnlyOperator1) {
    std::vector<int32_t> pure = algorithm_output(7, 0b0001, 0);
    std::vector<int32_t> fed = algorithm_output(7, 0b0001, 7);
    EXPECT_NE(pure, fed);
    EXPECT_EQ(algorithm_output(7, 0b0010, 0), algorithm_output(7, 0b0010, 7));
}

TEST(Fm, GainScalesTheSumAndClampsAt16Bits) {
    auto peak_with_gain = [](int32_t gain, int channels, uint8_t total_level) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        chip.set_fm_gain(gain);
        for (int ch = 0; ch < channels; ++ch) {
            setup_sine_voice(chip, ch, 4, 1040);
            // All four operators as carriers at the same level and pitch.
            for (int op = 0; op < 4; ++op) {
                uint8_t reg = static_cast<uint8_t>(0x40 + op * 4 + (ch % 3));
                if (ch < 3)
                    write0(chip, reg, total_level);
                else
                    write1(chip, reg, total_level);
            }
        }
        for (int ch = 0; ch < channels; ++ch) key_on(chip, ch);
        std::vector<int32_t> s = render_fm(chip, 2000);
        auto [lo, hi] = std::minmax_element(s.begin(), s.end());
        return std::make_pair(*lo, *hi);
    };
    auto [lo, hi] = peak_with_gain(49152, 6, 0);
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    // A quiet voice: gain 49152 gives three quarters of 65536.
    auto quiet_default = peak_with_gain(65536, 1, 40);
    auto quiet_player = peak_with_gain(49152, 1, 40);
    EXPECT_GT(quiet_default.second, 100);
    EXPECT_NEAR(quiet_player.second, quiet_default.second * 3 / 4, 2);
}

TEST(Fm, ClockOnceAdvancesOneFmSampleAndUpdatesTheHeldOutput) {
    RecordingOwner owner_a, owner_b;
    opna::Ym2608 a(owner_a), b(owner_b);
    for (opna::Ym2608* chip : {&a, &b}) {
        setup_sine_voice(*chip, 0, 4, 1040);
        key_on(*chip, 0, 0x1);
    }
    opna::Frame fa[2], fb[40];
    a.generate(fa, 1);
    a.clock_once();
    a.generate(fa + 1, 1);  // no new FM sample is due: the frame shows the stepped output
    b.generate(fb, 40);
    EXPECT_EQ(fa[0].fm_left, fb[0].fm_left);
    EXPECT_EQ(fa[1].fm_left, fb[18].fm_left);
    EXPECT_NE(fb[0].fm_left, fb[18].fm_left);
}

// Timer A counts once per FM sample (144 master clocks), timer B once per 16.
TEST(Timers, FlagsRiseAfterTheirPeriods) {
    struct TimerCase {
        uint8_t reg_a_high, reg_a_low, reg_b, control;
        uint8_t flag;
        int fm_samples;  // FM samples until the flag rises
    };
    const TimerCase cases[] = {
        {0xff, 0x03, 0, 0x05, 1, 1},   // timer A value 1023: 1 tick
        {0xfa, 0x00, 0, 0x05, 1, 24},  // timer A value 1000: 24 ticks
        {0, 0, 0xff, 0x0a, 2, 16},     // timer B value 255: 1 tick
        {0, 0, 0xfe, 0x0a, 2, 32},     // timer B, 2 ticks
    };
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        write0(chip, 0x24, c.reg_a_high);
        write0(chip, 0x25, c.reg_a_low);
        write0(chip, 0x26, c.reg_b);
        write0(chip, 0x27, c.control);
        int samples = 0;
        while ((chip.read_status() & c.flag) == 0 && samples < 100000) {
            chip.clock_once();
            ++samples;
        }
        EXPECT_EQ(samples, c.fm_samples) << int(c.control);
        write0(chip, 0x27, static_cast<uint8_t>(c.control | (c.flag << 4)));
        EXPECT_EQ(chip.read_status() & c.flag, 0);
    }
}

}  // namespace

namespace {

// Channel 3 with its four operators as carriers, each alone at its own frequency.
TEST(Fm, Channel3SpecialModeGivesEachOperatorItsOwnFrequency) {
    struct OpCase {
        unsigned op;     // operator number 1..4
        uint8_t tl_reg;  // its total-level register
        uint16_t fnum;   // the frequency it should play (block 4)
    };
    // 0xA9 drives operator 1, 0xAA operator 2, 0xA8 operator 3 and 0xA2 operator 4.
    const OpCase cases[] = {{1, 0x42, 600}, {2, 0x4a, 700}, {3, 0x46, 800}, {4, 0x4e, 900}};
    for (uint8_t mode : {0x40, 0x00}) {
        for (const auto& c : cases) {
            RecordingOwner owner;
            opna::Ym2608 chip(owner);
            setup_sine_voice(chip, 2, 4, 900);
            for (uint8_t tl : {0x42, 0x4a, 0x46, 0x4e}) write0(chip, tl, tl == c.tl_reg ? 0 : 127);
            const std::pair<uint8_t, uint16_t> special[] = {{0xa9, 600}, {0xaa, 700}, {0xa8, 800}};
            for (auto [reg, fnum] : special) {
                write0(chip, static_cast<uint8_t>(reg + 4),
                       static_cast<uint8_t>((4 << 3) | (fnum >> 8)));
                write0(chip, reg, static_cast<uint8_t>(fnum & 0xff));
            }
            key_on(chip, 2);
            render_fm(chip, 10);
            write0(chip, 0x27, mode);  // switching the mode while the note sounds
            double f = measure_frequency(render_fm(chip, 20000), kFmRate);
            uint16_t fnum = mode ? c.fnum : 900;
            double expected = fnum * 8.0 * kFmRate / (1 << 20);  // (fnum << 4) / 2 per sample
            EXPECT_NEAR(f, expected, expected * 0.002)
                << "operator " << c.op << " mode " << int(mode);
        }
    }
}

TEST(Fm, CsmModeKeysChannel3OnEveryTimerAOverflow) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 2, 4, 1040);
    // CSM uses the special frequencies for operators 1..3: let operator 4 (0xA2) sound.
    write0(chip, 0x42, 127);
    write0(chip, 0x4e, 0);
    write0(chip, 0x8e, 0x0f);  // fastest release: each CSM key-on is a short burst
    write0(chip, 0x24, 0x80);  // timer A value 512: 512 FM samples
    write0(chip, 0x25, 0x00);
    write0(chip, 0x27, 0x81);  // CSM mode, timer A running
    std::vector<int32_t> s = render_fm(chip, 4 * 512 + 10);
    int bursts = 0;
    bool loud = false;
    for (int32_t v : s) {
        bool now = std::abs(v) > 1000;
        if (now && !loud) ++bursts;
        if (now) loud = true;
        if (std::abs(v) < 10) loud = false;
    }
    EXPECT_EQ(bursts, 4);
}

TEST(Fm, SsgTypeEnvelopesRepeatHoldOrEnd) {
    enum class Ending { Repeats, Silent, Loud };
    struct ShapeCase {
        uint8_t shape;
        Ending end;
        bool starts_quiet;
    };
    const ShapeCase cases[] = {
        {8, Ending::Repeats, false}, {9, Ending::Silent, false},  {10, Ending::Repeats, false},
        {11, Ending::Loud, false},   {12, Ending::Repeats, true}, {13, Ending::Loud, true},
        {14, Ending::Repeats, true}, {15, Ending::Silent, true},
    };
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        setup_sine_voice(chip, 0, 7, 1040);
        write0(chip, 0x60, 24);  // decay: a cycle of 512 units takes about 10 ms
        write0(chip, 0x80, 0xff);
        write0(chip, 0x90, c.shape);
        key_on(chip, 0, 0x1);
        std::vector<int32_t> s = render_fm(chip, 30000);
        auto peak = [&](size_t from) {
            int32_t m = 0;
            for (size_t i = from; i < from + 16; ++i) m = std::max(m, std::abs(s[i]));
            return m;
        };
        EXPECT_EQ(peak(0) < 500, c.starts_quiet) << int(c.shape);
        int32_t lo = 1 << 20, hi = 0;
        for (size_t at = 20000; at < 29000; at += 16) {
            lo = std::min(lo, peak(at));
            hi = std::max(hi, peak(at));
        }
        switch (c.end) {
            case Ending::Repeats:
                EXPECT_GT(hi, 3000) << int(c.shape);
                EXPECT_LT(lo, 500) << int(c.shape);
                break;
            case Ending::Silent:
                EXPECT_EQ(hi, 0) << int(c.shape);
                break;
            case Ending::Loud:
                EXPECT_GT(lo, 3000) << int(c.shape);
                break;
        }
    }
}

}  // namespace

namespace {

std::vector<int32_t> render_lfo_voice(uint8_t lfo, uint8_t sensitivity, bool am, size_t samples) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 0, 7, 1040);
    write0(chip, 0x60, am ? 0x80 : 0x00);
    write0(chip, 0xb4, static_cast<uint8_t>(0xc0 | sensitivity));
    write0(chip, 0x22, lfo);
    key_on(chip, 0, 0x1);
    return render_fm(chip, samples);
}

TEST(Lfo, AmplitudeModulationRunsAtTheChipsFrequencies) {
    const double measured_hz[8] = {4.01, 5.63, 6.10, 6.47, 6.99, 9.85, 54.2, 86.7};
    for (uint8_t rate = 0; rate < 8; ++rate) {
        std::vector<int32_t> s = render_lfo_voice(static_cast<uint8_t>(0x08 | rate), 0x30, true,
                                                  static_cast<size_t>(kFmRate * 1.2));
        // Peak of each 16-sample period of the 3.5 kHz tone, then its dips (AM maxima).
        std::vector<int32_t> env;
        for (size_t i = 0; i + 16 <= s.size(); i += 16) {
            int32_t m = 0;
            for (size_t k = i; k < i + 16; ++k) m = std::max(m, std::abs(s[k]));
            env.push_back(m);
        }
        std::vector<int32_t> centred(env.size());
        int64_t mean = 0;
        for (int32_t v : env) mean += v;
        mean /= static_cast<int64_t>(env.size());
        for (size_t i = 0; i < env.size(); ++i) centred[i] = env[i] - static_cast<int32_t>(mean);
        // Upward crossings of the mean, counted only after a clear dip (the envelope
        // moves in small steps that would otherwise count twice).
        int32_t hysteresis = static_cast<int32_t>(mean / 8);
        std::vector<size_t> rises;
        bool low = false;
        for (size_t i = 0; i < centred.size(); ++i) {
            if (centred[i] < -hysteresis) low = true;
            if (low && centred[i] >= 0) {
                rises.push_back(i);
                low = false;
            }
        }
        ASSERT_GE(rises.size(), 3u) << int(rate);
        double hz = double(rises.size() - 1) * kFmRate / 16 / double(rises.back() - rises.front());
        EXPECT_NEAR(hz, measured_hz[rate], measured_hz[rate] * 0.01) << "LFO rate " << int(rate);
    }
    // Depth: sensitivity 3 swings the level by 11.8 dB.
    std::vector<int32_t> s = render_lfo_voice(0x08, 0x30, true, static_cast<size_t>(kFmRate));
    int32_t lo = 1 << 20, hi = 0;
    for (size_t i = 0; i + 16 <= s.size(); i += 16) {
        int32_t m = 0;
        for (size_t k = i; k < i + 16; ++k) m = std::max(m, std::abs(s[k]));
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    EXPECT_NEAR(20 * std::log10(double(hi) / lo), 11.8, 0.3);
}

TEST(Lfo, VibratoDepthFollowsTheSensitivity) {
    const double documented_cents[8] = {0, 3.4, 6.7, 10, 14, 20, 40, 80};
    for (uint8_t pms : {0, 4, 5, 6, 7}) {
        std::vector<int32_t> s =
            render_lfo_voice(0x08, pms, false, static_cast<size_t>(kFmRate * 0.6));
        // Frequency over windows of 32 samples' worth of crossings.
        std::vector<double> crossings;
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i - 1] < 0 && s[i] >= 0)
                crossings.push_back(double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]));
        double lo = 1e9, hi = 0;
        for (size_t i = 0; i + 16 < crossings.size(); ++i) {
            double f = 16 * kFmRate / (crossings[i + 16] - crossings[i]);
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
        double centre = 1040 * 64.0 * kFmRate / (1 << 20);
        EXPECT_NEAR(1200 * std::log2(hi / centre), documented_cents[pms],
                    0.1 + documented_cents[pms] * 0.08)
            << "sensitivity " << int(pms);
        EXPECT_NEAR(1200 * std::log2(centre / lo), documented_cents[pms],
                    0.1 + documented_cents[pms] * 0.08)
            << "sensitivity " << int(pms);
    }
}

}  // namespace

namespace {

// Records the timer and interrupt hooks.
struct HookOwner : RecordingOwner {
    std::vector<std::pair<uint32_t, int32_t>> timers;
    std::vector<bool> irq;
    void set_timer(uint32_t timer, int32_t clocks) override { timers.emplace_back(timer, clocks); }
    void update_irq(bool asserted) override { irq.push_back(asserted); }
};

TEST(Timers, ReportDurationsAndRaiseTheInterruptWhenEnabled) {
    HookOwner owner;
    opna::Ym2608 chip(owner);
    write0(chip, 0x29, 0x81);  // six channels, timer A interrupt enabled
    write0(chip, 0x24, 0xff);
    write0(chip, 0x25, 0x00);  // timer A value 1020: 4 ticks of one FM sample
    write0(chip, 0x26, 0xf0);  // timer B value 240: 16 ticks of 16 FM samples
    write0(chip, 0x27, 0x0f);
    ASSERT_EQ(owner.timers.size(), 2u);
    EXPECT_EQ(owner.timers[0], std::make_pair(0u, 4 * 144));
    EXPECT_EQ(owner.timers[1], std::make_pair(1u, 16 * 16 * 144));
    for (int i = 0; i < 4; ++i) chip.clock_once();
    EXPECT_EQ(owner.irq, std::vector<bool>{true});
    write0(chip, 0x27, 0x1f);  // reset the timer A flag
    EXPECT_EQ(owner.irq, (std::vector<bool>{true, false}));
    // Timer B's flag rises too, but its interrupt is masked.
    for (int i = 0; i < 16 * 16; ++i) chip.clock_once();
    EXPECT_TRUE(chip.read_status() & 2);
    EXPECT_EQ(owner.irq.back(), true);  // timer A again, not B
    write0(chip, 0x27, 0x00);
    EXPECT_EQ(owner.timers.size(), 4u);
    EXPECT_EQ(owner.timers[2].second, -1);
}

}  // namespace

namespace {

TEST(Fm, PanRoutesEachChannelToItsSides) {
    struct PanCase {
        uint8_t pan;
        bool left, right;
    };
    const PanCase cases[] = {
        {0xc0, true, true}, {0x80, true, false}, {0x40, false, true}, {0x00, false, false}};
    for (int ch : {0, 4}) {
        for (const auto& c : cases) {
            RecordingOwner owner;
            opna::Ym2608 chip(owner);
            setup_sine_voice(chip, ch, 4, 1040);
            if (ch < 3)
                write0(chip, static_cast<uint8_t>(0xb4 + ch), c.pan);
            else
                write1(chip, static_cast<uint8_t>(0xb4 + ch - 3), c.pan);
            key_on(chip, ch, 0x1);
            int32_t left = 0, right = 0;
            opna::Frame f[18];
            for (int i = 0; i < 500; ++i) {
                chip.generate(f, 18);
                left = std::max(left, std::abs(f[0].fm_left));
                right = std::max(right, std::abs(f[0].fm_right));
            }
            EXPECT_EQ(left > 1000, c.left) << ch << " " << int(c.pan);
            EXPECT_EQ(right > 1000, c.right) << ch << " " << int(c.pan);
        }
    }
}

}  // namespace

namespace {

// The peak of `s` over its whole length.
std::pair<int32_t, int32_t> extremes(const std::vector<int32_t>& s) {
    auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    return {*lo, *hi};
}

TEST(Fm, CarriersAddHalfTheirOutputWithNoClampPerChannel) {
    struct ScaleCase {
        unsigned carriers;  // operators of algorithm 7 at total level 0, all at one pitch
        int32_t peak;
    };
    const ScaleCase cases[] = {{0b0001, 4084}, {0b1111, 4 * 4084}};
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        // At the default gain: the chip's own scale.
        setup_sine_voice(chip, 0, 4, 1040);
        constexpr uint8_t kOffset[4] = {0, 8, 4, 12};
        for (int op = 0; op < 4; ++op)
            write0(chip, static_cast<uint8_t>(0x40 + kOffset[op]),
                   (c.carriers >> op) & 1 ? 0 : 127);
        key_on(chip, 0);
        auto [lo, hi] = extremes(render_fm(chip, 2000));
        EXPECT_EQ(hi, c.peak) << c.carriers;
        EXPECT_EQ(lo, -c.peak) << c.carriers;
    }
}

// Each sample moves the phase on before the output is computed: the first sample after
// a key-on already sounds one phase step into the wave.
TEST(Fm, TheFirstSampleAfterAKeyOnIsOnePhaseStepIn) {
    RecordingOwner owner;
    opna::Ym2608 chip(owner);
    setup_sine_voice(chip, 0, 4, 1040);  // 8320 phase units (8.1 of 1024 per turn) a sample
    key_on(chip, 0, 0x1);
    std::vector<int32_t> s = render_fm(chip, 3);
    for (int n = 1; n <= 3; ++n) {
        double expected = 4084 * std::sin(2 * M_PI * ((8320 * n >> 10) + 0.5) / 1024);
        EXPECT_NEAR(s[n - 1], expected, 3) << "sample " << n;
    }
}

TEST(Lfo, AmOperatorsAreAttenuatedByTheFullDepthWhileTheLfoIsOff) {
    struct AmCase {
        bool am_on;
        uint8_t ams;
        double db;
    };
    const AmCase cases[] = {
        {true, 3, -11.8}, {true, 2, -5.9}, {true, 1, -1.4}, {true, 0, 0}, {false, 3, 0}};
    int32_t plain = extremes(render_lfo_voice(0x00, 0, false, 500)).second;
    for (const auto& c : cases) {
        int32_t peak =
            extremes(render_lfo_voice(0x00, static_cast<uint8_t>(c.ams << 4), c.am_on, 500)).second;
        EXPECT_NEAR(20 * std::log10(double(peak) / plain), c.db, 0.1) << int(c.ams) << c.am_on;
    }
    // Switched on, the tremolo starts from that full depth and rises.
    std::vector<int32_t> s = render_lfo_voice(0x08, 0x30, true, 4000);
    int32_t start = extremes({s.begin(), s.begin() + 32}).second;
    int32_t later = extremes({s.begin() + 3000, s.end()}).second;
    EXPECT_NEAR(20 * std::log10(double(start) / plain), -11.8, 0.1);
    EXPECT_GT(later, start * 3 / 2);
}

// Without register 0x29 bit 7, channels 4 to 6 run on unheard: setting it lets them be
// heard at once, as if they had been heard all along.
TEST(Fm, SixChannelBitOnlyMutesChannels4To6) {
    RecordingOwner owner_a, owner_b;
    opna::Ym2608 muted(owner_a), heard(owner_b);
    for (opna::Ym2608* chip : {&muted, &heard}) {
        setup_sine_voice(*chip, 4, 4, 1040);
        write1(*chip, 0x51, 0x08);  // a slow attack, so the envelope's progress shows
        write0(*chip, 0x29, chip == &muted ? 0x00 : 0x80);
        key_on(*chip, 4, 0x1);
    }
    std::vector<int32_t> silent = render_fm(muted, 3000);
    render_fm(heard, 3000);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int32_t v) { return v == 0; }));
    write0(muted, 0x29, 0x80);
    EXPECT_EQ(render_fm(muted, 500), render_fm(heard, 500));
}

TEST(Fm, AnFnumLowByteWithoutANewHighByteIsIgnored) {
    struct LatchCase {
        uint8_t high_reg, low_reg;  // channel 3: 0xA6/0xA2 drive operator 4, 0xAC/0xA8 operator 3
        uint8_t audible_tl_reg;
        bool high_again;  // a high byte between the two low bytes
    };
    const LatchCase cases[] = {{0xa6, 0xa2, 0x4e, false},
                               {0xa6, 0xa2, 0x4e, true},
                               {0xac, 0xa8, 0x46, false},
                               {0xac, 0xa8, 0x46, true}};
    for (const auto& c : cases) {
        RecordingOwner owner;
        opna::Ym2608 chip(owner);
        setup_sine_voice(chip, 2, 4, 1040);
        write0(chip, 0x27, 0x40);  // channel 3 special mode
        write0(chip, 0x42, 127);
        write0(chip, c.audible_tl_reg, 0);
        write0(chip, c.high_reg, 0x22);  // block 4, F-number 0x210
        write0(chip, c.low_reg, 0x10);
        if (c.high_again) write0(chip, c.high_reg, 0x22);
        write0(chip, c.low_reg, 0x80);  // F-number 0x280, if taken
        key_on(chip, 2);
        double f = measure_frequency(render_fm(chip, 20000), kFmRate);
        double expected = (c.high_again ? 0x280 : 0x210) * 8.0 * kFmRate / (1 << 20);
        EXPECT_NEAR(f, expected, expected * 0.002) << std::hex << int(c.low_reg) << c.high_again;
    }
}

}  // namespace
