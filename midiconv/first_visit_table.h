// The tick at which each (track, command position) first ran: an append-only table of at
// most 16384 entries with a hash index beside it, so that the lookup done before every
// executed command costs a probe or two instead of a scan of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace midiconv {

class FirstVisitTable {
  public:
    static constexpr uint32_t kCapacity = 16384;

    void allocate();
    bool allocated() const { return entries_ != nullptr; }
    void reset();

    // Remembers tick for (track, position) unless that key is known or the table is full;
    // true when it did.
    bool record(int track, uint32_t position, uint32_t tick);

    // The tick at which (track, position) first ran, if it was recorded.
    std::optional<uint32_t> find(int track, uint32_t position) const;

    // Where a backward jump to target lands in time: the exact position, else the nearest
    // recorded position up to 15 bytes above it, else 1, 2 or 3 bytes below it.
    std::optional<uint32_t> loop_start_tick(int track, uint32_t target) const;

    uint32_t size() const { return count_; }

  private:
    static constexpr uint32_t kIndexSlots = kCapacity * 4;  // load factor at most 1/4
    static constexpr uint16_t kEmptySlot = 0xFFFF;

    struct Entry {
        uint64_t key;
        uint32_t tick;
    };

    static uint64_t make_key(int track, uint32_t position) {
        return static_cast<uint64_t>(static_cast<uint32_t>(track)) << 32 | position;
    }
    static uint32_t slot_for(uint64_t key);
    // Index slot holding key, or the empty slot where it would go.
    uint32_t probe(uint64_t key) const;

    std::unique_ptr<Entry[]> entries_;
    std::vector<uint16_t> index_;  // entry number per slot; kEmptySlot when unused
    // Slots taken during this conversion, so reset clears only those.
    std::vector<uint32_t> used_slots_;
    uint32_t count_ = 0;
};

}  // namespace midiconv
