// Mixes a synthesizer's notes into its output block. FM notes are generated first, those
// of one algorithm eight at a time in vector lanes where the processor allows it, into
// integer samples; then every note's samples are added into the mix in the notes' own
// order (channel by channel, each channel's notes in the order they started), so each
// mixed value sums exactly as if the notes had been rendered one after the other.
#pragma once

#include <cstdint>
#include <memory>

#include "fmsynth/fm_note.h"
#include "fmsynth/midi_channel.h"
#include "fmsynth/note_pool.h"

namespace fmsynth {

class NoteMixer {
  public:
    static constexpr int kMaxEntries = NotePool::kPolyphony + 1;

    NoteMixer();

    // Renders `count` entries into buffer and sets their `sounding` flags.
    void render(MidiChannel::MixEntry* entries, int count, double* buffer, int32_t frames,
                double sample_rate);

  private:
    // Frames generated before they are mixed.
    static constexpr int32_t kChunk = 512;

    void render_fm_notes(MidiChannel::MixEntry* entries, int count, double* buffer, int32_t frames,
                         double sample_rate);

    std::unique_ptr<int32_t[]> scratch_;
    fm_note* notes_[kMaxEntries];
    fm_note::Gains gains_[kMaxEntries];
    const int32_t* samples_[kMaxEntries];
    int32_t keys_[kMaxEntries];
    int32_t strides_[kMaxEntries];
};

}  // namespace fmsynth
