// What the FM command encoding means on the chip (or the beeper): the sink of the shared
// interpreter (song/command_track.h) for the FM song's own tracks.
#include <algorithm>

#include "fmplayer/builtin_voices.h"
#include "fmplayer/fm_player_impl.h"
#include "fmplayer/fm_tables.h"

namespace fmplayer {

namespace {

using Op = song::FmOp;

constexpr song::Flow kGoOn = song::Flow::GoOn;
constexpr song::Flow kYieldTick = song::Flow::Yield;

}  // namespace

// Tracks 7..9 live on port 1, and write_port1 drops everything unless the mode is Opna, so in the
// other modes their channel writes vanish here without a check in the callers.
void VestraFmPlayer::Impl::write_track_port(int t, uint8_t reg, uint8_t value) {
    if (t >= 7) {
        write_port1(reg, value);
    } else {
        write_port0(reg, value);
    }
}

// The chip's meaning of the commands, for one track.
struct VestraFmPlayer::Impl::TrackSink {
    Impl& player;
    int t;

    // Flow commands are handled by the shared interpreter; the rest arrive here. The shortcut must
    // keep the same effect as the kRegisterWrite case in run_command.
    song::Flow command(FmChannel&, const song::FmCommand& c) {
        // Register writes are most of a busy song's commands: they go straight through.
        if (c.op == song::FmOp::kRegisterWrite) {
            player.write_port0(c.a, c.b);
            return kGoOn;
        }
        return player.run_command(t, c);
    }
    // Going back in the song lets the note go.
    void loop_turn(FmChannel&) { player.key_off(t); }
    // The length is measured over two passes of each looping track; in playback a song
    // loops for ever.
    bool backward_jumps_end() const { return player.measuring; }
    void track_ended(FmChannel&) {}
};

song::Flow VestraFmPlayer::Impl::step_track(int t) {
    TrackSink sink{*this, t};
    return song::step_track(song, channels[t], sink);
}

song::Flow VestraFmPlayer::Impl::run_command(int t, song::FmCommand c) {
    FmChannel& ch = channels[t];
    const uint8_t op = c.op;
    const uint8_t a = c.a;
    const uint8_t b = c.b;
    const uint32_t w = c.word();
    const uint16_t v = c.big_word();
    const TrackKind kind = track_kind(t);

    switch (op) {
        case Op::kNote:
        // A tie changes the pitch of an FM note without keying it again. An SSG track treats both
        // commands alike, and the rhythm track only waits.
        case Op::kTieNote: {
            const bool key_on = op == Op::kNote;
            if (kind == TrackKind::Fm) {
                fm_note(t, a, b, key_on);
            } else if (kind == TrackKind::Ssg) {
                ssg_note(t, a, b);
            } else {
                ch.wait = b;
            }
            return kYieldTick;
        }
        case Op::kRest:
            key_off(t);
            ch.wait = b;
            return kYieldTick;
        case Op::kVoice:
            if (kind == TrackKind::Fm) load_voice(t, w);
            return kGoOn;
        case Op::kSsgVolume:
            // Registers 8..10 for the SSG tracks; other tracks hit t + 5 just the same.
            write_port0(static_cast<uint8_t>(t + 5), a);
            return kGoOn;
        case Op::kYield:
            return kYieldTick;
        case Op::kRegisterAnd:
            // Only registers below 0x10 have an image to combine with. Others count as holding 0,
            // so AND writes 0 and OR writes b. With register 7 at 0xBF, AND 0xFE writes 0xBE.
            write_port0(a, a < 0x10 ? static_cast<uint8_t>(b & ssg_image[a]) : 0);
            return kGoOn;
        case Op::kRegisterOr:
            write_port0(a, a < 0x10 ? static_cast<uint8_t>(b | ssg_image[a]) : b);
            return kGoOn;
        case Op::kRegisterWrite:
            write_port0(a, b);
            return kGoOn;
        case Op::kTempo:
            tick_period = w != 0 ? w : kDefaultTickPeriod;
            // Counted even when the period stays the same; a period of 0 selects the default.
            ++tempo_commands;
            if (measuring) ++measured_tempo_commands[t];
            return kGoOn;
        case Op::kVolume:
            // Stored for every kind of track, but only an FM track with a voice sends it to the
            // chip, at once, so a sounding note changes too.
            ch.volume = a;
            apply_volume(t);
            return kGoOn;
        case Op::kFrequency:
            if (kind == TrackKind::Fm) {
                set_fm_frequency(t, v);
            } else {
                // Nothing is written here: an SSG track's stored value reaches the chip with its
                // next detune command, unless a note or period replaces it first.
                ch.base_value = v;
            }
            return kGoOn;
        case Op::kSsgPeriod:
            if (kind == TrackKind::Ssg) set_ssg_period(t, v);
            return kGoOn;
        case Op::kPan:
            // The low three bits of the image survive; the rest come from a.
            if (extended && kind == TrackKind::Fm) set_pan_bits(t, 0x07, a);
            return kGoOn;
        case Op::kJumpTenTracks: {  // a jump that only ten-track play takes
            TrackSink sink{*this, t};
            return extended ? song::jump(ch, c, sink) : kGoOn;
        }
        case Op::kDetune:
            // The operand is offset by 0x8000, which itself means no detune: 0x8010 gives 16, and
            // 0x7FF0 wraps to 0xFFF0, which is -16.
            ch.detune = static_cast<int16_t>(static_cast<uint16_t>(w - 0x8000));
            if (kind == TrackKind::Fm) {
                // base_value is kept without detune, so sending it again applies the new detune
                // alone and successive detunes do not add up.
                set_fm_frequency(t, ch.base_value);
            } else if (kind == TrackKind::Ssg) {
                write_ssg_period(t, ch.base_value + ch.detune);
            }
            return kGoOn;
        case Op::kRhythmLevel:
            // There are six instruments; a larger number would run past rhythm_image and reach
            // registers beyond 0x1D.
            if (a < 6) {
                rhythm_image[a] = static_cast<uint8_t>((b & 0x3F) | (rhythm_image[a] & 0xC0));
                write_port0(static_cast<uint8_t>(0x18 + a), rhythm_image[a]);
            }
            return kGoOn;
        case Op::kRhythmPan:
            if (a < 6) {
                // The cast keeps just the two lowest bits of b, which replace the pan bits: image
                // 0xDC with b = 2 gives 0x1C | 0x80 = 0x9C.
                rhythm_image[a] = static_cast<uint8_t>((rhythm_image[a] & 0x3F) | (b << 6));
                write_port0(static_cast<uint8_t>(0x18 + a), rhythm_image[a]);
            }
            return kGoOn;
        case Op::kAmsPms:
            if (kind == TrackKind::Fm) set_pan_bits(t, 0xC0, a & 0x3F);
            return kGoOn;
        case Op::kLfo:
            write_port0(0x22, a);
            return kGoOn;
        default:
            return kGoOn;  // no meaning: skipped
    }
}

// Pan and modulation sensitivity share one register, so each command merges its bits into the
// image, keeping those in keep_mask. Image 0xC0 with mask 0xC0 and bits 0x23 becomes 0xE3.
void VestraFmPlayer::Impl::set_pan_bits(int t, uint8_t keep_mask, uint8_t bits) {
    const uint8_t s = fm_channel_in_port(t);
    uint8_t& image = pan_image[(t >= 7 ? 3 : 0) + s];
    image = static_cast<uint8_t>(bits | (image & keep_mask));
    write_track_port(t, static_cast<uint8_t>(0xB4 + s), image);
}

void VestraFmPlayer::Impl::fm_note(int t, uint8_t note, uint8_t length, bool key_on) {
    FmChannel& ch = channels[t];
    // An FM note lasts at least two ticks, so lengths 0 and 1 both become 2. SSG notes take their
    // length as it is.
    ch.wait = std::max<uint8_t>(length, 2);
    if (mode == FmMode::Beep) {
        beeper_voice(t, note, key_on);
        return;
    }
    const uint16_t frequency = fm_tables::fm_frequency_of_note(note);
    if (!key_on) {
        set_fm_frequency(t, frequency);
        return;
    }
    const uint8_t key = fm_key_code(t);
    // Key off, then one chip clock: the chip must see the release before the key-on below, or a
    // channel still keyed would not start its envelope afresh. Frequency and volume are set in
    // between, and 0xF0 then keys all four operators.
    write_port0(0x28, key);
    clock_chip_once();
    set_fm_frequency(t, frequency);
    apply_volume(t);
    write_port0(0x28, static_cast<uint8_t>(key | 0xF0));
    clock_chip_once();
}

void VestraFmPlayer::Impl::ssg_note(int t, uint8_t note, uint8_t length) {
    channels[t].wait = length;
    const int i = ssg_index(t);
    if (mode == FmMode::Beep) {
        beeper_voice(t, note, true);
    } else {
        set_ssg_period(t, fm_tables::ssg_period_of_note(note));
        // A zero bit in the mixer lets a tone through. For the second SSG track, i = 1 turns 0xBF
        // into 0xBD and leaves the other tones and the noise bits alone.
        write_port0(0x07, static_cast<uint8_t>(ssg_image[7] & ~(1u << i)));
    }
    monitor.ssg_key[i] = 1;
    ++monitor.ssg_note_count[i];
}

void VestraFmPlayer::Impl::set_fm_frequency(int t, uint16_t value) {
    FmChannel& ch = channels[t];
    ch.base_value = value;
    // The sum is held to 14 bits so that detune cannot wrap it. 0x2A6A with detune -16 is 0x2A5A:
    // 0x2A goes to the high register, 0x5A to the low one.
    const int32_t g = std::clamp<int32_t>(int32_t{value} + ch.detune, 0, 0x3FFF);
    if (track_kind(t) != TrackKind::Fm) return;
    const uint8_t s = fm_channel_in_port(t);
    // The chip latches the high byte and takes both on the low byte's write.
    write_track_port(t, static_cast<uint8_t>(0xA4 + s), static_cast<uint8_t>(g >> 8));
    write_track_port(t, static_cast<uint8_t>(0xA0 + s), static_cast<uint8_t>(g & 0xFF));
}

void VestraFmPlayer::Impl::set_ssg_period(int t, uint32_t period) {
    channels[t].base_value = static_cast<uint16_t>(period);
    // The sum is signed, so a large negative detune reaches the clamp in write_ssg_period as a
    // negative number and ends as 0 instead of wrapping.
    write_ssg_period(t, channels[t].detune + static_cast<int32_t>(channels[t].base_value));
}

void VestraFmPlayer::Impl::write_ssg_period(int t, int32_t period) {
    const int32_t q = std::clamp<int32_t>(period, 0, 4095);
    // Each SSG tone has a register pair, low byte first: track 4 with period 0x123 writes 0x23 to
    // register 2 and 0x01 to register 3.
    const uint8_t reg = static_cast<uint8_t>(2 * ssg_index(t));
    write_port0(reg, static_cast<uint8_t>(q & 0xFF));
    write_port0(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(q >> 8));
}

// Serves rests, backward jumps and voice changes. The clock after the FM write lets the chip
// notice the release even if a key-on follows directly.
void VestraFmPlayer::Impl::key_off(int t) {
    const TrackKind kind = track_kind(t);
    if (mode == FmMode::Beep) {
        beep[t].on = 0;
    } else if (kind == TrackKind::Fm) {
        write_port0(0x28, fm_key_code(t));
        clock_chip_once();
    }
    // An SSG tone keeps sounding: songs silence it with volume or mixer commands.
    if (kind == TrackKind::Ssg) monitor.ssg_key[ssg_index(t)] = 0;
}

// Looks the record up afresh from the stored source and address. The result is null before a voice
// is loaded, so callers that have not just validated the address must test it.
const uint8_t* VestraFmPlayer::Impl::voice_record(const FmChannel& ch) const {
    if (ch.voice_source == FmChannel::kBuiltinVoice)
        return builtin_voices::record_at(ch.voice_address);
    if (ch.voice_source == FmChannel::kSongVoice &&
        song.has_range(ch.voice_address, builtin_voices::kRecordSize)) {
        return song.data.data() + ch.voice_address;
    }
    return nullptr;
}

void VestraFmPlayer::Impl::load_voice(int t, uint32_t address) {
    FmChannel& ch = channels[t];
    uint8_t source;
    uint32_t position;
    // Addresses below 0x1000 select built-in records; higher ones are offsets into the song data,
    // so 0x1234 means offset 0x234. A bad address returns before anything changes, and the track
    // keeps its old voice.
    if (address < 0x1000) {
        if (!builtin_voices::record_at(address)) return;
        source = FmChannel::kBuiltinVoice;
        position = address;
    } else {
        position = address - 0x1000;
        if (!song.has_range(position, builtin_voices::kRecordSize)) return;
        source = FmChannel::kSongVoice;
    }
    ch.voice_source = source;
    ch.voice_address = position;

    const uint8_t s = fm_channel_in_port(t);
    // Fastest release and no SSG-type envelope, so the old voice dies at once.
    for (uint8_t op = 0; op < 4; ++op)
        write_track_port(t, static_cast<uint8_t>(0x80 + s + 4 * op), 0x0F);
    for (uint8_t op = 0; op < 4; ++op)
        write_track_port(t, static_cast<uint8_t>(0x90 + s + 4 * op), 0x00);
    key_off(t);

    const uint8_t* record = voice_record(ch);
    // The 24 bytes fill six groups of four operator registers, 0x30 to 0x8C for channel 0. This
    // also replaces the fast release set above, so it must come after the key-off.
    for (uint8_t i = 0; i < 24; ++i)
        write_track_port(t, static_cast<uint8_t>(0x30 + s + 4 * i), record[i]);
    write_track_port(t, static_cast<uint8_t>(0xB0 + s), record[24]);
    // The record's own total levels have just overwritten the carriers, so the track's volume has
    // to be put back.
    apply_volume(t);
}

void VestraFmPlayer::Impl::apply_volume(int t) {
    if (track_kind(t) != TrackKind::Fm) return;
    const FmChannel& ch = channels[t];
    const uint8_t* record = voice_record(ch);
    if (!record) return;
    // Carriers by algorithm, as total-level register offsets 0x40 (op 1) .. 0x4C (op 4).
    const uint8_t algorithm = record[24] & 7;
    // Only carriers take the track's volume, in place of the record's level; modulators keep
    // theirs because they shape the timbre. Algorithm 4 gives 2, so offsets 0x48 and 0x4C are
    // written; algorithm 7 gives 0, all four.
    const int first_carrier = algorithm <= 3 ? 3 : algorithm == 4 ? 2 : algorithm <= 6 ? 1 : 0;
    const uint8_t s = fm_channel_in_port(t);
    for (int op = first_carrier; op < 4; ++op) {
        write_track_port(t, static_cast<uint8_t>(0x40 + s + 4 * op), ch.volume);
    }
}

}  // namespace fmplayer
