// A MIDI song with a loop from 1 s to 3 s: one track that rests for a second, then plays a
// note for two seconds and jumps back to it.
#pragma once

#include <cstdint>

#include "tests/support/song_builder.h"

namespace song_builder {

inline Bytes looping_midi_song() {
    MidiSongBuilder song;
    const uint32_t start = MidiSongBuilder::kHeaderSize;
    const uint32_t note = start + 3;
    const uint16_t target = static_cast<uint16_t>(stored_address(note));
    song.add_track(0, 0,
                   {0x03, 0, 96,    // rest one second
                    0x01, 60, 192,  // note for two seconds
                    0x0A, static_cast<uint8_t>(target & 0xFF), static_cast<uint8_t>(target >> 8)});
    return song.build();
}

}  // namespace song_builder
