// Writes the event list of a conversion as a format-1 Standard MIDI File: a conductor track
// with every meta event, then one track per MIDI port opened by a port meta event.
#pragma once

#include <cstdint>
#include <memory>

#include "midiconv/midi_event.h"

namespace midiconv {

// One track chunk under construction. Its fixed capacity is reserved once and reused; it
// is left uninitialised, so a conversion touches only the bytes it writes.
class SmfTrackBuffer {
  public:
    void allocate(uint32_t capacity) {
        bytes_ = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        capacity_ = capacity;
    }
    void reset() {
        used_ = 0;
        last_tick_ = 0;
    }

    // Appends one event with its delta time, or nothing at all when the event would not
    // fit with room left for the end of the track. A dropped event leaves the last tick
    // alone, so the next event's delta still counts from the last event written.
    bool append_event(uint32_t tick, const uint8_t* bytes, uint32_t length);
    // Delta 0 and FF 2F 00; always has room, as every event leaves it free.
    void append_end_of_track();

    const uint8_t* data() const { return bytes_.get(); }
    uint32_t size() const { return used_; }

  private:
    static constexpr uint32_t kEndOfTrackSize = 4;

    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    uint32_t last_tick_ = 0;
};

// Buffers and sort space of the writer, owned by a decoder's conversion storage.
struct SmfWriterStorage {
    static constexpr uint32_t kConductorCapacity = 0x40000;
    static constexpr uint32_t kPortTrackCapacity = 0x80000;

    SmfTrackBuffer tracks[3];
    // Event indices in file order (tick, then sequence), filled by each write.
    std::unique_ptr<uint32_t[]> order;

    void allocate(uint32_t max_events);
    bool allocated() const { return order != nullptr; }
};

class SmfWriter {
  public:
    static constexpr uint32_t kTicksPerQuarterNote = 48;
    static constexpr int kMaxPortTracks = 2;

    // Writes the file for port_tracks ports (clamped to 1..2) into out and stores its length
    // in out_length, or 0 when it does not fit. Events of ports without a track are left out.
    static void write(const MidiEventList& events, SmfWriterStorage& storage, int port_tracks,
                      uint8_t* out, int64_t capacity, uint32_t* out_length);
};

// Appends value as a MIDI variable-length quantity; returns the number of bytes (1..5).
int encode_variable_length(uint32_t value, uint8_t* out);

}  // namespace midiconv
