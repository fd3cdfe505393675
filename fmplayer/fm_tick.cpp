// The tick: song reset, stepping the tracks, the tick clock, the beeper's turn-taking and
// the length measurement.
#include <algorithm>
#include <optional>

#include "fmplayer/fm_player_impl.h"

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
        const SongTrack& entry = song.tracks[i];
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
        if (!ch.runs_this_tick()) continue;
        if (measuring) {
            run_track_while_measuring(t);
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

uint64_t VestraFmPlayer::Impl::measure_length() {
    measuring = true;
    if (extras) extras->set_measuring(true);
    reset_song();
    uint64_t total = 0;
    uint32_t ticks = 0;
    uint64_t pass_ends[kMaxTracks][2];
    for (auto& ends : pass_ends) ends[0] = ends[1] = kNoPassEnd;
    while (ticks < kMeasureTickLimit && !(end && (!extras || extras->done()))) {
        const uint64_t tick_frame = total;
        // Rendering gives a tick shorter than a frame (a very fast tempo) a frame of its
        // own, so the length counts it so too.
        total += std::max<uint32_t>(next_tick_frames(), 1);
        tick();
        note_loop_passes(tick_frame, pass_ends);
        ++ticks;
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
