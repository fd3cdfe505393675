// The FM voice bank: melodic voices by program identifier and drum voices by drum
// number, with the fallbacks that pick a voice for any program and key.
#pragma once

#include <cstdint>
#include <map>

#include "fmsynth/fm_voice.h"
#include "fmsynth/note_factory.h"

namespace fmsynth {

// Bank select MSB of drum kits.
inline constexpr int32_t kDrumBankMsb = 120;
// Number of the fallback entry of each bank.
inline constexpr int32_t kFallbackVoice = -1;

// The voice every melodic program plays when the bank has nothing better: a sine on
// operator 1 at half the note frequency, the other operators silent.
FmVoice default_voice();

class fm_note_factory final : public note_factory {
  public:
    fm_note_factory();

    note* create_note(NoteStorage& storage, int32_t program, int32_t note_number, int32_t velocity,
                      double pitch_factor) override;

    // Empties both banks and installs the default voice as the melodic fallback.
    void clear();
    // Stores a copy of a voice whose fields are all in range; false (and no change) otherwise.
    bool set_program(int32_t number, const FmVoice& voice);
    bool set_drum_program(int32_t number, const FmDrumVoice& drum);

    // The voices a note would use; null when none applies.
    const FmVoice* find_melodic(int32_t program) const;
    const FmDrumVoice* find_drum(int32_t program, int32_t note_number) const;

    const std::map<int32_t, FmVoice>& melodic_bank() const { return melodic_; }
    const std::map<int32_t, FmDrumVoice>& drum_bank() const { return drums_; }

  private:
    std::map<int32_t, FmVoice> melodic_;
    std::map<int32_t, FmDrumVoice> drums_;
};

// Whether a program identifier selects a drum kit (bank select MSB 120).
inline bool is_drum_program(int32_t program) {
    return (program >> 14) == kDrumBankMsb;
}

}  // namespace fmsynth
