// The synthesizers of a MIDI song, one per MIDI port (at most four), and the sequencer's
// output that routes the song's events to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fmsynth/midi_synth.h"
#include "fmsynth/note_factory.h"
#include "sequencer/smf_output.h"

namespace midiplayer {

class MidiPorts final : public sequencer::output {
  public:
    static constexpr int32_t kMaxPorts = 4;

    // Every synthesizer plays from voices, which must outlive the ports.
    explicit MidiPorts(fmsynth::note_factory& voices);

    // Makes the song's ports playable: count is taken into 1..4. False when a synthesizer
    // could not be created; no port plays then.
    bool open(int32_t count);
    // No port plays: events are dropped and mixing adds nothing.
    void close() { count_ = 0; }
    int32_t count() const { return count_; }
    // The synthesizer of a playing port, else null.
    const fmsynth::MidiSynth* synthesizer(int32_t port) const;

    // While muted (during a seek), messages that start or stop notes are dropped.
    void set_muted(bool muted) { muted_ = muted; }
    // Adds every port's next frames into the interleaved stereo buffer.
    void mix(double* frames, uint32_t count, uint32_t rate);
    // Every synthesizer back to its power-on state.
    void reset();

    // The sequencer's output: messages for a port that has no synthesizer go to port 0.
    void on_short_message(uint32_t port, uint32_t message) override;
    void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) override;
    void on_meta(uint8_t type, const uint8_t* data, size_t length) override;
    void on_reset() override;

  private:
    fmsynth::MidiSynth& synth_for(uint32_t port);

    fmsynth::note_factory& voices_;
    fmsynth::MidiSynth first_;
    // Ports 1..3 are created when a song first needs them and kept for later songs.
    std::array<std::unique_ptr<fmsynth::MidiSynth>, kMaxPorts - 1> extra_;
    std::array<fmsynth::MidiSynth*, kMaxPorts> synths_{&first_};
    int32_t count_ = 0;
    bool muted_ = false;
};

}  // namespace midiplayer
