// Pitch tables shared by the interpreter and the beeper.
#pragma once

#include <cstdint>

namespace fmplayer {

namespace fm_tables {

// F-numbers of one octave for note semitones 0..11; 12..15 give 0.
uint16_t f_number(uint8_t semitone);

// SSG tone period of octave 1 for semitones 0..11; 12..15 give 0.
uint16_t ssg_octave1_period(uint8_t semitone);

// Tone period of a note byte (octave in the high four bits, semitone in the low four).
uint32_t ssg_period_of_note(uint8_t note);

// Block and F-number of a note byte as the chip's 14-bit frequency value
// (block in bits 11..13); bit 7 of the note is ignored.
uint16_t fm_frequency_of_note(uint8_t note);

}  // namespace fm_tables

}  // namespace fmplayer
