// The receiver of the events a sequencer delivers. The MIDI player's ports implement it
// and forward the messages to their synthesizers, one per MIDI port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sequencer {

class output {
  public:
    // A channel message: status in bits 0..7, first data byte in bits 8..15,
    // second data byte in bits 16..23 (0 for messages that have only one).
    virtual void on_short_message(uint32_t port, uint32_t message) = 0;

    // A system-exclusive message, from its leading 0xF0 to its final 0xF7 inclusive.
    virtual void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) = 0;

    // A meta event (End of Track included): its type and its data bytes. Meta events
    // belong to the song as a whole, so they carry no port.
    virtual void on_meta(uint8_t type, const uint8_t* data, size_t length) = 0;

    // A seek is starting over from the first event: every receiver returns to its
    // power-on state before the events are delivered again.
    virtual void on_reset() = 0;

  protected:
    // Receivers are never destroyed through this interface.
    ~output() = default;
};

}  // namespace sequencer
