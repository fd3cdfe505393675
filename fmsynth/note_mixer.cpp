#include "fmsynth/note_mixer.h"

#include <algorithm>

#include "fmsynth/fm_note.h"

namespace fmsynth {
namespace {

constexpr int kLanes = NoteGroup::kMostNotes;
constexpr int kGroupKeys = 16;
// Fewer notes of one kind than this are generated one by one.
constexpr int kSmallestGroup = 3;
// So are the notes of shorter blocks.
constexpr int32_t kShortestGroupedBlock = 64;

}  // namespace

NoteMixer::NoteMixer()
    // Every window is written before it is read, so the samples are left uninitialised: a
    // synthesizer that sounds few notes never touches most of them.
    : groups_(std::make_unique<NoteGroup[]>(kMaxGroups)),
      scratch_(
          std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(kMaxEntries) * kWindow)) {}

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

// Notes of one key, sixteen to a group; a remainder too small to be worth the lanes is
// generated note by note, unless the remainder of the same algorithm's other key (with or
// without amplitude modulation) makes it big enough: such notes share the modulated code,
// which gives unmodulated notes their very samples (fm_note_together.cpp). Which note takes
// which lane changes no sample (the mix adds them in the notes' own order whatever the
// lanes), so the notes are ordered by their finished operators first: lanes whose operators
// all finished together let the vector code skip those operators (fm_note_together.cpp),
// and notes alike in that tend to sit side by side.
void NoteMixer::form_groups(int count, int32_t frames) {
    group_count_ = 0;
    std::fill_n(group_of_, count, int16_t{-1});
    if (frames < kShortestGroupedBlock || kernel_ == NoteKernel::Plain) return;
    int order[kMaxEntries];
    int rank[kMaxEntries];
    fm_note* group[kLanes];
    // The notes a key leaves to be generated one by one (fewer than kSmallestGroup).
    int left_over[kGroupKeys][kSmallestGroup];
    int left_over_count[kGroupKeys] = {};
    auto start_group = [&](const int* members, int size) {
        for (int lane = 0; lane < size; ++lane) group[lane] = notes_[members[lane]];
        groups_[group_count_].start(kernel_, group, size, frames);
        for (int lane = 0; lane < size; ++lane) {
            group_of_[members[lane]] = static_cast<int16_t>(group_count_);
            group_out_[group_count_][lane] =
                scratch_.get() + static_cast<ptrdiff_t>(members[lane]) * kWindow;
        }
        ++group_count_;
    };
    for (int key = 0; key < kGroupKeys; ++key) {
        int total = 0;
        for (int j = 0; j < count; ++j) {
            if (keys_[j] != key) continue;
            int finished = 0;
            for (int k = 0; k < 4; ++k) finished |= notes_[j]->op(k).envelope.is_finished() << k;
            // Operator 4 finished first, then 3, and so on; ties in the notes' order.
            rank[j] = (15 - finished) * kMaxEntries + j;
            order[total++] = j;
        }
        std::sort(order, order + total, [&](int x, int y) { return rank[x] < rank[y]; });
        int first = 0;
        for (; first < total && group_count_ < kMaxGroups; first += kLanes) {
            const int size = std::min(kLanes, total - first);
            if (size < kSmallestGroup) break;
            start_group(order + first, size);
        }
        if (first < total && total - first < kSmallestGroup) {
            left_over_count[key] = total - first;
            std::copy(order + first, order + total, left_over[key]);
        }
    }
    // Keys 2a and 2a + 1: one algorithm without and with amplitude modulation.
    for (int key = 0; key < kGroupKeys && group_count_ < kMaxGroups; key += 2) {
        const int size = left_over_count[key] + left_over_count[key + 1];
        if (left_over_count[key] == 0 || left_over_count[key + 1] == 0 || size < kSmallestGroup)
            continue;
        int members[2 * kSmallestGroup];
        std::copy_n(left_over[key], left_over_count[key], members);
        std::copy_n(left_over[key + 1], left_over_count[key + 1], members + left_over_count[key]);
        start_group(members, size);
    }
}

void NoteMixer::render_fm_notes(MidiChannel::MixEntry* entries, int count, double* buffer,
                                int32_t frames, double sample_rate) {
    for (int j = 0; j < count; ++j) {
        gains_[j] = notes_[j]->output_gains(entries[j].left, entries[j].right);
        notes_[j]->prepare(sample_rate);
        keys_[j] = notes_[j]->group_key();
    }
    form_groups(count, frames);
    // Every note has a window of samples of its own.
    for (int j = 0; j < count; ++j) {
        samples_[j] = scratch_.get() + static_cast<ptrdiff_t>(j) * kWindow;
        strides_[j] = 1;
    }
    for (int32_t start = 0; start < frames; start += kWindow) {
        const int32_t n = std::min(kWindow, frames - start);
        for (int g = 0; g < group_count_; ++g) groups_[g].generate(group_out_[g], n);
        for (int j = 0; j < count; ++j) {
            if (group_of_[j] < 0) notes_[j]->generate(samples_[j], n);
        }
        accumulate_notes(kernel_, buffer + 2 * start, samples_, strides_, gains_, count, n);
    }
    for (int g = 0; g < group_count_; ++g) groups_[g].finish();
    for (int j = 0; j < count; ++j) entries[j].sounding = notes_[j]->has_sounding_carrier();
}

}  // namespace fmsynth
