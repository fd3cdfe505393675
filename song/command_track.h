// The FM command encoding, shared by the FM tracks of FM songs and the extra tracks of both
// song roads: 3-byte commands, read one at a time from a track's position. This is where a
// track goes: its position, its waits, its count loops, its jumps and its end. What the
// other commands mean (chip registers, MIDI messages) is up to a sink.
//
// step_track(song, track, sink) runs one command and calls the sink:
//   Flow command(Track&, const FmCommand&)  every command but jump, wait, loop start and
//                                           loop end; says whether the track may go on in
//                                           this tick
//   void loop_turn(Track&)                  before a loop end or a backward jump is taken
//   bool backward_jumps_end() const         whether a track ends at its second backward jump
//   void track_ended(Track&)                the track has just become inactive
// Track is CommandTrack or a type derived from it.
#pragma once

#include <cstdint>
#include <cstring>

#include "song/song_image.h"

namespace song {

// A position or jump target of 0xF0 ends a track.
constexpr uint32_t kTrackEndMark = 0xF0;

// Most commands one track may run in one tick: a track that never yields ends its tick here.
constexpr uint32_t kCommandsPerTick = 4096;

// One command: the command byte and its two operand bytes (0 past the end of the data).
struct FmCommand {
    uint32_t position;
    uint8_t op;
    uint8_t a;
    uint8_t b;

    uint16_t word() const { return static_cast<uint16_t>(a | b << 8); }      // little-endian
    uint16_t big_word() const { return static_cast<uint16_t>(a << 8 | b); }  // big-endian
};

// The command numbers, named after what they do on an FM song's tracks; extra tracks give
// some of them a meaning of their own (extra_track_commands.h). The flow commands (jump,
// wait, loop start and end) mean the same everywhere.
struct FmOp {
    enum : uint8_t {
        kNote = 0,
        kRest = 1,
        kVoice = 2,  // extra tracks: program
        kJump = 3,
        kSsgVolume = 4,
        kYield = 5,
        kRegisterAnd = 6,
        kRegisterOr = 7,
        kRegisterWrite = 8,
        kTempo = 9,
        kWait = 10,
        kVolume = 11,
        kFrequency = 12,
        kLoopStart = 13,
        kLoopEnd = 14,
        kSsgPeriod = 15,
        kPan = 16,
        kJumpTenTracks = 17,
        kDetune = 18,
        kRhythmLevel = 19,
        kRhythmPan = 20,
        kAmsPms = 21,
        kLfo = 22,
        kTieNote = 24,
        kExtraPan = 25,    // extra tracks only
        kLoadSample = 26,  // extra tracks only: the name's bytes follow the command
    };
};

// Whether a track may run its next command in this tick.
enum class Flow { GoOn, Yield };

struct CommandTrack {
    static constexpr int kLoopDepth = 16;

    uint32_t position = 0;  // next command in the song data
    bool active = false;
    uint8_t wait = 0;                     // run only while below 2, else counted down once per tick
    uint8_t loop_stack[kLoopDepth] = {};  // remaining passes of the nested loops
    uint8_t loop_depth = 0;
    uint32_t backward_jumps = 0;
    // No longer run, as it would go round commands that change nothing for ever (a jump to
    // its own position, or a cycle a player's check found); it stays active.
    bool stuck = false;

    bool operator==(const CommandTrack&) const = default;

    // Once per tick for an active track: counts its wait down, and says whether it runs
    // commands in this tick.
    bool runs_this_tick() {
        if (stuck) return false;
        if (wait >= 2) {
            --wait;
            return false;
        }
        return true;
    }
    // Whether the track may run another command in this tick after one that gave `flow`.
    bool goes_on(Flow flow) const { return flow == Flow::GoOn && wait < 2 && active; }

    // What decides where the track goes next: equal control states lead to equal futures.
    struct ControlState {
        uint32_t position;
        uint32_t backward_jumps;
        uint8_t loop_depth;
        uint8_t loop_stack[kLoopDepth];
        bool operator==(const ControlState&) const = default;
    };
    ControlState control_state() const {
        ControlState s{position, backward_jumps, loop_depth, {}};
        std::memcpy(s.loop_stack, loop_stack, sizeof(loop_stack));
        return s;
    }
    // control_state() == s without building the state: the cycle checks ask this after
    // every command, and the position alone almost always differs.
    bool in_control_state(const ControlState& s) const {
        if (position != s.position || backward_jumps != s.backward_jumps ||
            loop_depth != s.loop_depth) {
            return false;
        }
        for (int i = 0; i < kLoopDepth; ++i) {
            if (loop_stack[i] != s.loop_stack[i]) return false;
        }
        return true;
    }
};

inline FmCommand read_command(const SongImage& song, uint32_t position) {
    return FmCommand{position, song.u8_at(position), song.u8_at(position + 1),
                     song.u8_at(position + 2)};
}

// Whether the track's position has left the data or met the end mark: its next step ends it.
inline bool at_track_end(const SongImage& song, const CommandTrack& track) {
    return !song.has_range(track.position, 1) || track.position == kTrackEndMark;
}

template <class Track, class Sink>
Flow end_track(Track& track, Sink& sink) {
    track.active = false;
    sink.track_ended(track);
    return Flow::Yield;
}

// Jump to the song address in the command's word.
template <class Track, class Sink>
Flow jump(Track& track, const FmCommand& c, Sink& sink) {
    const auto target = static_cast<uint32_t>(song_address_to_position(c.word()));
    if (target == kTrackEndMark) return end_track(track, sink);
    if (target == c.position) {
        track.stuck = true;
        return Flow::Yield;
    }
    if (target < c.position) {
        sink.loop_turn(track);
        if (sink.backward_jumps_end() && ++track.backward_jumps >= 2) return end_track(track, sink);
    }
    track.position = target;
    return Flow::GoOn;
}

// A loop start deeper than the stack replaces the innermost counter.
inline void loop_start(CommandTrack& track, uint8_t passes) {
    if (track.loop_depth < CommandTrack::kLoopDepth) {
        track.loop_stack[track.loop_depth++] = passes;
    } else {
        track.loop_stack[CommandTrack::kLoopDepth - 1] = passes;
    }
}

// Goes back to the loop's body while passes remain: a counter of c plays it c times, and
// once for 0 or 1.
inline void loop_end(CommandTrack& track, const FmCommand& c) {
    if (track.loop_depth == 0) return;
    uint8_t& counter = track.loop_stack[track.loop_depth - 1];
    const uint8_t remaining = counter > 0 ? counter - 1 : 0;
    if (remaining != 0) {
        counter = remaining;
        track.position = static_cast<uint32_t>(song_address_to_position(c.word()));
    } else {
        --track.loop_depth;
    }
}

// Runs the command at the track's position (the next position is 3 bytes on unless the
// command moves it).
template <class Track, class Sink>
Flow step_track(const SongImage& song, Track& track, Sink& sink) {
    if (at_track_end(song, track)) return end_track(track, sink);
    const uint32_t p = track.position;
    const FmCommand c = read_command(song, p);
    track.position = p + 3;
    switch (c.op) {
        case FmOp::kJump:
            return jump(track, c, sink);
        case FmOp::kWait:
            track.wait = c.b;
            return Flow::Yield;
        case FmOp::kLoopStart:
            loop_start(track, c.a);
            return Flow::GoOn;
        case FmOp::kLoopEnd:
            sink.loop_turn(track);
            loop_end(track, c);
            return Flow::GoOn;
        default:
            return sink.command(track, c);
    }
}

// Notices a track coming back to a control state it was in (Brent's method: the state is
// compared with a checkpoint moved at doubling intervals). Tell it after every command.
class CycleWatch {
  public:
    struct Seen {
        bool cycle;           // back at the checkpoint's state
        bool new_checkpoint;  // the checkpoint moved to the present state
    };

    explicit CycleWatch(const CommandTrack& track) : checkpoint_(track.control_state()) {}

    Seen after_command(const CommandTrack& track) {
        ++since_checkpoint_;
        Seen seen{track.in_control_state(checkpoint_), false};
        cycle_length_ = since_checkpoint_;
        if (since_checkpoint_ == interval_) {
            checkpoint_ = track.control_state();
            interval_ *= 2;
            since_checkpoint_ = 0;
            seen.new_checkpoint = true;
        }
        return seen;
    }
    // Commands in one round of the cycle, once after_command saw one.
    uint32_t cycle_length() const { return cycle_length_; }

  private:
    CommandTrack::ControlState checkpoint_;
    uint32_t interval_ = 1;
    uint32_t since_checkpoint_ = 0;
    uint32_t cycle_length_ = 0;
};

}  // namespace song
