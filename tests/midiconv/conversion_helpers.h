// Converting test songs and exporting the results for the independent reader (mido).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midiconv/midi_song_converter.h"
#include "tests/midiconv/smf_test_reader.h"
#include "tests/support/song_builder.h"

namespace midiconv_test {

using Bytes = std::vector<uint8_t>;

struct Conversion {
    bool ok = false;
    Bytes smf;
    smf_test::File file;
    // Per SMF track, the ticks the converter gave the events it wrote, in file order
    // (the port meta event included, the end of track left out).
    std::vector<std::vector<uint32_t>> expected_ticks;
};

// Loads song as kind and converts it with the given map.
Conversion convert(const Bytes& song, midiconv::MidiMapFamily family = midiconv::MidiMapFamily::Gs,
                   int32_t variant = 2, song::SongKind kind = song::SongKind::Mpy,
                   int32_t capacity = midiconv::MidiSongConverter::kOutputCapacity);

// Writes name.mid and name.ticks into the working folder for the mido check.
void export_for_mido(const std::string& name, const Conversion& c);

// Per SMF track, the ticks the writer should give the events of the list, in file order.
std::vector<std::vector<uint32_t>> expected_ticks_per_track(const midiconv::MidiEventList& events,
                                                            int tracks);

// Exports a file written from events for the mido check, named after the running test.
void export_written_file(const Bytes& smf, const midiconv::MidiEventList& events);

// Events of the first port track at tick (start-up events excluded by the caller's choice
// of tick), as byte strings.
std::vector<Bytes> port_events_at(const Conversion& c, uint32_t tick, size_t track = 1);

// One track on channel ch that rests for one tick, runs commands, then ends: the commands'
// events all lie at tick 1.
Bytes song_with_commands_at_tick_1(const Bytes& commands, uint8_t channel = 2,
                                   uint16_t version = 0);

// A 64-bit FNV-1a hash of a converted file, for tests that pin a conversion's bytes.
inline uint64_t smf_hash(const Bytes& smf) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const uint8_t byte : smf) hash = (hash ^ byte) * 0x100000001B3ull;
    return hash;
}

inline uint16_t addr(uint32_t position) {
    return static_cast<uint16_t>(song_builder::stored_address(position));
}

}  // namespace midiconv_test
