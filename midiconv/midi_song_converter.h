// Converts a loaded MIDI song (kinds .mpy, .mpw2, .mpsmv) into a Standard MIDI File in
// memory: the tracks run tick by tick, the loop is found and marked with "loopStart" and
// "loopEnd", the extra tracks are added on port 1 and the file is written, format 1.
#pragma once

#include <cstdint>

#include "midiconv/conversion_storage.h"
#include "midiconv/midi_map.h"
#include "song/song_image.h"

namespace midiconv {

class MidiSongConverter {
  public:
    // Size of the buffer a MIDI player keeps for the converted file.
    static constexpr int32_t kOutputCapacity = 0x200000;

    // Writes the file into out (capacity bytes) and its length into *out_length (0 when the
    // file did not fit). True when a file of more than 22 bytes was produced. False, without
    // touching anything, when out or out_length is missing or capacity is not positive; false
    // with *out_length 0 when storage cannot be allocated, the song is not a MIDI song or has
    // no tracks. Never throws. storage is the player's own, reused across conversions.
    static bool convert(const song::SongImage& image, MidiMapFamily family, int32_t variant,
                        MidiConversionStorage& storage, uint8_t* out, int32_t capacity,
                        uint32_t* out_length);
};

}  // namespace midiconv
