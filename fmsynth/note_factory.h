// Where a channel gets its notes: the voice bank behind it chooses the voice.
#pragma once

#include <cstdint>
#include <memory>

#include "fmsynth/note.h"

namespace fmsynth {

class note_factory {
  public:
    virtual ~note_factory() = default;

    // A new note for `program` (bank MSB << 14 | bank LSB << 7 | program change number),
    // note number 0..127 and velocity 1..127; null when no voice applies.
    virtual std::unique_ptr<note> create_note(int32_t program, int32_t note_number,
                                              int32_t velocity, double pitch_factor) = 0;
};

}  // namespace fmsynth
