#include "fmsynth/note_mixer.h"

#include <algorithm>

#include "fmsynth/fm_note.h"

namespace fmsynth {
namespace {

constexpr int kLanes = fm_note::kMostTogether;
constexpr int kGroupKeys = 16;
// Fewer notes of one kind than this are generated one by one.
constexpr int kSmallestGroup = 3;
constexpr int kScratchChunks = 2 * NoteMixer::kMaxEntries;

}  // namespace

NoteMixer::NoteMixer()
    // One chunk per note, or per group of eight lanes (at most twice the notes in it). Every
    // chunk is written before it is read, so it is left uninitialised: a synthesizer that
    // sounds few notes never touches most of it.
    : scratch_(std::make_unique_for_overwrite<int32_t[]>(
          static_cast<size_t>(2 * kMaxEntries + kLanes) * kChunk)) {}

void NoteMixer::render(MidiChannel::MixEntry* entries, int count, double* buffer, int32_t frames,
                       double sample_rate) {
    bool all_fm = true;
    for (int j = 0; j < count; ++j) {
        notes_[j] = entries[j].voice->as_fm_note();
        all_fm = all_fm && notes_[j] != nullptr;
    }
    if (!all_fm) {
        for (int j = 0; j < count; ++j) {
            MidiChannel::MixEntry& e = entries[j];
            e.sounding = e.voice->synthesize(buffer, frames, sample_rate, e.left, e.right);
        }
        return;
    }
    render_fm_notes(entries, count, buffer, frames, sample_rate);
}

void NoteMixer::render_fm_notes(MidiChannel::MixEntry* entries, int count, double* buffer,
                                int32_t frames, double sample_rate) {
    for (int j = 0; j < count; ++j) {
        gains_[j] = notes_[j]->output_gains(entries[j].left, entries[j].right);
        notes_[j]->prepare(sample_rate);
        keys_[j] = notes_[j]->group_key();
    }
    const bool together = frames >= kChunk / 4 && fm_note::can_generate_together();
    fm_note* group[kLanes];
    int members[kLanes];
    for (int32_t start = 0; start < frames; start += kChunk) {
        const int32_t n = std::min(kChunk, frames - start);
        int32_t* free = scratch_.get();
        // Chunks kept free for the notes generated one by one.
        const int32_t* const lanes_end =
            scratch_.get() + static_cast<ptrdiff_t>(kScratchChunks - count) * n;
        bool placed[kMaxEntries] = {};
        if (together) {
            for (int key = 0; key < kGroupKeys; ++key) {
                int size = 0;
                int total = 0;
                for (int j = 0; j < count; ++j) total += keys_[j] == key;
                if (total < kSmallestGroup) continue;
                for (int j = 0; j <= count; ++j) {
                    if (j < count && keys_[j] == key) {
                        group[size] = notes_[j];
                        members[size++] = j;
                    }
                    const bool full = size == kLanes || (j == count && size >= kSmallestGroup);
                    if (!full) continue;
                    if (free + static_cast<ptrdiff_t>(kLanes) * n <= lanes_end) {
                        const int width = fm_note::generate_together(group, size, free, n);
                        for (int lane = 0; lane < size; ++lane) {
                            samples_[members[lane]] = free + lane;
                            strides_[members[lane]] = width;
                            placed[members[lane]] = true;
                        }
                        free += static_cast<ptrdiff_t>(width) * n;
                    }
                    size = 0;
                }
            }
        }
        for (int j = 0; j < count; ++j) {
            if (placed[j]) continue;
            notes_[j]->generate(free, n);
            samples_[j] = free;
            strides_[j] = 1;
            free += n;
        }
        accumulate_notes(buffer + 2 * start, samples_, strides_, gains_, count, n);
    }
    for (int j = 0; j < count; ++j) entries[j].sounding = notes_[j]->has_sounding_carrier();
}

}  // namespace fmsynth
