/*
 * Fills one FmTables object on the first fm_tables() call and hands out a const reference to it
 * afterwards. The waveform step comes first, then levels, then pitch. Within a step order matters:
 * the two level thresholds are searched in the finished power table, and the rates are scaled by
 * peaks already stored in tl. amplitude_to_level goes the opposite way to power, computing the
 * logarithm directly.
 */
#include "fmsynth/fm_tables.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace fmsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Detune in Hz as runs of notes sharing one value: {last note of the run, Hz}.
struct DetuneRun {
    int last_note;
    double hz;
};

constexpr DetuneRun kDetuneRow1[] = {{23, 0},     {47, 0.053}, {66, 0.106},
                                     {71, 0.159}, {82, 0.212}, {90, 0.264},
                                     {94, 0.317}, {95, 0.37},  {127, 0.423}};
constexpr DetuneRun kDetuneRow2[] = {
    {12, 0},     {23, 0.053}, {44, 0.106}, {47, 0.159},  {58, 0.212}, {66, 0.264},
    {70, 0.317}, {71, 0.37},  {80, 0.423}, {82, 0.476},  {83, 0.529}, {90, 0.582},
    {92, 0.635}, {94, 0.688}, {95, 0.741}, {119, 0.846}, {127, 0}};
constexpr DetuneRun kDetuneRow3[] = {
    {12, 0},     {30, 0.106}, {35, 0.159}, {46, 0.212}, {54, 0.264}, {58, 0.317}, {59, 0.37},
    {68, 0.423}, {70, 0.476}, {71, 0.529}, {78, 0.582}, {80, 0.635}, {82, 0.688}, {83, 0.741},
    {90, 0.846}, {92, 0.899}, {94, 1.005}, {95, 1.058}, {127, 1.164}};

template <size_t N>
void fill_detune_row(std::array<double, 128>& row, const DetuneRun (&runs)[N]) {
    // The note carries over from run to run, so runs must be in ascending order and end at 127 to
    // cover the row. In kDetuneRow1, notes 0 to 23 get 0 and 24 to 47 get 0.053.
    int note = 0;
    for (const DetuneRun& run : runs) {
        for (; note <= run.last_note; ++note) row[note] = run.hz;
    }
}

void build_waveform_tables(FmTables& t) {
    for (int i = 0; i < kSineSize; ++i) {
        t.sine[i] = static_cast<int16_t>(std::trunc(std::sin(2 * kPi * i / kSineSize) * 32767));
    }
    for (int i = 0; i < 4096; ++i) {
        t.power[i] = static_cast<uint16_t>(std::trunc(std::pow(10.0, i / 907.1104943419011)));
    }
    // Set by hand so that full level gives exactly 32767, whatever pow and truncation would yield.
    t.power[4096] = 32767;
    t.silence.fill(0);
    // The amplitudes rise with the level, so the first level above each bound is found by
    // the first table entry above it.
    auto first_level_above = [&t](uint32_t amplitude) {
        uint32_t i = 0;
        while (i < 4096 && t.power[i] <= amplitude) ++i;
        // Shifted back to log-level units, since power is indexed by level >> 16. For amplitude 1
        // the search stops at entry 274, the first to hold 2.
        return i << 16;
    };
    t.level_above_1 = first_level_above(1);
    t.level_above_1024 = first_level_above(1024);
    for (int i = 0; i < 16384; ++i) {
        // The value is an exponent in octaves, zero at the centre index 8192. Index 8960 is 768
        // steps or 12 semitones up: exponent 1, stored as 65536.
        double semitones = (i / 16384.0 - 0.5) * 256 / 12;
        t.pitch[i] = static_cast<int32_t>(std::trunc((std::pow(2.0, semitones) - 1) * 65536));
    }
    t.ams_depth = {0, static_cast<int32_t>(std::trunc(128 - std::pow(10.0, -0.144) * 128)),
                   static_cast<int32_t>(std::trunc(128 - std::pow(10.0, -0.59) * 128)),
                   static_cast<int32_t>(std::trunc(128 - std::pow(10.0, -1.18) * 128))};
}

void build_level_tables(FmTables& t) {
    for (int tl = 0; tl < 128; ++tl) {
        int32_t v = static_cast<int32_t>(std::trunc(std::pow(10.0, -0.075 * tl) * 32767));
        // From TL 61 on the product truncates to 0; the floor of 1 keeps the logarithm of a peak
        // finite.
        t.tl[tl] = std::max(v, 1);
    }
    for (int s = 0; s < 16; ++s) {
        for (int tl = 0; tl < 128; ++tl) {
            double v = std::pow(10.0, -0.3 * s) * std::pow(10.0, -0.075 * tl) * 32767;
            // Amplitudes up to 1 would have a zero or negative logarithm, so they become level 0.
            t.sl[s][tl] = v <= 1 ? 0 : static_cast<int32_t>(std::trunc(std::log10(v) * kLogScale));
        }
    }
    for (int r = 0; r < 64; ++r) {
        double speed = std::pow(10.0, -0.075 * r);
        for (int tl = 0; tl < 128; ++tl) {
            // Rate 0 takes 15.3262 seconds to reach the peak, and four rate steps roughly halve
            // that.
            t.attack_rate[r][tl] = t.tl[tl] / (speed * 15.3262);
            t.decay_rate[r][tl] = t.tl[tl] * 285352288.11451596 / 32767 / (speed * 211.84);
        }
    }
}

void build_pitch_tables(FmTables& t) {
    constexpr int kNoteInOctave[12] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3};
    for (int k = 0; k < 4; ++k) {
        for (int n = 0; n < 128; ++n) {
            // Four key codes per octave: note 60 gives 16, kept whole for KS 3 and shifted to 2
            // for KS 0. The clamp catches the lowest octave, which goes negative, and notes from
            // 108 up.
            int kc = std::clamp(4 * (n / 12 - 1) + kNoteInOctave[n % 12], 0, 31);
            t.keyscale[k][n] = kc >> (3 - k);
        }
    }
    t.detune[0].fill(0.0);
    fill_detune_row(t.detune[1], kDetuneRow1);
    fill_detune_row(t.detune[2], kDetuneRow2);
    fill_detune_row(t.detune[3], kDetuneRow3);
    t.feedback_shift = {31, 6, 5, 4, 3, 2, 1, 0};
    t.lfo_frequency = {3.98, 5.56, 6.02, 6.37, 6.88, 9.63, 48.1, 72.2};
}

std::unique_ptr<const FmTables> build_tables() {
    auto t = std::make_unique<FmTables>();
    build_waveform_tables(*t);
    build_level_tables(*t);
    build_pitch_tables(*t);
    return t;
}

}  // namespace

const FmTables& fm_tables() {
    // Held on the heap because the tables are far too large for a comfortable stack frame.
    static const std::unique_ptr<const FmTables> tables = build_tables();
    return *tables;
}

uint32_t amplitude_to_level(double amplitude) {
    // Amplitude 1 gives 0; anything lower has a negative logarithm, which doesn't fit the unsigned
    // result.
    return static_cast<uint32_t>(std::trunc(std::log10(amplitude) * kLogScale));
}

}  // namespace fmsynth
