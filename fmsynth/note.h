// A sounding key of the synthesizer. The channel that started it tells it about key-off,
// pedals, pitch and modulation, and asks it block by block to add its output to a mix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fmsynth {

class fm_note;

// Room for one note, provided by the synthesizer's note pool: a factory builds its note in
// place there, so that starting a note never allocates.
inline constexpr size_t kNoteStorageBytes = 1024;
struct NoteStorage {
    alignas(16) std::byte bytes[kNoteStorageBytes];
};

class note {
  public:
    virtual ~note() = default;

    // Adds `frames` stereo frames to `buffer` (interleaved left/right) at `sample_rate`
    // with the given channel gains. Returns false once the note has fallen silent.
    virtual bool synthesize(double* buffer, int32_t frames, double sample_rate, double left,
                            double right) = 0;
    virtual void release(int32_t velocity) = 0;  // key off; the velocity is not used
    virtual void cut() = 0;                      // fade out quickly whatever the state
    virtual void set_pitch_factor(double factor) = 0;
    virtual void set_tremolo(int32_t depth, double rate) = 0;  // depth 0..127
    virtual void set_vibrato(double semitones, double rate) = 0;
    virtual void set_damper(int32_t value) = 0;     // 0..127
    virtual void set_sostenuto(int32_t value) = 0;  // 0..127
    virtual void set_freeze(int32_t value) = 0;     // 0..127

    // The FM note behind this note, for mixers that render FM notes together; null for
    // notes of other kinds.
    virtual fm_note* as_fm_note() { return nullptr; }

    // Read by the channel: exclusive group (0 = none) and pan 0..16383.
    int32_t group() const { return group_; }
    int32_t pan() const { return pan_; }

  protected:
    note(int32_t group, int32_t pan) : group_(group), pan_(pan) {}

  private:
    int32_t group_;
    int32_t pan_;
};

}  // namespace fmsynth
