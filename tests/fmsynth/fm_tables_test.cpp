/*
 * Checks the shared FM lookup tables at chosen indices: ends, centres and the notes where a value
 * changes. Integer tables and detune rows are compared exactly, while the rate tables are
 * recomputed from their formulas and compared as doubles. The last test ties the amplitude scale
 * to the envelope's level scale.
 */
#include "fmsynth/fm_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fmsynth {
namespace {

const FmTables& t() {
    return fm_tables();
}

TEST(FmTables, IntegerTablesAtChosenIndices) {
    struct Case {
        const char* what;
        // Both values are 64 bits wide, so entries from tables of different integer types fit one
        // list.
        int64_t actual;
        int64_t expected;
    };
    // Fractions are cut off, not rounded. The sine at 512, an eighth of a turn, is 32767 × 0.70711
    // = 23169.8, stored as 23169. The power entries match 32767^(i/4096), so entry 907 is 9.996,
    // stored as 9. Pitch entries hold 65536 × (factor - 1) at 64 entries per semitone: one
    // semitone up gives 3896.97, stored as 3896, and one octave down gives -32768.
    const Case cases[] = {
        {"sine 0", t().sine[0], 0},
        {"sine quarter", t().sine[1024], 32767},
        {"sine half", t().sine[2048], 0},
        {"sine three quarters", t().sine[3072], -32767},
        {"sine 512", t().sine[512], 23169},
        {"power 0", t().power[0], 1},
        {"power 907", t().power[907], 9},
        {"power 4095", t().power[4095], 32683},
        {"power at full level", t().power[4096], 32767},
        {"pitch centre", t().pitch[8192], 0},
        {"pitch one semitone up", t().pitch[8192 + 64], 3896},
        {"pitch one octave down", t().pitch[8192 - 768], -32768},
        {"ams 0", t().ams_depth[0], 0},
        {"ams 1", t().ams_depth[1], 36},
        {"ams 2", t().ams_depth[2], 95},
        {"ams 3", t().ams_depth[3], 119},
        {"tl 0", t().tl[0], 32767},
        {"tl 8 (-6 dB)", t().tl[8], 8230},
        {"tl 127 at least 1", t().tl[127], 1},
        {"sl full", t().sl[0][0], 268435456},
        {"sl silent", t().sl[15][127], 0},
        {"keyscale ks0 c4", t().keyscale[0][60], 2},
        {"keyscale ks3 c4", t().keyscale[3][60], 16},
        {"keyscale ks3 g4", t().keyscale[3][67], 17},
        {"keyscale ks3 b4", t().keyscale[3][71], 19},
        {"keyscale ks3 limited", t().keyscale[3][127], 31},
        {"keyscale ks3 lowest", t().keyscale[3][0], 0},
        {"feedback 0", t().feedback_shift[0], 31},
        {"feedback 1", t().feedback_shift[1], 6},
        {"feedback 7", t().feedback_shift[7], 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(FmTables, DetuneRows) {
    struct Case {
        int row, note;
        double hz;
    };
    // Several cases sit in pairs on both sides of a change, such as notes 23 and 24 in row 1. Row
    // 2 drops back to 0 from note 120, while row 3 still holds 1.164 at note 127.
    const Case cases[] = {
        {0, 0, 0},      {0, 127, 0},     {1, 23, 0},     {1, 24, 0.053},  {1, 66, 0.106},
        {1, 67, 0.159}, {1, 95, 0.37},   {1, 96, 0.423}, {1, 127, 0.423}, {2, 12, 0},
        {2, 13, 0.053}, {2, 71, 0.37},   {2, 83, 0.529}, {2, 119, 0.846}, {2, 120, 0},
        {2, 127, 0},    {3, 13, 0.106},  {3, 59, 0.37},  {3, 60, 0.423},  {3, 93, 1.005},
        {3, 95, 1.058}, {3, 127, 1.164},
    };
    for (const Case& c : cases) {
        // The comparison is exact, so the table has to hold these very decimal values; a computed
        // approximation would fail.
        EXPECT_EQ(t().detune[c.row][c.note], c.hz) << "row " << c.row << " note " << c.note;
    }
}

TEST(FmTables, RateTablesFollowTheirFormulas) {
    for (int r : {0, 17, 40, 63}) {
        for (int tl : {0, 20, 127}) {
            // Speed is a time factor that shrinks as the rate grows: at r = 40 it is 10^-3, which
            // makes both table entries 1000 times those at r = 0.
            double speed = std::pow(10.0, -0.075 * r);
            EXPECT_DOUBLE_EQ(t().attack_rate[r][tl], t().tl[tl] / (speed * 15.3262));
            EXPECT_DOUBLE_EQ(t().decay_rate[r][tl],
                             t().tl[tl] * 285352288.11451596 / 32767 / (speed * 211.84));
        }
    }
    EXPECT_DOUBLE_EQ(t().lfo_frequency[0], 3.98);
    EXPECT_DOUBLE_EQ(t().lfo_frequency[7], 72.2);
}

TEST(FmTables, LevelOfFullScaleIsTwoToThe28) {
    // This is the same 268435456 that the sustain table gives for no attenuation. Amplitude 1 maps
    // to level 0 because its logarithm is 0.
    EXPECT_EQ(amplitude_to_level(32767), kFullLevel);
    EXPECT_EQ(amplitude_to_level(1), 0u);
}

}  // namespace
}  // namespace fmsynth
