// Mixes a synthesizer's notes into its output block. FM notes of one algorithm are
// generated up to sixteen at a time in vector lanes where the processor allows it (the
// others one by one), a window of frames at a time, into integer samples; then every
// note's samples of the window are added into the mix in the notes' own order (channel by
// channel, each channel's notes in the order they started), so each mixed value sums
// exactly as if the notes had been rendered one after the other.
#pragma once

#include <cstdint>
#include <memory>

#include "fmsynth/fm_note.h"
#include "fmsynth/midi_channel.h"
#include "fmsynth/note_group.h"
#include "fmsynth/note_pool.h"

namespace fmsynth {

class NoteMixer {
  public:
    static constexpr int kMaxEntries = NotePool::kPolyphony + 1;

    NoteMixer();

    // The best kernel the processor offers is used unless another one is chosen here (it
    // must be one the processor runs).
    void use_kernel(NoteKernel kernel) { kernel_ = kernel; }

    // Renders `count` entries into buffer and sets their `sounding` flags.
    void render(MidiChannel::MixEntry* entries, int count, double* buffer, int32_t frames,
                double sample_rate);

  private:
    static constexpr int32_t kWindow = NoteGroup::kWindow;
    // Each group key gives full groups and at most one smaller one.
    static constexpr int kMaxGroups = 16 + kMaxEntries / NoteGroup::kMostNotes;

    void render_fm_notes(MidiChannel::MixEntry* entries, int count, double* buffer, int32_t frames,
                         double sample_rate);
    void form_groups(int count, int32_t frames);

    NoteKernel kernel_ = best_note_kernel();
    std::unique_ptr<NoteGroup[]> groups_;
    // A window of samples for each note.
    std::unique_ptr<int32_t[]> scratch_;
    int group_count_ = 0;
    fm_note* notes_[kMaxEntries];
    fm_note::Gains gains_[kMaxEntries];
    int32_t* samples_[kMaxEntries];
    int32_t keys_[kMaxEntries];
    int32_t strides_[kMaxEntries];
    int16_t group_of_[kMaxEntries];  // -1: generated on its own
    int32_t* group_out_[kMaxGroups][NoteGroup::kMostNotes];
};

}  // namespace fmsynth
