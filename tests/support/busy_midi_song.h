// A busy MIDI song for benchmarks and tool tests: every channel plays its own arpeggio with
// its own program, volume and pan, inside a counted loop that the song repeats for ever.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/song_builder.h"

namespace song_builder {

struct BusyMidiSongShape {
    int tracks = 16;           // 1..64; tracks 16 and up play on the second port
    int passes = 8;            // passes of the eight-note pattern inside the song's loop
    uint8_t note_ticks = 12;   // length of each note, in ticks (96 ticks per second)
    uint8_t intro_ticks = 48;  // rest before the loop starts
};

// The command stream of one track, to be placed at `start` in the song data.
inline Bytes busy_midi_track(uint32_t start, int track, const BusyMidiSongShape& shape) {
    static constexpr int kPattern[8] = {0, 4, 7, 12, 16, 12, 7, 4};
    const int channel = track % 16;
    const bool drums = channel == 9;
    Bytes out;
    auto put = [&out](std::initializer_list<uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    auto put_address = [&out](uint32_t position) {
        const uint32_t stored = stored_address(position);
        out.push_back(static_cast<uint8_t>(stored & 0xFF));
        out.push_back(static_cast<uint8_t>(stored >> 8));
    };
    if (track >= 16) put({0x26, 0, 0});  // second port
    const auto program = static_cast<uint8_t>((track * 7) % 96);
    put({0x02, program, program});  // program
    put({0x05, 100, 100});          // volume
    put({0x0C, static_cast<uint8_t>(16 + channel * 6), static_cast<uint8_t>(16 + channel * 6)});
    put({0x13, static_cast<uint8_t>(70 + track % 40), 0});  // velocity
    put({0x03, 0, shape.intro_ticks});                      // rest
    const uint32_t loop_begin = start + static_cast<uint32_t>(out.size());
    put({0x17, static_cast<uint8_t>(shape.passes), 0});
    const uint32_t body = start + static_cast<uint32_t>(out.size());
    for (int i = 0; i < 8; ++i) {
        const int note = drums ? (i % 2 == 0 ? 36 : (i % 4 == 1 ? 42 : 38))
                               : 40 + (channel % 4) * 7 + kPattern[(i + track) % 8];
        put({0x01, static_cast<uint8_t>(note), shape.note_ticks});
    }
    out.push_back(0x18);  // loop end
    put_address(body);
    out.push_back(0x0A);  // back to the loop's beginning, for ever
    put_address(loop_begin);
    return out;
}

// The whole song file (.mpy, standard layout).
inline Bytes busy_midi_song(const BusyMidiSongShape& shape = {}) {
    MidiSongBuilder song;
    song.title("Busy MIDI example");
    if (shape.tracks > 32) song.track_mode(1);  // 64 track entries
    for (int t = 0; t < shape.tracks; ++t) {
        const uint32_t start = song.block().size();
        const Bytes commands = busy_midi_track(start, t, shape);
        song.add_track(t, static_cast<uint8_t>(t % 16), commands);
    }
    return song.build();
}

}  // namespace song_builder
