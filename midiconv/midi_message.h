// Building MIDI messages of up to 128 bytes: channel messages and the system-exclusive
// frames of the Roland, Yamaha and universal kinds.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "midiconv/midi_event.h"
#include "midiconv/midi_map.h"

namespace midiconv {

struct MidiMessage {
    // One spare byte, so a builder may run one past the stored maximum and be refused.
    uint8_t bytes[MidiEvent::kMaxBytes + 8];  // only the first length bytes are set
    uint32_t length = 0;

    void append(uint8_t b) {
        if (length < sizeof bytes) bytes[length++] = b;
    }
    void append(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) append(b);
    }
    bool storable() const { return length >= 1 && length <= MidiEvent::kMaxBytes; }
};

// (128 - (sum mod 128)) mod 128: the Roland checksum of address and data bytes.
uint8_t roland_checksum(uint32_t sum);

// Channel message: 2 bytes for program change and channel pressure, 3 otherwise. Data bytes
// are kept as given.
MidiMessage channel_message(uint8_t status, uint8_t data1, uint8_t data2);

// F0 41 10 model 12, body, checksum over the body, F7.
MidiMessage roland_frame(uint8_t model, std::initializer_list<uint8_t> body);
// F0 43 10 model, body, F7 (no command byte, no checksum).
MidiMessage yamaha_frame(uint8_t model, std::initializer_list<uint8_t> body);
// Roland frame with model 0x42: a 3-byte address and one value.
MidiMessage gs_parameter(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t value);
// F0 43 10 4C, a 3-byte address, the values, F7.
MidiMessage xg_parameter(uint8_t a0, uint8_t a1, uint8_t a2, std::initializer_list<uint8_t> values);

// Set Tempo meta event for a song tick of tick_length units of 1/1248000 s: with 48 ticks per
// quarter note that is tick_length x 500 / 13 microseconds per quarter note.
MidiMessage tempo_meta_event(uint32_t tick_length);

// The reset message that opens each port for the family.
MidiMessage reset_message(MidiMapFamily family);

// Roland frame whose body is taken from a byte array.
MidiMessage roland_frame(uint8_t model, const uint8_t* body, uint32_t body_length);

}  // namespace midiconv
