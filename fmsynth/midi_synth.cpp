/*
 * Routes MIDI messages to sixteen channels and mixes their notes into a stereo buffer. Channel
 * messages go straight to the channel named in the status byte, while system-exclusive messages
 * change the master settings, the mode or a part's drum role. Master volume and balance are read
 * at each render_mix, but master tuning is pushed to the channels when it changes. The channels
 * share one note pool, and a note that ends by falling silent leaves it after the mix that found
 * it silent.
 */
#include "fmsynth/midi_synth.h"

#include <cmath>
#include <utility>

#include "fmsynth/sysex_pattern.h"

namespace fmsynth {
namespace {

// Counted from 0, so this is MIDI channel 10.
constexpr int kDrumChannel = 9;

template <size_t... I>
std::array<MidiChannel, kChannelCount> make_channels(note_factory& factory, NotePool& pool,
                                                     std::index_sequence<I...>) {
    return {MidiChannel(factory, pool, I, I == kDrumChannel ? kDrumKitBank : kMelodicBank)...};
}

int32_t value14(uint8_t lsb, uint8_t msb) {
    return ((msb & 0x7F) << 7) | (lsb & 0x7F);
}

}  // namespace

MidiSynth::MidiSynth(note_factory& factory)
    : channels_(make_channels(factory, pool_, std::make_index_sequence<kChannelCount>{})) {
    apply_reset_state();
}

void MidiSynth::short_message(uint8_t status, uint8_t data1, uint8_t data2) {
    const int32_t d1 = data1 & 0x7F;
    const int32_t d2 = data2 & 0x7F;
    MidiChannel& ch = channels_[status & 0x0F];
    switch (status & 0xF0) {
        case 0x80:
            ch.note_off(d1);
            break;
        case 0x90:
            ch.note_on(d1, d2);
            break;
        case 0xA0:
            ch.key_pressure(d1, d2);
            break;
        case 0xB0:
            ch.control_change(d1, d2);
            break;
        case 0xC0:
            ch.program_change(d1);
            break;
        case 0xD0:
            ch.channel_pressure(d1);
            break;
        case 0xE0:
            // The low seven bits arrive first: data bytes 0x00 and 0x40 give 8192, the centre.
            ch.pitch_bend((d2 << 7) | d1);
            break;
        default:
            break;  // system messages and stray data bytes
    }
}

void MidiSynth::system_exclusive(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) return;
    const SysexMatch m = match_sysex(bytes, length);
    switch (m.kind) {
        case SysexKind::GmOn:
            change_mode(SynthMode::gm);
            break;
        case SysexKind::Gm2On:
            change_mode(SynthMode::gm2);
            break;
        case SysexKind::GsReset:
            change_mode(SynthMode::gs);
            break;
        case SysexKind::XgOn:
            change_mode(SynthMode::xg);
            break;
        case SysexKind::GsMasterVolume:
        case SysexKind::XgMasterVolume:
            // Only the upper seven bits are set, so 127 gives 16256, slightly below the reset
            // value 16383.
            master_volume_ = (m.value & 0x7F) << 7;
            break;
        case SysexKind::GsRhythmPart:
            // The part is used directly as a channel index, so it has to be 0..15.
            channels_[m.part].set_rhythm_part(m.value != 0);
            break;
        case SysexKind::MasterVolume:
            master_volume_ = (bytes[6] & 0x7F) << 7;
            break;
        case SysexKind::MasterBalance:
            master_balance_ = value14(bytes[5], bytes[6]);
            break;
        case SysexKind::MasterFineTuning:
            master_fine_tuning_ = value14(bytes[5], bytes[6]);
            update_master_tuning();
            break;
        case SysexKind::MasterCoarseTuning:
            master_coarse_tuning_ = value14(bytes[5], bytes[6]);
            update_master_tuning();
            break;
        case SysexKind::Unknown:
            break;
    }
}

void MidiSynth::reset() {
    // Deleting first means the reset below finds no notes to update.
    for (MidiChannel& ch : channels_) ch.delete_all_notes();
    apply_reset_state();
}

void MidiSynth::apply_reset_state() {
    master_expression_ = 8192;
    mode_ = SynthMode::none;
    master_tuning_factor_ = 1.0;
    master_volume_ = 16383;
    master_balance_ = master_fine_tuning_ = master_coarse_tuning_ = 8192;
    // Each channel sets its own master tuning factor to 1.0 here, matching the one above. The two
    // must agree, because update_master_tuning sends nothing when its factor is unchanged.
    for (MidiChannel& ch : channels_) ch.reset_state();
}

void MidiSynth::change_mode(SynthMode mode) {
    // Unlike reset, a mode change lets sounding notes fade out over the following blocks.
    for (MidiChannel& ch : channels_) ch.cut_all_notes();
    apply_reset_state();
    // The reset puts the mode back to none here and in the channels, so the new mode has to be
    // stored after it.
    mode_ = mode;
    for (MidiChannel& ch : channels_) ch.set_mode(mode);
}

void MidiSynth::update_master_tuning() {
    // Coarse tuning counts 128 per semitone: 9728 is 12 semitones up, a factor of 2.
    double semitones =
        (master_coarse_tuning_ - 8192) / 128.0 + (master_fine_tuning_ - 8192) / 8192.0;
    double factor = std::pow(2.0, semitones / 12.0);
    if (factor == master_tuning_factor_) return;
    master_tuning_factor_ = factor;
    for (MidiChannel& ch : channels_) ch.set_master_tuning(factor);
}

int32_t MidiSynth::render_mix(double* buffer, int32_t frames, double sample_rate) {
    if (buffer == nullptr || frames <= 0) return 0;
    // Master expression 8192 halves the volume: 16383 × 8192 / 16384 gives 8191.
    const int32_t master = master_volume_ * master_expression_ / 16384;
    int count = 0;
    for (MidiChannel& ch : channels_) ch.collect_notes(mix_, count, master, master_balance_);
    mixer_.render(mix_, count, buffer, frames, sample_rate);
    // Notes that fell silent end now and give their slots back.
    for (int j = 0; j < count; ++j) {
        // Slots are freed only after mixing, since the entries point at voices living in them. The
        // returned count still includes these notes.
        if (!mix_[j].sounding) pool_.remove(mix_[j].slot);
    }
    return count;
}

}  // namespace fmsynth
