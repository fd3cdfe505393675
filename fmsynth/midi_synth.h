// A 16-channel FM MIDI sound module in software. Messages take effect at once; time
// advances only through render_mix. Used from one thread at a time; any number of
// synthesizers may run side by side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fmsynth/midi_channel.h"
#include "fmsynth/note_factory.h"
#include "fmsynth/note_mixer.h"

namespace fmsynth {

inline constexpr int kChannelCount = 16;

class MidiSynth {
  public:
    // The factory is kept by reference and must outlive the synthesizer.
    explicit MidiSynth(note_factory& factory);

    // A channel message; data bytes are taken modulo 128.
    void short_message(uint8_t status, uint8_t data1, uint8_t data2);
    // A whole system-exclusive message from 0xF0 to 0xF7; unrecognised ones are ignored.
    void system_exclusive(const uint8_t* bytes, size_t length);
    // Deletes every note at once and returns to the power-on state (mode none).
    void reset();
    // Adds `frames` interleaved stereo frames into `buffer`; returns the number of notes
    // processed (finished ones included).
    int32_t render_mix(double* buffer, int32_t frames, double sample_rate);
    // As render_mix where nothing is heard: the notes move on and end exactly as they would
    // have, without their output being computed (note_skip.cpp).
    void skip(int32_t frames, double sample_rate);

    SynthMode mode() const { return mode_; }
    int32_t master_volume() const { return master_volume_; }
    int32_t master_balance() const { return master_balance_; }
    double master_tuning_factor() const { return master_tuning_factor_; }
    const MidiChannel& channel(int index) const { return channels_[index]; }
    // Notes sounding on all channels together.
    int note_count() const { return pool_.size(); }

  private:
    void apply_reset_state();
    void change_mode(SynthMode mode);
    void update_master_tuning();

    NotePool pool_;
    std::array<MidiChannel, kChannelCount> channels_;
    NoteMixer mixer_;
    MidiChannel::MixEntry mix_[NoteMixer::kMaxEntries];
    int32_t master_expression_ = 8192;
    int32_t master_volume_ = 16383;
    int32_t master_balance_ = 8192;
    int32_t master_fine_tuning_ = 8192;
    int32_t master_coarse_tuning_ = 8192;
    double master_tuning_factor_ = 1.0;
    SynthMode mode_ = SynthMode::none;
};

}  // namespace fmsynth
