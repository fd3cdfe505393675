// What the commands of an extra track mean: extra tracks are written in the FM command
// encoding (see command_track.h) but play on MIDI channel i (extra track i) of a sound
// module. FM songs play them live; MIDI songs convert them into their MIDI file. Both
// hear the same messages through an output:
//   bool note_on(int i, uint8_t note)   a note starts; true when a MIDI note was keyed
//                                       (the track holds it until its note-off)
//   void note_off(int i, uint8_t note)
//   void sounding(int i, bool on)       a note (command 0) is held, or no longer
//   void program(int i, uint8_t operand)
//   void volume(int i, uint8_t operand)
//   void pan(int i, uint8_t operand, uint8_t midi_pan)
//   void pitch_bend(int i, uint16_t value)   0..0x3FFF
//   void tempo(uint16_t tick_period)         never 0
//   void load_sample(const FmCommand& c)     the c.b bytes of a name follow the command
// Operands are passed as the song has them: how many bits a message keeps is the output's.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>

#include "song/command_track.h"

namespace song {

struct ExtraTrack : CommandTrack {
    uint8_t current_note = 0;  // MIDI note last started
    uint16_t pitch_word = 0x8000;
    uint16_t detune_word = 0x8000;
    // MIDI notes keyed and not yet let go: a tie keys a note without releasing the one
    // before, so a track may hold several. All go when the track ends.
    std::bitset<128> held;

    bool operator==(const ExtraTrack&) const = default;
};

// The track table's entry i in a fresh track state.
inline ExtraTrack extra_track_at_start(const SongImage& song, int i) {
    ExtraTrack t;
    const SongTrack& entry = song.extra_tracks[i];
    t.position = static_cast<uint32_t>(entry.start);
    t.active = entry.empty == 0 && entry.start != 0;
    return t;
}

// Note number from octave (high nibble) and semitone (low nibble), at most 127.
inline uint8_t extra_note_number(uint8_t operand) {
    const uint32_t n = 12 * ((operand >> 4) + 1u) + (operand & 0x0Fu);
    return static_cast<uint8_t>(std::min<uint32_t>(n, 127));
}

// Pan operand 0..126 spread over 0..127 (larger operands give 127).
inline uint8_t extra_pan_value(uint8_t operand) {
    const int clamped = std::min<int>(operand, 126);
    return static_cast<uint8_t>((clamped * 127 + 63) / 126);
}

// Pitch bend from the 0x8000-centred frequency and detune words, 0..0x3FFF.
inline uint16_t extra_pitch_bend(uint16_t pitch, uint16_t detune) {
    // Arithmetic shifts of the signed offsets from the 0x8000 centre.
    const int first = std::clamp(((static_cast<int>(pitch) - 0x8000) >> 2) + 0x2000, 0, 0x3FFF);
    const int value = std::clamp(first + ((static_cast<int>(detune) - 0x8000) >> 4), 0, 0x3FFF);
    return static_cast<uint16_t>(value);
}

// The sink of step_track for extra track i.
template <class Output>
class ExtraTrackCommands {
  public:
    ExtraTrackCommands(const SongImage& song, int index, Output& out)
        : song_(song), i_(index), out_(out) {}

    Flow command(ExtraTrack& t, const FmCommand& c) {
        switch (c.op) {
            case FmOp::kNote:
                release(t, t.current_note);
                start(t, c.a);
                out_.sounding(i_, true);
                t.wait = c.b;
                return Flow::Yield;
            case FmOp::kRest:
                release(t, t.current_note);
                out_.sounding(i_, false);
                t.wait = c.b;
                return Flow::Yield;
            case FmOp::kTieNote:  // no note-off before it
                start(t, c.a);
                t.wait = c.b;
                return Flow::Yield;
            case FmOp::kVoice:  // a program, here
                out_.program(i_, c.a);
                break;
            case FmOp::kTempo:
                if (c.word() != 0) out_.tempo(c.word());
                break;
            case FmOp::kVolume:
                out_.volume(i_, c.a);
                break;
            case FmOp::kFrequency:
                t.pitch_word = c.word();
                out_.pitch_bend(i_, extra_pitch_bend(t.pitch_word, t.detune_word));
                break;
            case FmOp::kDetune:
                t.detune_word = c.word();
                out_.pitch_bend(i_, extra_pitch_bend(t.pitch_word, t.detune_word));
                break;
            case FmOp::kExtraPan:
                out_.pan(i_, c.a, extra_pan_value(c.a));
                break;
            case FmOp::kLoadSample:  // the name's bytes follow the command
                if (song_.has_range(c.position, uint32_t{c.b} + 3)) {
                    out_.load_sample(c);
                    t.position = c.position + 3 + c.b;
                }
                break;
            default:
                break;  // no meaning here
        }
        return Flow::GoOn;
    }
    void loop_turn(ExtraTrack&) {}
    // Extra tracks never loop for ever, in playback as in a measurement.
    bool backward_jumps_end() const { return true; }
    void track_ended(ExtraTrack& t) {
        out_.sounding(i_, false);
        release_held(t);
    }
    // Lets go of every note the track holds, lowest first.
    void release_held(ExtraTrack& t) {
        for (int note = 0; note < 128; ++note) {
            if (t.held.test(static_cast<size_t>(note))) release(t, static_cast<uint8_t>(note));
        }
    }

  private:
    void start(ExtraTrack& t, uint8_t operand) {
        t.current_note = extra_note_number(operand);
        if (out_.note_on(i_, t.current_note)) t.held.set(t.current_note);
    }
    void release(ExtraTrack& t, uint8_t note) {
        out_.note_off(i_, note);
        t.held.reset(note);
    }

    const SongImage& song_;
    int i_;
    Output& out_;
};

}  // namespace song
