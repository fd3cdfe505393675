// Where a channel gets its notes: the voice bank behind it chooses the voice.
#pragma once

#include <cstdint>

#include "fmsynth/note.h"

namespace fmsynth {

class note_factory {
  public:
    virtual ~note_factory() = default;

    // Builds a new note for `program` (bank MSB << 14 | bank LSB << 7 | program change
    // number), note number 0..127 and velocity 1..127 in `storage` and returns it; null when
    // no voice applies. The caller ends the note's life with std::destroy_at.
    virtual note* create_note(NoteStorage& storage, int32_t program, int32_t note_number,
                              int32_t velocity, double pitch_factor) = 0;
};

}  // namespace fmsynth
