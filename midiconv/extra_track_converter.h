// Plays a MIDI song's extra tracks (written in the FM songs' command encoding) tick by tick
// and turns them into MIDI messages on port 1, extra track i on channel i.
#pragma once

#include <cstdint>

#include "song/song_image.h"

namespace midiconv {

struct ExtraTrackRecord {
    static constexpr int kMaxBytes = 11;

    uint32_t tick = 0;
    uint32_t port = 1;
    uint8_t length = 0;  // 2 or 3 for channel messages, 6 for a tempo meta event
    uint8_t bytes[kMaxBytes] = {};
};

class ExtraTrackConverter {
  public:
    static constexpr uint32_t kRecordCapacity = 8192;
    static constexpr uint32_t kTickLimit = 200000;
    // Commands all extra tracks together may run; bounds zero-time loops (a jump to itself).
    static constexpr uint64_t kCommandBudget = 1u << 24;

    // Fills records (at most capacity) and returns how many were written; last_tick gets
    // the tick at which the last extra track ended (0 when none ran). Once the records are
    // full nothing more could be kept: the run stops there, and last_tick is that tick.
    static uint32_t run(const song::SongImage& image, ExtraTrackRecord* records, uint32_t capacity,
                        uint32_t* last_tick);

    // Pan operand 0..126 spread over 0..127 (larger operands give 127).
    static uint8_t pan_value(uint8_t m);
    // Note number from octave (high nibble) and semitone (low nibble), at most 127.
    static uint8_t note_number(uint8_t m);
    // Pitch bend from the 0x8000-centred frequency and detune values, 0..0x3FFF.
    static uint16_t pitch_bend_value(uint16_t pitch, uint16_t detune);
};

}  // namespace midiconv
