#include "midiconv/midi_song_converter.h"

bool MidiSongConverter::convert(const SongImage&, MidiMapFamily, int32_t, MidiConversionStorage&,
                                uint8_t* out, int32_t capacity, uint32_t* out_length) {
    if (out == nullptr || out_length == nullptr || capacity <= 0) return false;
    *out_length = 0;
    return false;
}
