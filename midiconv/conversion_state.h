// The state one MIDI song conversion shares between the command interpreter and the loop
// detector: per-track states, the clock, the ports, the sounding notes and the event sink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "midiconv/conversion_storage.h"
#include "midiconv/midi_map.h"
#include "midiconv/midi_message.h"
#include "song/song_image.h"

namespace midiconv {

constexpr uint32_t kNoTick = 0xFFFFFFFFu;
constexpr uint32_t kEndTarget = 0xF0;  // a jump here ends the track
constexpr int kMaxLoopDepth = 16;
constexpr int kPortGroups = 2;
// Loop-end commands a track executes before further ones are ignored.
constexpr int32_t kLoopEndCountLimit = 4096;

struct TrackState {
    uint32_t position = 0;
    int32_t wait = 0;
    uint8_t channel = 0;
    int32_t port = 0;
    uint8_t held_note = 0;  // 0 = none
    uint8_t velocity = 100;
    int32_t loop_counters[kMaxLoopDepth] = {};
    int32_t loop_depth = 0;
    int32_t loop_end_count = 0;
    bool active = false;
    bool sustain = false;

    // Loop bookkeeping, set at the first backward jump.
    int32_t backward_jumps = 0;
    bool looped = false;
    uint32_t loop_start_tick = kNoTick;
    uint32_t first_jump_tick = 0;  // 0 also means none

    // Commands that may change the sounding-note table (notes, key offs).
    uint32_t note_commands = 0;
    // A track caught going round a cycle of commands that never waits and stores nothing
    // spins: instead of running its 4096 commands in every tick, it only counts how far
    // round its cycle it has come; those commands run when its state is needed again.
    bool spinning = false;
    bool cycle_jumps_back = false;
    uint32_t cycle_length = 0;
    uint64_t cycle_pending = 0;  // commands owed, less than cycle_length

    // The work and the events this track's ticks added so far (its spinning and catching
    // up left out), and the positions it first visited, to find a track that repeats
    // stretches of ticks (see TrackRepeat).
    uint64_t work = 0;
    uint32_t events_stored = 0;
    uint32_t positions_recorded = 0;
};

// Everything of a track that decides what its next commands do.
struct TrackControl {
    uint32_t position;
    int32_t wait;
    int32_t loop_counters[kMaxLoopDepth];
    int32_t loop_depth;
    int32_t loop_end_count;  // counts beyond the limit all behave alike
    int32_t port;
    uint8_t channel, held_note, velocity;
    bool active, sustain, looped;

    TrackControl() = default;
    explicit TrackControl(const TrackState& t)
        : position(t.position),
          wait(t.wait),
          loop_depth(t.loop_depth),
          loop_end_count(std::min(t.loop_end_count, kLoopEndCountLimit + 1)),
          port(t.port),
          channel(t.channel),
          held_note(t.held_note),
          velocity(t.velocity),
          active(t.active),
          sustain(t.sustain),
          looped(t.looped) {
        std::copy(std::begin(t.loop_counters), std::end(t.loop_counters), loop_counters);
    }
    bool operator==(const TrackControl&) const = default;
};

// Notes switched on and not yet off, per port group, channel and note.
struct SoundingNotes {
    uint8_t flags[kPortGroups][16][128];

    void clear() { std::memset(flags, 0, sizeof flags); }
    static int group_of(int32_t port) { return port == 1 ? 1 : 0; }
    bool is_on(int32_t port, uint8_t channel, uint8_t note) const {
        return note < 128 && flags[group_of(port)][channel & 15][note] != 0;
    }
    void set(int32_t port, uint8_t channel, uint8_t note, bool on) {
        if (note < 128) flags[group_of(port)][channel & 15][note] = on ? 1 : 0;
    }
};

// Everything of a whole conversion that decides what its next ticks do, apart from the
// event list and counters kept only for counting: every track (a spinning one with how far
// round its cycle it has come) and the loop detector's conversion-wide state.
struct SongControl {
    struct Track {
        TrackControl control;
        bool spinning;
        uint32_t cycle_length;
        uint64_t cycle_pending;
        bool operator==(const Track&) const = default;
    };
    Track tracks[song::SongImage::kMaxTracks];
    int track_count = 0;
    uint32_t latest_first_jump_tick = 0;
    bool all_looped = false;
    bool port_b_open = false;
    int port_count = 0;
};

// One track watched for a repeat: its state at a checkpoint tick (taken at doubling
// intervals, Brent's method) and, once it came back to that state having stored nothing
// on the way, the period it repeats with, the work one period costs and the loop-end
// commands it counts (a loop-end count below the limit is the one part of the state that
// may grow from period to period; it decides nothing until it passes the limit).
struct TrackRepeat {
    TrackControl checkpoint;
    uint32_t checkpoint_tick = 0;
    uint64_t checkpoint_work = 0;
    uint32_t checkpoint_events = 0;
    uint32_t checkpoint_positions = 0;
    int32_t checkpoint_loop_ends = 0;
    int32_t checkpoint_backward_jumps = 0;
    uint32_t interval = 1;
    uint32_t since_checkpoint = 0;
    bool armed = false;  // a checkpoint is taken
    bool found = false;
    uint32_t period = 0;
    uint64_t period_work = 0;
    int32_t period_loop_ends = 0;  // 0 when the count does not matter
    bool jumps_back = false;
};

struct ConversionState {
    static constexpr int kMaxTracks = song::SongImage::kMaxTracks;

    ConversionState(const song::SongImage& song, MidiMapFamily map_family, int32_t map_variant,
                    MidiConversionStorage& conversion_storage)
        : image(song),
          family(map_family),
          variant(map_variant),
          value_set(value_set_for(map_family)),
          storage(conversion_storage),
          events(conversion_storage.events) {}

    const song::SongImage& image;
    const MidiMapFamily family;
    const int32_t variant;
    const MidiValueSet value_set;
    MidiConversionStorage& storage;
    MidiEventList& events;

    TrackState tracks[kMaxTracks];
    int track_count = 0;
    uint32_t tick = 0;
    int port_count = 1;
    bool port_b_open = false;
    SoundingNotes sounding;

    // Commands run plus song bytes scanned. Zero-time loops (a jump to itself) would
    // otherwise run 4096 commands per track and tick for the whole tick limit; when the
    // budget is spent the song ends as if the tick limit were reached.
    static constexpr uint64_t kWorkBudget = uint64_t{1} << 25;
    uint64_t work = 0;
    uint64_t work_budget = kWorkBudget;

    // Events from this index on came from the extra tracks, appended after the tick loop:
    // each part is in tick order, the two together are not.
    uint32_t extra_events_begin = 0;

    // Loop detection, conversion-wide.
    uint32_t latest_first_jump_tick = 0;
    bool all_looped = false;
    // While a spinning track catches up on commands of ticks gone by, its backward jumps
    // only count: the stop rule did not hold in those ticks.
    bool catching_up = false;

    // The whole song's state at a checkpoint, to find a song that repeats.
    SongControl song_checkpoint;
    // Each track's watch for a repeat of its own, to find a song whose tracks all repeat
    // with different periods; off for good once it cannot help any more.
    TrackRepeat track_repeats[kMaxTracks];
    bool track_repeat_search_over = false;
    // Whether repeating tracks were moved to a tick short of the tick limit; the tick loop
    // then went on as usual, but it may pass over song repetitions at other ticks than a
    // run of every tick would have (see skipped_work).
    bool track_repeats_passed_short = false;
    // The work of the song repetitions passed over, which the budget does not count.
    uint64_t skipped_work = 0;

    // Whether the conversion is now as c describes; stops at the first difference.
    bool matches(const SongControl& c) const {
        if (c.track_count != track_count || c.latest_first_jump_tick != latest_first_jump_tick ||
            c.all_looped != all_looped || c.port_b_open != port_b_open ||
            c.port_count != port_count) {
            return false;
        }
        for (int i = 0; i < track_count; ++i) {
            const TrackState& t = tracks[i];
            const SongControl::Track& k = c.tracks[i];
            if (k.spinning != t.spinning || k.cycle_length != t.cycle_length ||
                k.cycle_pending != t.cycle_pending || !(k.control == TrackControl(t))) {
                return false;
            }
        }
        return true;
    }

    void capture(SongControl& c) const {
        c.track_count = track_count;
        for (int i = 0; i < track_count; ++i) {
            const TrackState& t = tracks[i];
            c.tracks[i] = {TrackControl(t), t.spinning, t.cycle_length, t.cycle_pending};
        }
        c.latest_first_jump_tick = latest_first_jump_tick;
        c.all_looped = all_looped;
        c.port_b_open = port_b_open;
        c.port_count = port_count;
    }

    bool is_gm() const { return family == MidiMapFamily::Gm; }

    void store(uint32_t at_tick, int32_t port, const MidiMessage& m) {
        if (m.storable()) events.store(at_tick, port, m.bytes, m.length);
    }
    void store_channel(uint32_t at_tick, int32_t port, uint8_t status, uint8_t d1, uint8_t d2) {
        const uint8_t kind = status & 0xF0;
        const uint8_t length = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
        events.store_short(at_tick, port, status, d1, d2, length);
    }
};

}  // namespace midiconv
