// The open song's whole state: the chip and its glue, the beeper, the register images,
// the interpreter's tracks and the tick clock. Allocated by open, freed by close.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fmplayer/beeper.h"
#include "fmplayer/extra_track_player.h"
#include "fmplayer/fm_channel.h"
#include "fmplayer/fm_mode.h"
#include "fmplayer/fm_monitor.h"
#include "fmplayer/rhythm_sources.h"
#include "fmplayer/seek_points.h"
#include "fmplayer/vestra_fm_player.h"
#include "opna/resampler.h"
#include "opna/ym2608.h"
#include "song/song_image.h"
#include "song/tick_clock.h"

namespace fmplayer {

// One entry of a register-write log: what the interpreter and the chip reset did, in order.
struct RegisterWrite {
    enum Kind : uint8_t { kPort0 = 0, kPort1 = 1, kClock = 2 };
    Kind kind;
    uint8_t reg;
    uint8_t value;
    bool operator==(const RegisterWrite&) const = default;
};

struct VestraFmPlayer::Impl final : opna::ChipInterface {
    static constexpr int kMaxTracks = 10;
    static constexpr uint32_t kTickClock = song::kTickClockRate;
    static constexpr uint32_t kDefaultTickPeriod = song::kDefaultTickPeriod;
    static constexpr uint32_t kMeasureTickLimit = 200000;
    static constexpr uint64_t kNoPassEnd = ~uint64_t{0};

    explicit Impl(const song::SongImage& image);

    // ChipInterface: the chip's timers, busy flag and interrupts are not used; the
    // tick clock paces the song.
    uint8_t external_read(opna::AccessClass access, uint32_t address) override;
    // The chip plays its own rhythm only from a ROM dump of usable size.
    bool has_rhythm_rom() override { return rhythm.has_rom(); }

    // ---- Register write paths: every write to the chip goes through these ----
    void write_port0(uint8_t reg, uint8_t value);
    void write_port1(uint8_t reg, uint8_t value);
    // Lets the chip see a key change on an FM sample of its own.
    void clock_chip_once();

    // ---- Song control ----
    void reset_song();
    void reset_chip();
    void tick();
    // The extra tracks' tick (extras must be set).
    void tick_extra_tracks();
    // Frames the coming tick lasts at the current tempo, carrying the remainder.
    uint32_t next_tick_frames();
    // Plays the song silently through and returns its length in frames. Also finds the
    // song's loop: see SongLoop.
    uint64_t measure_length();
    // Everything that decides how a length measurement goes on, extra tracks aside: the
    // same state twice means the ticks between repeat until the tick limit.
    struct MeasuredState {
        FmChannel::ControlState control[kMaxTracks];
        bool active[kMaxTracks];
        uint8_t wait[kMaxTracks];
        bool stuck[kMaxTracks];
        uint32_t tick_period;
        uint64_t tick_accumulator;
        bool end;
        bool operator==(const MeasuredState&) const = default;
    };
    MeasuredState measured_state() const;
    bool in_measured_state(const MeasuredState& s) const;
    uint32_t render(int16_t* buffer, uint32_t count, uint64_t position);
    // As render, for a seek: the frames are not computed, only the song moves on.
    uint32_t skip(uint32_t count, uint64_t position);

    // ---- Seek points (fm_seek.cpp) ----
    // Room for the moments of a song of the measured length; none for a song with extra
    // tracks, whose synthesizer and samples cannot be copied.
    void plan_seek_points(uint64_t length);
    void keep_moment(PlayerMoment& m, uint64_t position);
    void return_to(const PlayerMoment& m);

    // ---- Interpreter: runs the command at track t's position ----
    song::Flow step_track(int t);

    // Beeper voice of a track: on at the note's pitch, or off.
    void beeper_voice(int t, uint8_t note, bool on);

    opna::Ym2608 chip;
    FmMode mode = FmMode::Opna;
    BeepVoice beep[kMaxTracks] = {};
    int32_t beep_track = -1;
    const song::SongImage& song;
    RhythmSources rhythm;
    uint8_t ssg_image[16] = {};
    uint8_t rhythm_image[6] = {};
    uint8_t pan_image[6] = {};  // 0xB4..0xB6 of port 0, then of port 1
    FmChannel channels[kMaxTracks];

    int32_t track_count = 6;
    bool extended = false;
    bool measuring = false;
    bool finished = false;
    uint32_t tick_period = kDefaultTickPeriod;
    uint32_t output_rate = song::kDefaultOutputRate;
    uint64_t tick_accumulator = 0;
    uint32_t frames_left = 0;
    opna::Resampler chip_output;  // chip frames to output frames
    uint32_t tick_counter = 0;
    bool end = false;
    uint32_t tempo_commands = 0;  // tempo commands run, for the stuck-track check
    // After the end the chip keeps sounding instead of the output falling silent at once.
    bool play_past_end = false;
    VestraFmPlayer::SongLoop loop;  // found by measure_length

    FmMonitor monitor;
    std::unique_ptr<ExtraTrackPlayer> extras;
    SeekPoints seek_points;

    // When set, every write and chip clock is appended here (tests).
    std::vector<RegisterWrite>* write_log = nullptr;

  private:
    // The chip hears writes only in the chip modes, and not while the length is measured:
    // the chip is reset after measuring, so nothing it heard then could matter.
    bool chip_listens() const { return mode != FmMode::Beep && !measuring; }
    // Inline: every register write asks, and almost always no one listens.
    void log(RegisterWrite::Kind kind, uint8_t reg, uint8_t value) {
        if (write_log) write_log->push_back(RegisterWrite{kind, reg, value});
    }
    void step_tracks();
    void run_track(int t);
    void run_track_while_measuring(int t);
    void note_loop_passes(uint64_t tick_frame, uint64_t (&pass_ends)[kMaxTracks][2]);
    uint32_t idle_measured_ticks(uint32_t limit) const;
    uint64_t pass_measured_ticks(uint32_t ticks);
    uint64_t measured_frames(uint32_t ticks);
    void note_measured_run(int t);
    bool only_repeats_remain() const;

    // A track's search for a state it comes back to while the length is measured.
    struct MeasuredRepeat {
        struct Point {
            FmChannel::ControlState control;
            uint8_t wait;
            uint32_t tempo_commands;
            bool operator==(const Point&) const = default;
        };
        Point checkpoint{};
        uint32_t interval = 1;
        uint32_t since_checkpoint = 0;
        bool have_checkpoint = false;
        bool found = false;
    };
    MeasuredRepeat measured_repeats[kMaxTracks];
    uint32_t measured_tempo_commands[kMaxTracks] = {};  // per track, while measuring
    void choose_beeper_track();
    uint32_t play(int16_t* buffer, uint32_t count, uint64_t position);
    void produce_frames(int16_t* out, uint32_t n);
    // The beeper's voice when one sounds, else null.
    BeepVoice* sounding_beep();
    void beep_run(int32_t* values, uint32_t n);
    void skip_frames(uint32_t n);
    void write_track_port(int t, uint8_t reg, uint8_t value);

    // Interpreter helpers (fm_interpreter.cpp).
    struct TrackSink;
    // A command other than the flow commands (jumps, loops, waits). Taken by value, so
    // that it comes in a register: its bytes, just stored one by one, would hold up the
    // two-byte operands read at once.
    song::Flow run_command(int t, song::FmCommand c);
    void fm_note(int t, uint8_t note, uint8_t length, bool key_on);
    void ssg_note(int t, uint8_t note, uint8_t length);
    void set_fm_frequency(int t, uint16_t value);
    void set_ssg_period(int t, uint32_t period);
    void write_ssg_period(int t, int32_t period);
    void key_off(int t);
    void load_voice(int t, uint32_t address);
    const uint8_t* voice_record(const FmChannel& ch) const;
    void apply_volume(int t);
    void set_pan_bits(int t, uint8_t keep_mask, uint8_t bits);
};

}  // namespace fmplayer
