// The tick: song reset, stepping the tracks, the tick clock, the beeper's turn-taking and
// the length measurement.
#include <algorithm>
#include <optional>

#include "fmplayer/fm_player_impl.h"

namespace fmplayer {

void VestraFmPlayer::Impl::reset_song() {
    const bool can_extend = mode != FmMode::Opn && song.fm_extended == 1;
    track_count = can_extend ? 10 : 6;
    extended = can_extend;

    tick_period = kDefaultTickPeriod;
    end = false;
    finished = false;
    tick_counter = 0;
    tick_accumulator = 0;
    frames_left = 0;
    chip_output.restart(0, 0);

    for (int i = 0; i < kMaxTracks; ++i) {
        const song::SongTrack& entry = song.tracks[i];
        const bool in_play = i < track_count && !entry.empty && entry.start != 0xF0;
        channels[i].restart(static_cast<uint32_t>(entry.start), in_play);
    }

    reset_chip();

    if (extras) extras->reset();
}

void VestraFmPlayer::Impl::step_tracks() {
    bool processed = false;
    for (int t = 0; t < track_count; ++t) {
        FmChannel& ch = channels[t];
        if (!ch.active) continue;
        processed = true;
        if (measuring && measured_repeats[t].found) continue;  // see note_measured_run
        if (!ch.runs_this_tick()) continue;
        if (measuring) {
            run_track_while_measuring(t);
            note_measured_run(t);
        } else {
            run_track(t);
        }
    }
    if (!processed) end = true;
}

// A track that never yields is cut off after a fixed number of steps, so a tick always ends.
void VestraFmPlayer::Impl::run_track(int t) {
    const FmChannel& ch = channels[t];
    for (uint32_t steps = 0; steps < song::kCommandsPerTick; ++steps) {
        if (!ch.goes_on(step_track(t))) break;
    }
}

// As run_track, but a track caught going round a cycle that never yields (a loop that
// restarts itself) is marked stuck and no longer stepped. Such a track keeps the song from
// ending, and its cycle can change nothing but register values (the chip is reset after
// measuring), so the measured length is the same; without this, one such track would cost
// 4096 steps in each of the 200000 measured ticks.
// A cycle that sets the tempo is left alone, since where it stops decides the tempo.
void VestraFmPlayer::Impl::run_track_while_measuring(int t) {
    FmChannel& ch = channels[t];
    song::CycleWatch watch(ch);
    tempo_commands = 0;
    for (uint32_t steps = 0; steps < song::kCommandsPerTick; ++steps) {
        if (!ch.goes_on(step_track(t))) return;
        const song::CycleWatch::Seen seen = watch.after_command(ch);
        if (seen.cycle && tempo_commands == 0) {
            ch.stuck = true;
            return;
        }
        if (seen.new_checkpoint) tempo_commands = 0;
    }
}

// After each run of a track while measuring: a track that comes back to the state it had
// after an earlier run (compared at doubling intervals, Brent's method) goes round the
// same ticks for ever. It never ends, never jumps back (the state holds its jump count)
// and, when it ran no tempo command in between, never changes the tempo. So the rest of
// the measurement steps it no more: it stays active, which is all it still shows.
void VestraFmPlayer::Impl::note_measured_run(int t) {
    const FmChannel& ch = channels[t];
    MeasuredRepeat& r = measured_repeats[t];
    if (r.found || !ch.active || ch.stuck) return;
    const uint32_t tempo_commands_run = measured_tempo_commands[t];
    if (r.have_checkpoint && ch.in_control_state(r.checkpoint.control) &&
        ch.wait == r.checkpoint.wait && tempo_commands_run == r.checkpoint.tempo_commands) {
        r.found = true;
        return;
    }
    if (!r.have_checkpoint || ++r.since_checkpoint == r.interval) {
        r.checkpoint = {ch.control_state(), ch.wait, tempo_commands_run};
        if (r.have_checkpoint) r.interval *= 2;
        r.have_checkpoint = true;
        r.since_checkpoint = 0;
    }
}

// Whether every track still playing is stuck or repeats for ever (see note_measured_run),
// with no extra track running: then the rest of the measurement only counts frames at
// the tempo there is, until the tick limit.
bool VestraFmPlayer::Impl::only_repeats_remain() const {
    if (end || (extras && !extras->done())) return false;
    bool active_seen = false;
    for (int t = 0; t < track_count; ++t) {
        const FmChannel& ch = channels[t];
        if (!ch.active) continue;
        active_seen = true;
        if (!ch.stuck && !measured_repeats[t].found) return false;
    }
    return active_seen;
}

// A track's passes end at its backward jumps, which run at the start of the tick's frames.
void VestraFmPlayer::Impl::note_loop_passes(uint64_t tick_frame,
                                            uint64_t (&pass_ends)[kMaxTracks][2]) {
    for (int t = 0; t < kMaxTracks; ++t) {
        const uint32_t jumps = channels[t].backward_jumps;
        for (uint32_t pass = 0; pass < 2 && pass < jumps; ++pass) {
            if (pass_ends[t][pass] == kNoPassEnd) pass_ends[t][pass] = tick_frame;
        }
    }
}

void VestraFmPlayer::Impl::tick() {
    if (track_count < 1) {
        end = true;
    } else {
        step_tracks();
    }
    ++tick_counter;
    if (measuring && tick_counter >= kMeasureTickLimit) end = true;
    if (extras) tick_extra_tracks();
    if (mode == FmMode::Beep) choose_beeper_track();
}

// An extra track may set the tempo of the whole song.
void VestraFmPlayer::Impl::tick_extra_tracks() {
    if (const std::optional<uint32_t> period = extras->tick()) tick_period = *period;
}

// Hands the one beeper voice to the next sounding track after the current one, so
// that the sounding tracks take turns tick by tick. The rhythm track never beeps.
void VestraFmPlayer::Impl::choose_beeper_track() {
    const int n = std::min(track_count, kMaxTracks);
    if (n < 1) {
        beep_track = -1;
        return;
    }
    const int current = (beep_track >= 0 && beep_track < n) ? beep_track : n - 1;
    beep_track = -1;
    for (int k = 1; k <= n; ++k) {
        const int t = (current + k) % n;
        if (t != 6 && beep[t].on && beep[t].step > 0.0) {
            beep_track = t;
            return;
        }
    }
}

void VestraFmPlayer::Impl::beeper_voice(int t, uint8_t note, bool on) {
    if (t < 0 || t >= kMaxTracks || t == 6) return;
    if (on) {
        beep[t].start(note, output_rate);
    } else {
        beep[t].on = 0;
    }
}

uint32_t VestraFmPlayer::Impl::next_tick_frames() {
    tick_accumulator += uint64_t{tick_period} * output_rate;
    const uint64_t frames = tick_accumulator / kTickClock;
    tick_accumulator %= kTickClock;
    return static_cast<uint32_t>(frames);
}

// Ticks to come (at most limit) in which nothing runs while the length is measured: every
// active track is stuck, repeats (no longer stepped) or waits, and so do the extra tracks.
// Such ticks only count down waits and add up frames. 0 when something runs in the next
// tick or the song ends there.
uint32_t VestraFmPlayer::Impl::idle_measured_ticks(uint32_t limit) const {
    // Once the tracks have ended, only the extra tracks may still run.
    if (!end) {
        bool active_seen = false;
        for (int t = 0; t < track_count; ++t) {
            const FmChannel& ch = channels[t];
            if (!ch.active) continue;
            active_seen = true;
            if (ch.stuck || measured_repeats[t].found) continue;
            if (ch.wait < 2) return 0;
            limit = std::min<uint32_t>(limit, ch.wait - 1u);
        }
        if (!active_seen) return 0;  // the next tick ends the song
    }
    if (extras && !extras->done()) limit = extras->idle_ticks(limit);
    return limit;
}

// Passes idle ticks as tick() and next_tick_frames() would one by one; returns their frames.
uint64_t VestraFmPlayer::Impl::pass_measured_ticks(uint32_t ticks) {
    for (int t = 0; t < track_count && !end; ++t) {
        FmChannel& ch = channels[t];
        if (ch.active && !ch.stuck && !measured_repeats[t].found) {
            ch.wait = static_cast<uint8_t>(ch.wait - ticks);
        }
    }
    if (extras && !extras->done()) extras->pass_idle_ticks(ticks);
    tick_counter += ticks;
    if (tick_counter >= kMeasureTickLimit) end = true;
    return measured_frames(ticks);
}

// The frames of ticks at the current tempo, as next_tick_frames() one by one would count
// them in measure_length (each tick at least one frame).
uint64_t VestraFmPlayer::Impl::measured_frames(uint32_t ticks) {
    // A tick adds tick_period * output_rate to the accumulator and lasts the whole
    // multiples of kTickClock in it, or one frame when that is 0.
    const uint64_t step = uint64_t{tick_period} * output_rate;
    const uint64_t whole = step / kTickClock;
    const uint64_t part = step % kTickClock;
    const uint64_t sum = tick_accumulator + ticks * part;
    tick_accumulator = sum % kTickClock;
    if (whole == 0) return ticks;
    return ticks * whole + sum / kTickClock;
}

VestraFmPlayer::Impl::MeasuredState VestraFmPlayer::Impl::measured_state() const {
    MeasuredState s{};
    for (int t = 0; t < kMaxTracks; ++t) {
        s.control[t] = channels[t].control_state();
        s.active[t] = channels[t].active;
        s.wait[t] = channels[t].wait;
        s.stuck[t] = channels[t].stuck;
    }
    s.tick_period = tick_period;
    s.tick_accumulator = tick_accumulator;
    s.end = end;
    return s;
}

// measured_state() == s, without building the state: asked between every two ticks, and
// the frame remainder or a track's position almost always differs.
bool VestraFmPlayer::Impl::in_measured_state(const MeasuredState& s) const {
    if (tick_accumulator != s.tick_accumulator || tick_period != s.tick_period || end != s.end) {
        return false;
    }
    for (int t = 0; t < kMaxTracks; ++t) {
        const FmChannel& ch = channels[t];
        if (!ch.in_control_state(s.control[t]) || ch.active != s.active[t] ||
            ch.wait != s.wait[t] || ch.stuck != s.stuck[t]) {
            return false;
        }
    }
    return true;
}

namespace {

// A measurement that comes back to an earlier state (compared at doubling intervals,
// Brent's method) repeats the ticks in between until the tick limit: their number, and
// their frames, are the same in every repetition (the state holds the tempo and the
// frame remainder), and no track jumps back in them (the state holds the jump counts),
// so no loop pass ends. The whole repetitions are passed over.
class MeasureRepeats {
  public:
    using State = VestraFmPlayer::Impl::MeasuredState;

    // Called between ticks; moves ticks and total on over the whole repetitions once found.
    void check(const VestraFmPlayer::Impl& player, uint32_t& ticks, uint64_t& total,
               uint32_t limit) {
        if (done_) return;
        if (have_checkpoint_ && player.in_measured_state(checkpoint_)) {
            const uint32_t period = ticks - checkpoint_ticks_;
            const uint32_t repeats = (limit - ticks) / period;
            ticks += repeats * period;
            total += repeats * (total - checkpoint_total_);
            done_ = true;
            return;
        }
        if (!have_checkpoint_ || ++since_checkpoint_ == interval_) {
            checkpoint_ = player.measured_state();
            checkpoint_ticks_ = ticks;
            checkpoint_total_ = total;
            if (have_checkpoint_) interval_ *= 2;
            have_checkpoint_ = true;
            since_checkpoint_ = 0;
        }
    }

  private:
    State checkpoint_{};
    uint32_t checkpoint_ticks_ = 0;
    uint64_t checkpoint_total_ = 0;
    uint32_t interval_ = 1;
    uint32_t since_checkpoint_ = 0;
    bool have_checkpoint_ = false;
    bool done_ = false;
};

}  // namespace

uint64_t VestraFmPlayer::Impl::measure_length() {
    measuring = true;
    if (extras) extras->set_measuring(true);
    reset_song();
    uint64_t total = 0;
    uint32_t ticks = 0;
    uint64_t pass_ends[kMaxTracks][2];
    for (auto& ends : pass_ends) ends[0] = ends[1] = kNoPassEnd;
    MeasureRepeats repeats;
    for (MeasuredRepeat& r : measured_repeats) r = MeasuredRepeat{};
    for (uint32_t& n : measured_tempo_commands) n = 0;
    while (ticks < kMeasureTickLimit && !(end && (!extras || extras->done()))) {
        if (only_repeats_remain()) {
            total += measured_frames(kMeasureTickLimit - ticks);
            ticks = tick_counter = kMeasureTickLimit;
            break;
        }
        if (const uint32_t idle = idle_measured_ticks(kMeasureTickLimit - ticks)) {
            total += pass_measured_ticks(idle);
            ticks += idle;
        } else {
            const uint64_t tick_frame = total;
            // Rendering gives a tick shorter than a frame (a very fast tempo) a frame of its
            // own, so the length counts it so too.
            total += std::max<uint32_t>(next_tick_frames(), 1);
            tick();
            note_loop_passes(tick_frame, pass_ends);
            ++ticks;
        }
        // The extra tracks' state is not compared: with them, every tick runs.
        if (!extras && ticks < kMeasureTickLimit) {
            repeats.check(*this, ticks, total, kMeasureTickLimit);
            tick_counter = ticks;
        }
    }
    // The loop of the track whose second pass ended last: with it the measured length ends.
    // The second pass gives the loop's length; the first can be a few frames shorter (the
    // tempo set in the song's first tick does not yet time that tick), so the intro is
    // what remains before one such length and is never negative.
    loop = VestraFmPlayer::SongLoop{};
    uint64_t last_second_end = 0;
    for (const auto& [first, second] : pass_ends) {
        if (second == kNoPassEnd || second <= first || second < last_second_end) continue;
        const uint64_t period = second - first;
        last_second_end = second;
        loop.start_frame = first > period ? first - period : 0;
        loop.end_frame = loop.start_frame + period;
    }
    measuring = false;
    if (extras) extras->set_measuring(false);
    reset_song();
    return total;
}

}  // namespace fmplayer
