// One timed MIDI message of a conversion, and the fixed-capacity list that collects them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace midiconv {

// Records are written whole by the list's store functions and only stored ones are read,
// so they have no initialisers: the list's seven megabytes cost nothing until used.
struct MidiEvent {
    static constexpr int kMaxBytes = 128;

    uint32_t tick;
    int32_t port;
    int32_t sequence;          // breaks ties between events of equal tick: store order
    uint8_t length;            // 0 = empty record
    uint8_t bytes[kMaxBytes];  // only the first length bytes are set
};

// Storage is reserved once (allocate) and reused; a store into a full list is dropped.
class MidiEventList {
  public:
    static constexpr uint32_t kCapacity = 0xC000;  // 49152

    // Left uninitialised: a decoder opening a song touches only the records it stores.
    void allocate() {
        if (!events_) events_.reset(new MidiEvent[kCapacity]);
    }
    bool allocated() const { return events_ != nullptr; }

    // Empties the list and restarts the sequence counter.
    void reset() {
        count_ = 0;
        next_sequence_ = 0;
        limit_ = kCapacity;
    }

    // Stores beyond limit are dropped until the limit is raised again (at most kCapacity):
    // keeps room for the events that close a song.
    void set_limit(uint32_t limit) { limit_ = limit < kCapacity ? limit : kCapacity; }

    // Stores a message of 1..128 bytes; false when it was dropped.
    bool store(uint32_t tick, int32_t port, const uint8_t* bytes, uint32_t length) {
        if (length == 0 || length > MidiEvent::kMaxBytes || count_ >= limit_) return false;
        MidiEvent& e = events_[count_++];
        e.tick = tick;
        e.port = port;
        e.sequence = next_sequence_++;
        e.length = static_cast<uint8_t>(length);
        std::memcpy(e.bytes, bytes, length);
        return true;
    }

    // Stores a channel message of 2 or 3 bytes without building it elsewhere first.
    bool store_short(uint32_t tick, int32_t port, uint8_t status, uint8_t data1, uint8_t data2,
                     uint8_t length) {
        if (count_ >= limit_) return false;
        MidiEvent& e = events_[count_++];
        e.tick = tick;
        e.port = port;
        e.sequence = next_sequence_++;
        e.length = length;
        e.bytes[0] = status;
        e.bytes[1] = data1;
        e.bytes[2] = data2;
        return true;
    }

    uint32_t size() const { return count_; }
    bool full() const { return count_ >= limit_; }
    MidiEvent& operator[](uint32_t i) { return events_[i]; }
    const MidiEvent& operator[](uint32_t i) const { return events_[i]; }
    MidiEvent* begin() { return events_.get(); }
    MidiEvent* end() { return events_.get() + count_; }
    const MidiEvent* begin() const { return events_.get(); }
    const MidiEvent* end() const { return events_.get() + count_; }

    // Keeps the first n events (used after compacting the list in place).
    void truncate(uint32_t n) {
        if (n < count_) count_ = n;
    }

  private:
    std::unique_ptr<MidiEvent[]> events_;
    uint32_t count_ = 0;
    uint32_t limit_ = kCapacity;
    int32_t next_sequence_ = 0;
};

}  // namespace midiconv
