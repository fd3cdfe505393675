#include "fmsynth/note_pool.h"

#include <memory>

namespace fmsynth {

// A slot's note storage is written only by the note built in it, so it is left unfilled:
// a synthesizer is made at every open, most sound few notes.
NotePool::NotePool() : slots_(std::make_unique_for_overwrite<Slot[]>(kSlots)) {
    for (int i = 0; i < kSlots; ++i) free_[i] = static_cast<int16_t>(kSlots - 1 - i);
    free_count_ = kSlots;
    for (int c = 0; c < kChannels; ++c) heads_[c] = tails_[c] = kNone;
}

NotePool::~NotePool() {
    for (int c = 0; c < kChannels; ++c) remove_all(c);
}

void NotePool::start(int channel, note* voice, int32_t key) {
    const int16_t index = free_[--free_count_];  // where storage_for_next() pointed
    if (size() > kPolyphony) remove(least_needed());
    Slot& s = slots_[index];
    s.voice = voice;
    s.key = key;
    s.state = NoteState::Held;
    s.serial = next_serial_++;
    s.channel = static_cast<uint8_t>(channel);
    s.next = kNone;
    s.prev = tails_[channel];
    if (s.prev != kNone) {
        slots_[s.prev].next = index;
    } else {
        heads_[channel] = index;
    }
    tails_[channel] = index;
}

int16_t NotePool::remove(int16_t index) {
    Slot& s = slots_[index];
    const int16_t next = s.next;
    if (s.prev != kNone) {
        slots_[s.prev].next = next;
    } else {
        heads_[s.channel] = next;
    }
    if (next != kNone) {
        slots_[next].prev = s.prev;
    } else {
        tails_[s.channel] = s.prev;
    }
    std::destroy_at(s.voice);
    s.voice = nullptr;
    free_[free_count_++] = index;
    return next;
}

void NotePool::remove_all(int channel) {
    for (int16_t i = heads_[channel]; i != kNone;) i = remove(i);
}

// Scans the sounding notes: only when every slot is taken, so at most once per note-on.
int16_t NotePool::least_needed() const {
    int16_t best[3] = {kNone, kNone, kNone};  // released, held by a pedal, any
    for (int c = 0; c < kChannels; ++c) {
        for (int16_t i = heads_[c]; i != kNone; i = slots_[i].next) {
            const Slot& s = slots_[i];
            int rank = 2;
            if (s.state == NoteState::Cut) {
                rank = 0;
            } else if (s.state == NoteState::Released) {
                rank = pedal_[c] ? 1 : 0;
            }
            for (int r = rank; r < 3; ++r) {
                if (best[r] == kNone || s.serial < slots_[best[r]].serial) best[r] = i;
            }
        }
    }
    for (const int16_t candidate : best) {
        if (candidate != kNone) return candidate;
    }
    return kNone;
}

}  // namespace fmsynth
