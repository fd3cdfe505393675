#include "midiconv/extra_track_converter.h"

#include <algorithm>
#include <initializer_list>

#include "song/extra_track_commands.h"

namespace midiconv {

namespace {

// The MIDI file's side of the extra tracks: every message becomes a record at the current
// tick on port 1; messages beyond the capacity are dropped.
class RecordOutput {
  public:
    RecordOutput(ExtraTrackRecord* records, uint32_t capacity)
        : records_(records), capacity_(capacity) {}

    uint32_t tick = 0;  // of the messages to come
    uint32_t count() const { return count_; }
    // A run without records to fill (none given) still plays to find its last tick.
    bool full() const { return capacity_ > 0 && count_ >= capacity_; }

    // ---- What the commands do (the output of song::ExtraTrackCommands) ----
    bool note_on(int i, uint8_t note) {
        store({channel_status(0x90, i), note, 100});
        return true;
    }
    void note_off(int i, uint8_t note) { store({channel_status(0x80, i), note, 0}); }
    void sounding(int, bool) {}
    void program(int i, uint8_t operand) { store({channel_status(0xC0, i), operand}); }
    void volume(int i, uint8_t operand) { store({channel_status(0xB0, i), 7, operand}); }
    void pan(int i, uint8_t, uint8_t midi_pan) { store({channel_status(0xB0, i), 10, midi_pan}); }
    void pitch_bend(int i, uint16_t value) {
        store({channel_status(0xE0, i), static_cast<uint8_t>(value & 0x7F),
               static_cast<uint8_t>((value >> 7) & 0x7F)});
    }
    // A quarter note is 48 ticks of tick_period / 1248000 s: tick_period * 500 / 13 us.
    void tempo(uint16_t tick_period) {
        const uint32_t us = static_cast<uint32_t>(uint64_t{tick_period} * 500 / 13);
        store({0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
               static_cast<uint8_t>(us)});
    }
    // Samples play only in FM songs: the converter passes over the name.
    void load_sample(const song::FmCommand&) {}

  private:
    static uint8_t channel_status(uint8_t kind, int i) { return static_cast<uint8_t>(kind | i); }
    void store(std::initializer_list<uint8_t> bytes) {
        if (records_ == nullptr || count_ >= capacity_) return;
        ExtraTrackRecord& r = records_[count_++];
        r.tick = tick;
        r.port = 1;
        r.length = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.bytes);
    }

    ExtraTrackRecord* records_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

using Commands = song::ExtraTrackCommands<RecordOutput>;

// Runs a track's commands for one tick; false when the whole run must stop because the
// command budget is spent or the records are full (nothing later could be kept).
bool run_tick(const song::SongImage& image, song::ExtraTrack& t, Commands& commands,
              const RecordOutput& out, uint64_t& commands_run) {
    for (uint32_t n = 0; n < song::kCommandsPerTick; ++n) {
        if (out.full()) return false;
        if (song::at_track_end(image, t)) {
            song::step_track(image, t, commands);  // ends the track
            return true;
        }
        if (++commands_run > ExtraTrackConverter::kCommandBudget) return false;
        if (!t.goes_on(song::step_track(image, t, commands))) return true;
    }
    return true;
}

}  // namespace

uint8_t ExtraTrackConverter::note_number(uint8_t m) {
    return song::extra_note_number(m);
}

uint8_t ExtraTrackConverter::pan_value(uint8_t m) {
    return song::extra_pan_value(m);
}

uint16_t ExtraTrackConverter::pitch_bend_value(uint16_t pitch, uint16_t detune) {
    return song::extra_pitch_bend(pitch, detune);
}

uint32_t ExtraTrackConverter::run(const song::SongImage& image, ExtraTrackRecord* records,
                                  uint32_t capacity, uint32_t* last_tick) {
    uint32_t ignored_tick = 0;
    uint32_t& end_tick = last_tick != nullptr ? *last_tick : ignored_tick;
    end_tick = 0;
    if (image.extra_present == 0 || !image.has_extra_tracks()) return 0;

    const int track_number =
        std::clamp(image.extra_track_number(), 0, song::SongImage::kMaxExtraTracks);
    song::ExtraTrack tracks[song::SongImage::kMaxExtraTracks];
    for (int i = 0; i < track_number; ++i) tracks[i] = song::extra_track_at_start(image, i);

    RecordOutput out(records, capacity);
    uint64_t commands_run = 0;
    // Extra tracks that come back to an earlier state (compared at doubling intervals,
    // Brent's method) with nothing stored in between repeat that stretch until the tick
    // limit: the whole repetitions are passed over.
    song::ExtraTrack checkpoint[song::SongImage::kMaxExtraTracks];
    bool have_checkpoint = false, repeats_found = false;
    uint32_t checkpoint_tick = 0, checkpoint_records = 0, interval = 1, since_checkpoint = 0;
    uint32_t tick = 0;
    for (; tick < kTickLimit; ++tick) {
        bool any_active = false;
        bool budget_left = true;
        for (int i = 0; i < track_number && budget_left; ++i) {
            song::ExtraTrack& t = tracks[i];
            if (!t.active) continue;
            any_active = true;
            if (!t.runs_this_tick()) continue;
            out.tick = tick;
            Commands commands(image, i, out);
            budget_left = run_tick(image, t, commands, out, commands_run);
        }
        if (!any_active || !budget_left) break;
        // Ticks in which every track only waits (or is stuck) pass in one step.
        uint32_t idle = kTickLimit - 1 - tick;
        bool still_active = false;
        for (int i = 0; i < track_number; ++i) {
            const song::ExtraTrack& t = tracks[i];
            still_active = still_active || t.active;
            if (t.active && !t.stuck) idle = std::min<uint32_t>(idle, t.wait >= 2 ? t.wait - 1 : 0);
        }
        if (!still_active) idle = 0;  // the run ends with the next tick
        for (int i = 0; i < track_number; ++i) {
            if (tracks[i].active && !tracks[i].stuck) tracks[i].wait -= static_cast<uint8_t>(idle);
        }
        tick += idle;
        if (repeats_found) continue;
        const uint32_t next = tick + 1;  // the tick the tracks' state is ready for
        if (have_checkpoint && out.count() == checkpoint_records &&
            std::equal(tracks, tracks + track_number, checkpoint)) {
            const uint32_t period = next - checkpoint_tick;
            tick += (kTickLimit - next) / period * period;
            repeats_found = true;
            continue;
        }
        if (!have_checkpoint || ++since_checkpoint == interval) {
            std::copy(tracks, tracks + track_number, checkpoint);
            checkpoint_tick = next;
            checkpoint_records = out.count();
            if (have_checkpoint) interval *= 2;
            have_checkpoint = true;
            since_checkpoint = 0;
        }
    }
    // Tracks cut short by the tick limit, the command budget or full records leave nothing
    // sounding (full records keep nothing more, so the run stops there).
    for (int i = 0; i < track_number; ++i) {
        if (!tracks[i].active) continue;
        out.tick = tick;
        Commands(image, i, out).release_held(tracks[i]);
    }
    end_tick = tick;
    return out.count();
}

}  // namespace midiconv
