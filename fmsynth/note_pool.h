// The notes of one synthesizer: a fixed number of slots, each holding one note built in
// place, linked per channel in the order the notes started. Starting a note takes a free
// slot and ending one gives it back, in constant time; nothing is allocated after the pool
// is built, so the render path never allocates.
#pragma once

#include <cstdint>
#include <memory>

#include "fmsynth/note.h"

namespace fmsynth {

enum class NoteState : int32_t { Held = 0, Released = 1, Cut = 2 };

class NotePool {
  public:
    // Notes one synthesizer sounds at once. When a note starts with every one in use, the
    // least needed note gives way: the oldest already released (or cut) and not held by a
    // pedal, else the oldest held by a pedal, else the oldest of all.
    static constexpr int kPolyphony = 256;
    static constexpr int kChannels = 16;
    static constexpr int16_t kNone = -1;

    struct Slot {
        NoteStorage storage;
        note* voice = nullptr;
        int32_t key = 0;  // note number of the Note On that started it
        NoteState state = NoteState::Held;
        uint64_t serial = 0;  // start order
        int16_t prev = kNone;
        int16_t next = kNone;
        uint8_t channel = 0;
    };

    NotePool();
    ~NotePool();
    NotePool(const NotePool&) = delete;
    NotePool& operator=(const NotePool&) = delete;

    // Storage for a note about to start; always available (one slot beyond the polyphony
    // stays free for it). Either start() or cancel() follows.
    NoteStorage& storage_for_next() { return slots_[free_[free_count_ - 1]].storage; }
    // The note built in storage_for_next() starts on `channel`: it joins the channel's list,
    // after the least needed note gave way if the polyphony is reached.
    void start(int channel, note* voice, int32_t key);

    int16_t first(int channel) const { return heads_[channel]; }
    Slot& operator[](int16_t index) { return slots_[index]; }
    const Slot& operator[](int16_t index) const { return slots_[index]; }
    // Ends the slot's note and frees the slot; returns the next slot of its channel.
    int16_t remove(int16_t index);
    void remove_all(int channel);

    // Whether a pedal holds the released notes of a channel (damper or sostenuto down).
    void set_pedal(int channel, bool down) { pedal_[channel] = down; }
    int size() const { return kSlots - free_count_; }

  private:
    static constexpr int kSlots = kPolyphony + 1;

    int16_t least_needed() const;

    std::unique_ptr<Slot[]> slots_;
    int16_t free_[kSlots];
    int free_count_ = 0;
    int16_t heads_[kChannels];
    int16_t tails_[kChannels];
    bool pedal_[kChannels] = {};
    uint64_t next_serial_ = 0;
};

}  // namespace fmsynth
