/*
 * Turns note bytes into pitch values by looking the semitone up in a one-octave table, then
 * shifting the SSG period by the octave or placing the octave above the F-number as the block.
 */
#include "fmplayer/fm_tables.h"

namespace fmplayer {

namespace fm_tables {

namespace {
constexpr uint16_t kFNumbers[16] = {618, 655,  694,  735,  779, 825, 874, 926,
                                    981, 1040, 1102, 1167, 0,   0,   0,   0};
constexpr uint16_t kSsgPeriods[16] = {3816, 3602, 3400, 3208, 3028, 2858, 2698, 2546,
                                      2404, 2268, 2142, 2022, 0,    0,    0,    0};
}  // namespace

uint16_t f_number(uint8_t semitone) {
    return kFNumbers[semitone & 0x0F];
}

uint16_t ssg_octave1_period(uint8_t semitone) {
    return kSsgPeriods[semitone & 0x0F];
}

uint32_t ssg_period_of_note(uint8_t note) {
    const uint32_t period = ssg_octave1_period(note & 0x0F);
    const uint32_t octave = note >> 4;
    // The table is octave 1: every octave above halves the period, octave 0 doubles it.
    if (octave > 9) return period >> 8;
    // Note 0x30 is octave 3, semitone 0: 3816 >> 2 = 954.
    if (octave >= 2) return period >> (octave - 1);
    if (octave == 1) return period;
    return period << 1;
}

uint16_t fm_frequency_of_note(uint8_t note) {
    const uint16_t block = (note >> 4) & 7;
    // Every F-number is below 2048, so it never reaches the block bits: note 0x49 gives 4 << 11 |
    // 1040 = 9232.
    return static_cast<uint16_t>(block << 11 | f_number(note & 0x0F));
}

}  // namespace fm_tables

}  // namespace fmplayer
