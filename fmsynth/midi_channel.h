// One MIDI channel of the synthesizer: its program, bank, controllers, registered
// parameters and pedals, and the notes it has started and not yet seen finish.
#pragma once

#include <cstdint>
#include <vector>

#include "fmsynth/note.h"
#include "fmsynth/note_factory.h"
#include "fmsynth/note_pool.h"

namespace fmsynth {

enum class SynthMode : int32_t { none = 0, gm = 1, gm2 = 2, gs = 3, xg = 4 };

// What a channel knows of one of its notes, for tests and diagnostics.
struct NoteEntry {
    int32_t key = 0;  // note number of the Note On that started it
    NoteState state = NoteState::Held;
};

// Bank numbers are 14-bit: bank select MSB << 7 | LSB.
inline constexpr int32_t kDrumKitBank = 0x3C00;  // MSB 120, LSB 0
inline constexpr int32_t kMelodicBank = 0x3C80;  // MSB 121, LSB 0
inline constexpr int32_t kNoParameter = 0x3FFF;  // no RPN / NRPN selected
inline constexpr int32_t kCentre14 = 8192;

class MidiChannel {
  public:
    // `index` is the channel's number 0..15 in the synthesizer whose notes `pool` holds.
    MidiChannel(note_factory& factory, NotePool& pool, int index, int32_t default_bank);

    void note_off(int32_t key);
    void note_on(int32_t key, int32_t velocity);
    void key_pressure(int32_t key, int32_t value);
    void control_change(int32_t controller, int32_t value);
    void program_change(int32_t number);
    void channel_pressure(int32_t value);
    void pitch_bend(int32_t value);

    // Controller 121: expression, pressure, bend, modulation, pedals and parameter
    // selection back to their defaults; program, bank, volume, pan, tuning stay.
    void reset_all_controllers();
    // Everything back to the reset values (notes are not touched).
    void reset_state();
    // Every note not yet cut fades out quickly.
    void cut_all_notes();
    void delete_all_notes() { pool_->remove_all(index_); }
    void set_mode(SynthMode mode) { mode_ = mode; }
    void set_master_tuning(double factor);
    // Makes this part a drum part (or a melodic one) and selects its first program.
    void set_rhythm_part(bool drums);

    // One note to mix: its slot, and the gains of the channel and pan for it.
    struct MixEntry {
        int16_t slot;
        note* voice;
        double left, right;
        bool sounding;
    };
    // Appends the channel's notes in the order they started, with their gains. `master` is
    // the synthesizer's master volume × expression (14-bit), `balance` its master balance.
    void collect_notes(MixEntry* entries, int& count, int32_t master, int32_t balance);

    // State, for tests and diagnostics.
    int32_t program() const { return program_; }
    int32_t bank() const { return bank_; }
    int32_t pan() const { return pan_; }
    int32_t volume() const { return volume_; }
    int32_t expression() const { return expression_; }
    int32_t bend_sensitivity() const { return bend_sensitivity_; }
    int32_t fine_tuning() const { return fine_tuning_; }
    int32_t coarse_tuning() const { return coarse_tuning_; }
    int32_t modulation_range() const { return modulation_range_; }
    int32_t rpn() const { return rpn_; }
    int32_t nrpn() const { return nrpn_; }
    bool mono() const { return mono_; }
    double pitch_factor() const { return pitch_factor_; }
    SynthMode mode() const { return mode_; }
    // The channel's notes in the order they started.
    std::vector<NoteEntry> notes() const;

  private:
    void select_bank(int32_t bank);
    void release_held_notes();
    int32_t* selected_parameter();
    void data_entry(int32_t value);
    void update_pitch();
    void update_modulation();
    void set_damper(int32_t value);
    void set_sostenuto(int32_t value);
    void set_freeze(int32_t value);
    void set_pressure(int32_t value);
    static void set_high(int32_t& field, int32_t value) { field = (field & 0x7F) | (value << 7); }
    static void set_low(int32_t& field, int32_t value) { field = (field & 0x3F80) | value; }

    // Calls visit(slot) for every note of the channel, in the order they started.
    template <typename Visit>
    void for_each_note(Visit visit) {
        for (int16_t i = pool_->first(index_); i != NotePool::kNone; i = (*pool_)[i].next) {
            visit((*pool_)[i]);
        }
    }
    void update_pedal() { pool_->set_pedal(index_, damper_ != 0 || sostenuto_ != 0); }

    NotePool* pool_;
    int index_;
    note_factory* factory_;
    int32_t default_bank_;
    int32_t program_ = 0;
    int32_t bank_ = 0;
    int32_t pan_ = kCentre14;
    int32_t volume_ = 12800;
    int32_t expression_ = 16383;
    int32_t pressure_ = 0;
    int32_t pitch_bend_ = kCentre14;
    int32_t bend_sensitivity_ = 256;  // MSB semitones, LSB 1/128 semitone
    int32_t modulation_ = 0;
    int32_t modulation_range_ = 64;  // 1/128 semitone
    int32_t damper_ = 0;
    int32_t sostenuto_ = 0;
    int32_t freeze_ = 0;
    int32_t fine_tuning_ = kCentre14;
    int32_t coarse_tuning_ = kCentre14;
    int32_t rpn_ = kNoParameter;
    int32_t nrpn_ = kNoParameter;
    bool mono_ = false;
    double tremolo_rate_ = 3.0;
    double vibrato_rate_ = 3.0;
    double pitch_factor_ = 1.0;
    double master_tuning_factor_ = 1.0;
    SynthMode mode_ = SynthMode::none;
};

}  // namespace fmsynth
