#include "midiconv/midi_song_converter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "midiconv/conversion_state.h"
#include "midiconv/extra_track_converter.h"
#include "midiconv/loop_detector.h"
#include "midiconv/midi_track_interpreter.h"
#include "midiconv/smf_writer.h"
#include "midiconv/track_repeat_finder.h"
#include "song/tick_clock.h"

namespace midiconv {

namespace {

constexpr uint32_t kTickLimit = 200000;
constexpr uint32_t kMaxTitleBytes = 120;
constexpr uint32_t kSmallestUsefulFile = 22;
// Events kept free while the tracks run, so that a song which fills the event list still
// gets its loop markers or its final releases (64 track ends, 2 x 16 x 2 controllers, and
// the notes that sound at a loop end).
constexpr uint32_t kClosingEventReserve = 512;

// Sets up every track in use; true when at least one will run.
bool init_tracks(ConversionState& s) {
    s.track_count = std::min<int>(s.image.track_count, ConversionState::kMaxTracks);
    bool any_active = false;
    for (int i = 0; i < s.track_count; ++i) {
        const song::SongTrack& entry = s.image.tracks[i];
        TrackState& t = s.tracks[i];
        t = TrackState{};
        t.position = static_cast<uint32_t>(entry.start);
        t.channel = static_cast<uint8_t>(entry.channel & 0x0F);
        t.active = entry.empty == 0 && static_cast<uint32_t>(entry.start) != kEndTarget;
        any_active = any_active || t.active;
    }
    s.port_b_open = s.image.two_ports != 0;
    s.port_count = s.port_b_open ? 2 : 1;
    s.sounding.clear();
    return any_active;
}

void store_start_up_events(ConversionState& s) {
    s.store(0, 0, tempo_meta_event(song::kDefaultTickPeriod));
    const uint32_t title_length =
        std::min<uint32_t>(strnlen(s.image.title, sizeof s.image.title), kMaxTitleBytes);
    if (title_length > 0) {
        MidiMessage title;
        title.append({0xFF, 0x03, static_cast<uint8_t>(title_length)});
        for (uint32_t i = 0; i < title_length; ++i) {
            title.append(static_cast<uint8_t>(s.image.title[i]));
        }
        s.store(0, 0, title);
    }
    for (int port = 0; port < s.port_count; ++port) {
        s.store(0, port, reset_message(s.family));
        for (uint8_t ch = 0; ch < 16; ++ch) store_channel_setup(s, 0, port, ch);
    }
}

// When no track will run for a while (all wait, or spin without reason to wake), nothing
// changes in those ticks but the counters: they pass in one step. Returns the ticks passed.
uint32_t pass_idle_ticks(ConversionState& s) {
    uint32_t idle = kTickLimit - s.tick;
    bool any_active = false;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (!t.active) continue;
        any_active = true;
        if (t.spinning) {
            if (spinning_track_must_wake(s, t)) return 0;
        } else {
            if (t.wait < 1) return 0;
            idle = std::min(idle, static_cast<uint32_t>(t.wait));
        }
    }
    if (!any_active) return 0;  // the song ends at this tick
    for (int i = 0; i < s.track_count; ++i) {
        TrackState& t = s.tracks[i];
        if (!t.active) continue;
        if (t.spinning) {
            spin(t, idle);
        } else {
            t.wait -= static_cast<int32_t>(idle);
        }
    }
    s.tick += idle;
    return idle;
}

// A song that comes back to an earlier state (compared at doubling intervals, Brent's
// method) with nothing stored in between repeats that stretch until the tick limit: no
// tick inside it depends on the tick's number, and the event list no longer changes. The
// whole repetitions are passed over; the rest of the ticks run as usual.
class SongCycleFinder {
  public:
    // True when it passed over repetitions.
    bool after_tick(ConversionState& s) {
        if (done_) return false;
        if (have_checkpoint_ && s.events.size() == checkpoint_events_ &&
            s.matches(s.song_checkpoint)) {
            const uint32_t period = s.tick - checkpoint_tick_;
            const uint32_t periods = (kTickLimit - s.tick) / period;
            s.tick += periods * period;
            s.skipped_work += periods * (s.work - checkpoint_work_);
            done_ = true;
            return true;
        }
        if (!have_checkpoint_ || ++since_checkpoint_ == interval_) {
            s.capture(s.song_checkpoint);
            checkpoint_tick_ = s.tick;
            checkpoint_events_ = s.events.size();
            checkpoint_work_ = s.work;
            if (have_checkpoint_) interval_ *= 2;
            have_checkpoint_ = true;
            since_checkpoint_ = 0;
        }
        return false;
    }

  private:
    bool done_ = false;
    bool have_checkpoint_ = false;
    uint32_t interval_ = 1;
    uint32_t since_checkpoint_ = 0;
    uint32_t checkpoint_tick_ = 0;
    uint32_t checkpoint_events_ = 0;
    uint64_t checkpoint_work_ = 0;
};

// Runs every track tick by tick; leaves s.tick at the end tick. Spinning tracks are
// caught up before it returns.
void run_ticks(ConversionState& s) {
    SongCycleFinder repeats;
    for (s.tick = 0;;) {
        bool any_active = false;
        for (int i = 0; i < s.track_count; ++i) {
            TrackState& t = s.tracks[i];
            if (!t.active) continue;
            any_active = true;
            if (spinning_track_must_wake(s, t)) catch_up_spinning_track(s, i);
            if (t.spinning) {
                spin(t, 1);
            } else {
                run_track_tick(s, i);
            }
        }
        if (!any_active) break;
        for (int i = 0; i < s.track_count; ++i) {
            TrackState& t = s.tracks[i];
            if (t.active && t.wait > 0) --t.wait;
        }
        ++s.tick;
        loop_on_end_of_tick(s);
        if (s.tick < kTickLimit && s.work < s.work_budget) pass_idle_ticks(s);
        if (s.tick < kTickLimit && s.work < s.work_budget) pass_repeating_tracks(s, kTickLimit);
        if (s.tick < kTickLimit && repeats.after_tick(s)) restart_track_repeat_search(s);
        if (s.tick >= kTickLimit || s.work >= s.work_budget) break;
    }
    for (int i = 0; i < s.track_count; ++i) catch_up_spinning_track(s, i);
}

int highest_event_port(const MidiEventList& events) {
    int highest = 0;
    for (const MidiEvent& e : events) highest = std::max<int>(highest, e.port);
    return highest;
}

// Adds the extra tracks' messages; returns the number of port tracks they need.
int merge_extra_tracks(ConversionState& s) {
    uint32_t last_tick = 0;
    std::vector<ExtraTrackRecord>& records = s.storage.extra_records;
    const uint32_t count = ExtraTrackConverter::run(
        s.image, records.data(), static_cast<uint32_t>(records.size()), &last_tick);
    int port_tracks = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ExtraTrackRecord& r = records[i];
        if (r.length >= 1 && r.length <= ExtraTrackRecord::kMaxBytes) {
            s.events.store(r.tick, static_cast<int32_t>(r.port), r.bytes, r.length);
        }
        port_tracks =
            std::max<int>(port_tracks, static_cast<int>(std::min<uint32_t>(r.port, 1)) + 1);
    }
    return port_tracks;
}

// Runs the tracks of a song with at least one track to run, from the start-up events to
// the end tick.
void run_song(ConversionState& s, bool pass_repeating_tracks) {
    s.storage.events.reset();
    s.storage.first_visits.reset();
    init_tracks(s);
    s.track_repeat_search_over = !pass_repeating_tracks;
    s.events.set_limit(MidiEventList::kCapacity - kClosingEventReserve);
    store_start_up_events(s);
    run_ticks(s);
}

// After repeating tracks were moved to a tick short of the tick limit, a run of every
// tick would have passed over song repetitions (whose work the budget does not count) at
// other ticks than this run did. The two end alike unless the work of every tick, all
// counted, reaches the budget.
bool may_differ_from_every_tick(const ConversionState& s) {
    return s.track_repeats_passed_short && s.work + s.skipped_work >= s.work_budget;
}

bool convert_song(const song::SongImage& image, MidiMapFamily family, int32_t variant,
                  MidiConversionStorage& storage, uint8_t* out, int32_t capacity,
                  uint32_t* out_length) {
    // The per-track states and note tables are too large for a host thread's stack.
    auto state = std::make_unique<ConversionState>(image, family, variant, storage);
    if (!init_tracks(*state)) {
        storage.events.reset();
        storage.first_visits.reset();
        state->store(0, 0, tempo_meta_event(song::kDefaultTickPeriod));
        SmfWriter::write(storage.events, storage.writer, 1, out, capacity, out_length);
        return *out_length > kSmallestUsefulFile;
    }
    run_song(*state, true);
    if (may_differ_from_every_tick(*state)) {
        state = std::make_unique<ConversionState>(image, family, variant, storage);
        run_song(*state, false);
    }
    ConversionState& s = *state;
    // The extra tracks join before the song is finished, so that the loop cut and its
    // releases reach their notes too.
    s.extra_events_begin = s.events.size();
    int port_tracks = 0;
    if (image.has_extra_tracks()) port_tracks = merge_extra_tracks(s);
    s.events.set_limit(MidiEventList::kCapacity);
    finish_song(s);

    port_tracks = std::max({port_tracks, s.port_count, highest_event_port(s.events) + 1});
    SmfWriter::write(s.events, storage.writer, port_tracks, out, capacity, out_length);
    return *out_length > kSmallestUsefulFile;
}

}  // namespace

bool MidiSongConverter::convert(const song::SongImage& image, MidiMapFamily family, int32_t variant,
                                MidiConversionStorage& storage, uint8_t* out, int32_t capacity,
                                uint32_t* out_length) {
    if (out == nullptr || out_length == nullptr || capacity <= 0) return false;
    *out_length = 0;
    if (!storage.ensure_allocated()) return false;
    if (!is_midi_kind(image.kind) || image.track_count <= 0) return false;
    try {
        return convert_song(image, family, variant, storage, out, capacity, out_length);
    } catch (const std::bad_alloc&) {
        *out_length = 0;
        return false;
    }
}

}  // namespace midiconv
