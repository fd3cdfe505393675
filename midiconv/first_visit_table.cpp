/*
 * Maps a track and position to the first tick recorded for it, by open addressing with linear
 * probing: index slots hold entry numbers, and the entries hold key and tick. allocate must come
 * before record; reset then empties the table for reuse by clearing just the slots that record
 * noted.
 */
#include "midiconv/first_visit_table.h"

namespace midiconv {

static_assert(FirstVisitTable::kCapacity < 0xFFFF, "entry numbers must fit the index slots");

void FirstVisitTable::allocate() {
    // Entries are written before they are read (count_ says how many): left uninitialised.
    entries_ = std::make_unique_for_overwrite<Entry[]>(kCapacity);
    index_.assign(kIndexSlots, kEmptySlot);
    used_slots_.reserve(kCapacity);
    used_slots_.clear();
    count_ = 0;
}

void FirstVisitTable::reset() {
    for (uint32_t slot : used_slots_) index_[slot] = kEmptySlot;
    used_slots_.clear();
    count_ = 0;
}

uint32_t FirstVisitTable::slot_for(uint64_t key) {
    // Multiplicative hashing: the high bits of the product are well mixed.
    const uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    // The shift leaves 16 bits, exactly enough for the 65536 slots.
    return static_cast<uint32_t>(mixed >> 48) & (kIndexSlots - 1);
}

uint32_t FirstVisitTable::probe(uint64_t key) const {
    uint32_t slot = slot_for(key);
    // Ends because at most 16384 of the 65536 slots are ever taken, so an empty one always turns
    // up.
    while (index_[slot] != kEmptySlot && entries_[index_[slot]].key != key) {
        slot = (slot + 1) & (kIndexSlots - 1);
    }
    return slot;
}

bool FirstVisitTable::record(int track, uint32_t position, uint32_t tick) {
    const uint64_t key = make_key(track, position);
    const uint32_t slot = probe(key);
    if (index_[slot] != kEmptySlot || count_ >= kCapacity) return false;
    entries_[count_] = Entry{key, tick};
    index_[slot] = static_cast<uint16_t>(count_);
    used_slots_.push_back(slot);
    ++count_;
    return true;
}

std::optional<uint32_t> FirstVisitTable::find(int track, uint32_t position) const {
    // Also keeps a table that was never allocated from being probed, as its index is still empty.
    if (count_ == 0) return std::nullopt;
    const uint32_t slot = probe(make_key(track, position));
    if (index_[slot] == kEmptySlot) return std::nullopt;
    return entries_[index_[slot]].tick;
}

std::optional<uint32_t> FirstVisitTable::loop_start_tick(int track, uint32_t target) const {
    // The smallest recorded position in target .. target + 15 (target itself first).
    for (uint32_t offset = 0; offset <= 15; ++offset) {
        // Widened to 64 bits so that a target near 0xFFFFFFFF stops the search instead of wrapping
        // round to position 0.
        const uint64_t position = uint64_t{target} + offset;
        if (position > 0xFFFFFFFFu) break;
        if (auto tick = find(track, static_cast<uint32_t>(position))) return tick;
    }
    // The second condition keeps target - below from wrapping: target 2 tries 1 and 0, target 0
    // tries nothing.
    for (uint32_t below = 1; below <= 3 && below <= target; ++below) {
        if (auto tick = find(track, target - below)) return tick;
    }
    return std::nullopt;
}

}  // namespace midiconv
