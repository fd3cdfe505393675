/*
 * Applies the messages of one MIDI channel to its stored controller values and passes the audible
 * results on to its notes. control_change writes 14-bit fields half by half, and the update and
 * set helpers turn them into pitch factors, vibrato depths and pedal values for the notes linked
 * in the shared pool. Volume, pan and expression take another way: collect_notes reads them afresh
 * for each block. A new note is handed the current state in note_on, so state kept by the notes
 * has to be covered on both routes.
 */
#include "fmsynth/midi_channel.h"

#include <algorithm>
#include <cmath>

#include "fmsynth/pan_law.h"

namespace fmsynth {
namespace {

constexpr int32_t kMax14 = 16383;
// Modulation (14-bit) × range (1/128 semitone) / this = vibrato depth in semitones.
constexpr double kVibratoDivisor = 2097024.0;     // 16383 × 128
constexpr double kGainDivisor = 4397241253887.0;  // 16383^3

// The LSB is ignored, so banks 0x3C00 to 0x3C7F all count as drums.
bool is_drum_bank(int32_t bank) {
    return (bank >> 7) == 120;
}

// Places a position p (0..16383) within the span that `position` leaves it; 8192 keeps it.
uint32_t combine_pan(uint32_t position, uint32_t p) {
    // The left half scales p towards 0: position 4096 turns p = 8192 into 4096. The right half
    // squeezes p towards the top: position 12288 maps 0..16383 onto 8192..16383.
    if (position <= 8192) return (position * p) >> 13;
    return (((16384 - position) * p) >> 13) + 2 * position - 16384;
}

}  // namespace

MidiChannel::MidiChannel(note_factory& factory, NotePool& pool, int index, int32_t default_bank)
    : pool_(&pool), index_(index), factory_(&factory), default_bank_(default_bank) {
    // The reset walks the channel's notes, so the pool must already be constructed at this point.
    reset_state();
}

std::vector<NoteEntry> MidiChannel::notes() const {
    std::vector<NoteEntry> out;
    for (int16_t i = pool_->first(index_); i != NotePool::kNone; i = (*pool_)[i].next) {
        out.push_back({(*pool_)[i].key, (*pool_)[i].state});
    }
    return out;
}

void MidiChannel::note_off(int32_t key) {
    for_each_note([key](NotePool::Slot& entry) {
        // Entries already released or cut are passed over, so a voice gets its key-off from here
        // once.
        if (entry.key == key && entry.state == NoteState::Held) {
            entry.state = NoteState::Released;
            entry.voice->release(0);
        }
    });
}

void MidiChannel::note_on(int32_t key, int32_t velocity) {
    // Striking a key again first releases its held note, so a key has at most one Held entry. It
    // also makes velocity 0 act as a note-off.
    note_off(key);
    if (velocity == 0) return;
    if (mono_) cut_all_notes();
    note* started =
        factory_->create_note(pool_->storage_for_next(), program_, key, velocity, pitch_factor_);
    // With no voice for the program nothing starts, but the release and the mono cut above have
    // already happened.
    if (started == nullptr) return;
    // The new note joins the channel's list only at pool_->start below, so this loop cuts earlier
    // members of its exclusive group and not the note itself. Group 0 means no group and must not
    // match.
    if (started->group() != 0) {
        for_each_note([group = started->group()](NotePool::Slot& entry) {
            if (entry.voice->group() == group) entry.voice->cut();
        });
    }
    // Sostenuto only holds notes already sounding when the pedal went down.
    if (freeze_ != 0) started->set_freeze(freeze_);
    if (damper_ != 0) started->set_damper(damper_);
    if (modulation_ != 0) {
        // Must agree with update_modulation: full modulation 16383 with the default range 64 gives
        // 64 × 16383 / 2097024 = 0.5 semitone.
        started->set_vibrato(modulation_range_ * modulation_ / kVibratoDivisor, vibrato_rate_);
    }
    if (pressure_ != 0) started->set_tremolo(pressure_, tremolo_rate_);
    pool_->start(index_, started, key);
}

void MidiChannel::key_pressure(int32_t key, int32_t value) {
    for_each_note([&](NotePool::Slot& entry) {
        // The pressure is not stored, so it affects just the note held now and not a later strike
        // of the key.
        if (entry.key == key && entry.state == NoteState::Held) {
            entry.voice->set_tremolo(value, tremolo_rate_);
        }
    });
}

void MidiChannel::program_change(int32_t number) {
    // The bank is read only here, so a bank select waits for the next program change. Bank 0x3C80
    // with number 5 gives 0x1E4005.
    program_ = (bank_ << 7) | number;
}

void MidiChannel::channel_pressure(int32_t value) {
    // A repeated value is dropped, which leaves depths set by key_pressure in place; a changed
    // value overwrites them on held notes.
    if (value != pressure_) set_pressure(value);
}

void MidiChannel::set_pressure(int32_t value) {
    pressure_ = value;
    for_each_note([&](NotePool::Slot& entry) {
        if (entry.state == NoteState::Held) entry.voice->set_tremolo(value, tremolo_rate_);
    });
}

void MidiChannel::pitch_bend(int32_t value) {
    pitch_bend_ = value;
    update_pitch();
}

void MidiChannel::control_change(int32_t controller, int32_t value) {
    switch (controller) {
        case 0:
            select_bank((bank_ & 0x7F) | (value << 7));
            break;
        case 32:
            select_bank((bank_ & 0x3F80) | value);
            break;
        case 1:
            set_high(modulation_, value);
            update_modulation();
            break;
        case 33:
            set_low(modulation_, value);
            update_modulation();
            break;
        case 6:
        case 38: {
            // Work on a copy, so that data_entry does the storing and the update together. With no
            // parameter selected the copy is 0 and data_entry discards it.
            int32_t* field = selected_parameter();
            int32_t current = field != nullptr ? *field : 0;
            controller == 6 ? set_high(current, value) : set_low(current, value);
            data_entry(current);
            break;
        }
        case 7:
            set_high(volume_, value);
            break;
        case 39:
            set_low(volume_, value);
            break;
        case 10:
            set_high(pan_, value);
            break;
        case 42:
            set_low(pan_, value);
            break;
        case 11:
            set_high(expression_, value);
            break;
        case 43:
            set_low(expression_, value);
            break;
        case 64:
            if (value != damper_) set_damper(value);
            break;
        case 66:
            set_sostenuto(value);
            break;
        case 69:
            if (value != freeze_) set_freeze(value);
            break;
        case 96:
        case 97: {
            int32_t* field = selected_parameter();
            int32_t current = field != nullptr ? *field : 0;
            // Steps the whole 14-bit value by one and stops at 0 and 16383; for bend sensitivity
            // one step is 1/128 semitone.
            data_entry(controller == 96 ? std::min(current + 1, kMax14) : std::max(current - 1, 0));
            break;
        }
        case 98:
            set_low(nrpn_, value);
            // RPN and NRPN exclude each other: choosing one deselects the other, so data entry
            // after an NRPN changes no registered parameter.
            rpn_ = kNoParameter;
            break;
        case 99:
            set_high(nrpn_, value);
            rpn_ = kNoParameter;
            break;
        case 100:
            // A selection needs both halves. From 0x3FFF, controller 101 with 0 gives 127, which
            // selects nothing, and controller 100 with 0 then gives RPN 0. Sending 127 for both
            // returns to kNoParameter.
            set_low(rpn_, value);
            nrpn_ = kNoParameter;
            break;
        case 101:
            set_high(rpn_, value);
            nrpn_ = kNoParameter;
            break;
        case 120:
            cut_all_notes();
            break;
        case 121:
            reset_all_controllers();
            break;
        case 123:
        case 124:
        case 125:
            release_held_notes();
            break;
        case 126:
            release_held_notes();
            // From here on note_on cuts the channel's other notes before it starts one.
            mono_ = true;
            break;
        case 127:
            release_held_notes();
            mono_ = false;
            break;
        default:
            break;
    }
}

void MidiChannel::select_bank(int32_t bank) {
    switch (mode_) {
        case SynthMode::gm:
            return;
        case SynthMode::gs:
            // A GS part cannot switch between drums and instruments by bank select.
            if (is_drum_bank(bank_) != is_drum_bank(bank)) return;
            break;
        default:
            // A channel that is a drum channel by default stays one whatever MSB arrives, and in
            // XG mode MSB 127 asks for drums. Both are mapped to MSB 120 with the LSB kept: 127 <<
            // 7 | 5 becomes 0x3C05.
            if (default_bank_ == kDrumKitBank || (mode_ == SynthMode::xg && (bank >> 7) == 127)) {
                bank = kDrumKitBank | (bank & 0x7F);
            }
            break;
    }
    bank_ = bank;
}

void MidiChannel::release_held_notes() {
    for_each_note([](NotePool::Slot& entry) {
        if (entry.state == NoteState::Held) {
            entry.state = NoteState::Released;
            entry.voice->release(0);
        }
    });
}

void MidiChannel::cut_all_notes() {
    for_each_note([](NotePool::Slot& entry) {
        // Released notes are cut too; only those already cut are left to finish their fade.
        if (entry.state != NoteState::Cut) {
            entry.state = NoteState::Cut;
            entry.voice->cut();
        }
    });
}

// Points at the channel field behind the selected RPN, or null for none or an unsupported number;
// callers must test for null.
int32_t* MidiChannel::selected_parameter() {
    switch (rpn_) {
        case 0:
            return &bend_sensitivity_;
        case 1:
            return &fine_tuning_;
        case 2:
            return &coarse_tuning_;
        case 5:
            return &modulation_range_;
        default:
            return nullptr;
    }
}

void MidiChannel::data_entry(int32_t value) {
    int32_t* field = selected_parameter();
    if (field == nullptr) return;
    *field = value;
    if (rpn_ == 5) {
        update_modulation();
    } else {
        update_pitch();
    }
}

void MidiChannel::update_pitch() {
    // Coarse tuning counts 128 per semitone, fine tuning spans one semitone each way, and the bend
    // is scaled by its sensitivity. Bend 0 at sensitivity 256 gives -1 × 256 / 128 = -2 semitones,
    // a factor of about 0.891.
    double semitones = (coarse_tuning_ - 8192) / 128.0 + (fine_tuning_ - 8192) / 8192.0 +
                       (pitch_bend_ - 8192) / 8192.0 * bend_sensitivity_ / 128.0;
    double factor = std::pow(2.0, semitones / 12.0) * master_tuning_factor_;
    if (factor == pitch_factor_) return;
    pitch_factor_ = factor;
    for_each_note([factor](NotePool::Slot& entry) { entry.voice->set_pitch_factor(factor); });
}

void MidiChannel::update_modulation() {
    // Depth 0 is sent as well, since that is what stops the vibrato of sounding notes.
    double depth = modulation_range_ * modulation_ / kVibratoDivisor;
    for_each_note([&](NotePool::Slot& entry) { entry.voice->set_vibrato(depth, vibrato_rate_); });
}

void MidiChannel::set_damper(int32_t value) {
    damper_ = value;
    // The pool's pedal flag is the OR of damper and sostenuto, so it is refreshed after the field
    // is stored; lifting one pedal leaves it set while the other is down.
    update_pedal();
    for_each_note([value](NotePool::Slot& entry) { entry.voice->set_damper(value); });
}

void MidiChannel::set_sostenuto(int32_t value) {
    sostenuto_ = value;
    update_pedal();
    for_each_note([value](NotePool::Slot& entry) { entry.voice->set_sostenuto(value); });
}

void MidiChannel::set_freeze(int32_t value) {
    freeze_ = value;
    for_each_note([value](NotePool::Slot& entry) { entry.voice->set_freeze(value); });
}

void MidiChannel::reset_all_controllers() {
    expression_ = kMax14;
    if (pressure_ != 0) set_pressure(0);
    pitch_bend_ = kCentre14;
    bend_sensitivity_ = 256;
    pitch_factor_ = 0.0;  // forces the pitch update to reach every note
    // Needs the bend and sensitivity defaults stored above; channel and master tuning still enter
    // the factor.
    update_pitch();
    modulation_ = 0;
    modulation_range_ = 64;
    for_each_note([this](NotePool::Slot& entry) { entry.voice->set_vibrato(0, vibrato_rate_); });
    set_damper(0);
    set_sostenuto(0);
    set_freeze(0);
    nrpn_ = rpn_ = kNoParameter;
}

void MidiChannel::reset_state() {
    bank_ = default_bank_;
    program_ = default_bank_ << 7;
    pan_ = kCentre14;
    volume_ = 12800;
    fine_tuning_ = coarse_tuning_ = kCentre14;
    tremolo_rate_ = vibrato_rate_ = 3.0;
    master_tuning_factor_ = 1.0;
    mono_ = false;
    mode_ = SynthMode::none;
    // Comes after the tuning and rate fields because it computes the pitch from them and passes
    // the vibrato rate on. Notes still in the pool are not removed, but they do receive the reset
    // pitch, vibrato and pedals.
    reset_all_controllers();
}

void MidiChannel::set_master_tuning(double factor) {
    master_tuning_factor_ = factor;
    update_pitch();
}

void MidiChannel::set_rhythm_part(bool drums) {
    // default_bank_ is left alone, so reset_state undoes this choice.
    bank_ = drums ? kDrumKitBank : kMelodicBank;
    program_ = bank_ << 7;
}

void MidiChannel::collect_notes(MixEntry* entries, int& count, int32_t master, int32_t balance) {
    // The cast keeps the product of three 14-bit values out of 32-bit arithmetic. The gain follows
    // the square of the level: volume 12800, master 8191 and full expression give e of about 0.39
    // and a gain of about 2500.
    const double e = static_cast<double>(volume_) * master * expression_ / kGainDivisor;
    const double gain = e * e * kMax14;
    for (int16_t i = pool_->first(index_); i != NotePool::kNone; i = (*pool_)[i].next) {
        note& voice = *(*pool_)[i].voice;
        uint32_t position =
            combine_pan(static_cast<uint32_t>(pan_), static_cast<uint32_t>(voice.pan()));
        // The note's pan is placed within the channel's, and the result within the master balance;
        // 8192 at either stage changes nothing.
        position = combine_pan(static_cast<uint32_t>(balance), position);
        const PanGains pan = pan_gains(position);
        // Appends at count, which runs on across channels, so the caller's array needs room for
        // the notes of all of them.
        entries[count++] = {i, &voice, pan.left * gain, pan.right * gain, true};
    }
}

}  // namespace fmsynth
