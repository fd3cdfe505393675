#include "midiconv/track_repeat_finder.h"

#include <algorithm>

#include "midiconv/midi_track_interpreter.h"

namespace midiconv {

namespace {

// Once every track has looped, each one stops at its next backward jump.
bool stop_rule_holds(const ConversionState& s) {
    return s.all_looped && s.latest_first_jump_tick != 0;
}

bool same_apart_from_loop_ends(TrackControl now, const TrackControl& before) {
    now.loop_end_count = before.loop_end_count;
    return now == before;
}

void take_checkpoint(const ConversionState& s, const TrackState& t, TrackRepeat& r) {
    r.armed = true;
    r.since_checkpoint = 0;
    r.checkpoint = TrackControl(t);
    r.checkpoint_tick = s.tick;
    r.checkpoint_work = t.work;
    r.checkpoint_events = t.events_stored;
    r.checkpoint_positions = t.positions_recorded;
    r.checkpoint_loop_ends = t.loop_end_count;
    r.checkpoint_backward_jumps = t.backward_jumps;
}

// A track that comes back to its state of an earlier tick, having stored nothing on the
// way, repeats those ticks: what it does depends only on its own state, on the stop rule
// and on the event list, which it no longer changes. Notes it plays while the list is full
// change the sounding-note table, which only decides what is stored; the first-visit table
// already holds every position it visits. Its loop-end count may have grown: while every
// loop end of the period was within the limit, or every one beyond it, they all acted
// alike. Returns whether the track repeats.
bool watch_track(ConversionState& s, int index) {
    const TrackState& t = s.tracks[index];
    TrackRepeat& r = s.track_repeats[index];
    if (r.found) return true;
    // Ticks that stored something, reached a position for the first time (while the table
    // of first visits had room), made the track loop or took its loop-end count past the
    // limit are no part of a repeat: the search starts again after them, however long the
    // way into the repeat was.
    if (!r.armed || t.events_stored != r.checkpoint_events ||
        t.positions_recorded != r.checkpoint_positions || t.looped != r.checkpoint.looped ||
        (r.checkpoint_loop_ends <= kLoopEndCountLimit && t.loop_end_count > kLoopEndCountLimit)) {
        r.interval = 1;
        take_checkpoint(s, t, r);
        return false;
    }
    if (same_apart_from_loop_ends(TrackControl(t), r.checkpoint)) {
        const bool beyond_limit = r.checkpoint_loop_ends > kLoopEndCountLimit;
        r.found = true;
        r.period = s.tick - r.checkpoint_tick;
        r.period_work = t.work - r.checkpoint_work;
        r.period_loop_ends = beyond_limit ? 0 : t.loop_end_count - r.checkpoint_loop_ends;
        r.jumps_back = t.backward_jumps != r.checkpoint_backward_jumps;
        return true;
    }
    if (++r.since_checkpoint == r.interval) {
        r.interval *= 2;
        take_checkpoint(s, t, r);
    }
    return false;
}

// The whole periods the track can still repeat before a loop end passes the limit, or
// kUnlimited.
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
uint32_t periods_left(const TrackState& t, const TrackRepeat& r) {
    if (r.period_loop_ends == 0) return kUnlimited;
    if (t.loop_end_count > kLoopEndCountLimit) return 0;
    return static_cast<uint32_t>((kLoopEndCountLimit - t.loop_end_count) / r.period_loop_ends);
}

// Runs a repeating track alone through the ticks from .. to - 1, as the tick loop would
// run it: nothing it does depends on the other tracks any more, nor on the order the
// tracks run in within a tick.
void run_track_alone(ConversionState& s, int index, uint32_t from, uint32_t to) {
    TrackState& t = s.tracks[index];
    const uint32_t at = s.tick;
    for (uint32_t tick = from; tick < to && t.active;) {
        if (t.wait >= 1) {
            const uint32_t idle = std::min(static_cast<uint32_t>(t.wait), to - tick);
            t.wait -= static_cast<int32_t>(idle);
            tick += idle;
            continue;
        }
        s.tick = tick;
        run_track_tick(s, index);
        if (t.active && t.wait > 0) --t.wait;
        ++tick;
    }
    s.tick = at;
}

// The tick up to which every running track can be moved, or s.tick when none can. Tracks
// that are about to leave their repeat are watched afresh.
uint32_t passable_end(ConversionState& s, uint32_t tick_limit) {
    const bool stop_rule = stop_rule_holds(s);
    uint64_t end = tick_limit;
    bool any_active = false;
    bool all_repeat = true;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (!t.active) continue;
        any_active = true;
        if (t.spinning) {
            if (spinning_track_must_wake(s, t)) all_repeat = false;
            continue;
        }
        if (!watch_track(s, i)) {
            all_repeat = false;
            continue;
        }
        TrackRepeat& r = s.track_repeats[i];
        // A track that jumps back stops at its next backward jump once the rule holds.
        if (stop_rule && r.jumps_back) all_repeat = false;
        const uint32_t periods = periods_left(t, r);
        if (periods == 0) {
            r = TrackRepeat{};
            all_repeat = false;
        } else if (periods != kUnlimited) {
            end = std::min(end, s.tick + uint64_t{periods} * r.period);
        }
    }
    // With no track running, the song ends at this tick.
    if (!any_active || !all_repeat) return s.tick;
    return static_cast<uint32_t>(end);
}

}  // namespace

bool pass_repeating_tracks(ConversionState& s, uint32_t tick_limit) {
    if (s.track_repeat_search_over) return false;
    const uint32_t end = passable_end(s, tick_limit);
    if (end <= s.tick) return false;

    // The budget must not run out on the way: the periods' work is counted as if every
    // track ran one more whole period than it has left.
    const uint32_t ticks = end - s.tick;
    uint64_t work = s.work;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (!t.active || t.spinning) continue;
        const TrackRepeat& r = s.track_repeats[i];
        work += (ticks / r.period + 1) * r.period_work;
    }
    if (work >= s.work_budget) {
        s.track_repeat_search_over = true;
        return false;
    }

    for (int i = 0; i < s.track_count; ++i) {
        TrackState& t = s.tracks[i];
        if (!t.active) continue;
        if (t.spinning) {
            spin(t, ticks);
            continue;
        }
        // Whole periods leave the track as it is, but for their work and loop ends.
        const TrackRepeat& r = s.track_repeats[i];
        const uint32_t periods = ticks / r.period;
        t.work += periods * r.period_work;
        s.work += periods * r.period_work;
        t.loop_end_count += static_cast<int32_t>(periods) * r.period_loop_ends;
        run_track_alone(s, i, end - ticks % r.period, end);
    }
    s.tick = end;
    if (end < tick_limit) s.track_repeats_passed_short = true;
    return true;
}

void restart_track_repeat_search(ConversionState& s) {
    for (int i = 0; i < s.track_count; ++i) s.track_repeats[i] = TrackRepeat{};
}

}  // namespace midiconv
