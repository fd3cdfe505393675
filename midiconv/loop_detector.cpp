#include "midiconv/loop_detector.h"

#include <algorithm>

#include "midiconv/midi_track_interpreter.h"

namespace midiconv {

bool loop_on_backward_jump(ConversionState& s, int track_index, uint32_t target) {
    TrackState& t = s.tracks[track_index];
    const bool first = !t.looped;
    t.looped = true;
    ++t.backward_jumps;
    if (first) {
        t.loop_start_tick =
            s.storage.first_visits.loop_start_tick(track_index, target).value_or(kNoTick);
        t.first_jump_tick = s.tick;
        s.latest_first_jump_tick = std::max(s.latest_first_jump_tick, s.tick);
    }
    // Once every track has looped, each one stops at its next backward jump. First jumps
    // at tick 0 leave the latest first-jump tick at 0 and never stop anything.
    return !s.catching_up && s.all_looped && s.latest_first_jump_tick != 0 &&
           s.tick >= s.latest_first_jump_tick;
}

void loop_on_end_of_tick(ConversionState& s) {
    if (s.all_looped) return;
    int looped = 0;
    int unlooped = 0;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (!t.active) continue;
        (t.looped ? looped : unlooped) += 1;
    }
    if (unlooped == 0 && looped > 0) s.all_looped = true;
}

namespace {

// Smallest loop start among the looped tracks selected by take(), or none.
template <typename Predicate>
uint32_t smallest_start(const ConversionState& s, Predicate take) {
    uint32_t best = kNoTick;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (!t.looped || t.first_jump_tick == 0) continue;
        if (take(t)) best = std::min(best, t.loop_start_tick);
    }
    return best;
}

bool is_sounding_note_on(const MidiEvent& e) {
    return e.length >= 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0;
}

// Drops everything after e, and at e empty records and note-ons, keeping the stored order
// (and where the extra tracks' events begin).
void cut_at_loop_end(ConversionState& s, uint32_t e) {
    MidiEventList& events = s.events;
    uint32_t kept = 0;
    uint32_t kept_before_extra = 0;
    for (uint32_t i = 0; i < events.size(); ++i) {
        const MidiEvent& ev = events[i];
        if (ev.tick > e) continue;
        if (ev.tick == e && (ev.length == 0 || is_sounding_note_on(ev))) continue;
        if (kept != i) events[kept] = ev;
        ++kept;
        if (i < s.extra_events_begin) kept_before_extra = kept;
    }
    events.truncate(kept);
    s.extra_events_begin = kept_before_extra;
}

// Visits the events in tick order: the tracks' events, then the extra tracks' events, are
// each in tick order already; at equal ticks the tracks' events come first.
template <typename Visit>
void for_each_in_tick_order(const ConversionState& s, Visit visit) {
    const MidiEventList& events = s.events;
    const uint32_t split = std::min(s.extra_events_begin, events.size());
    uint32_t i = 0;
    uint32_t j = split;
    while (i < split || j < events.size()) {
        if (j >= events.size() || (i < split && events[i].tick <= events[j].tick)) {
            visit(events[i++]);
        } else {
            visit(events[j++]);
        }
    }
}

// Switches off, at e, every note and sustain pedal the kept events leave on.
void release_at_loop_end(ConversionState& s, uint32_t e) {
    SoundingNotes notes;
    notes.clear();
    uint8_t sustain[kPortGroups][16] = {};
    for_each_in_tick_order(s, [&](const MidiEvent& ev) {
        if (ev.length < 2) return;
        const uint8_t kind = ev.bytes[0] & 0xF0;
        const uint8_t channel = ev.bytes[0] & 0x0F;
        const uint8_t note = ev.bytes[1];
        if (kind == 0x80) {
            notes.set(ev.port, channel, note, false);
        } else if (kind == 0x90) {
            notes.set(ev.port, channel, note, ev.length >= 3 && ev.bytes[2] != 0);
        } else if (kind == 0xB0 && ev.length == 3 && ev.bytes[1] == 64) {
            sustain[SoundingNotes::group_of(ev.port)][channel] = ev.bytes[2];
        }
    });
    for (int group = 0; group < kPortGroups; ++group) {
        for (uint8_t channel = 0; channel < 16; ++channel) {
            for (uint8_t note = 0; note < 128; ++note) {
                if (notes.flags[group][channel][note]) {
                    s.store_channel(e, group, 0x80 | channel, note, 0);
                }
            }
            if (sustain[group][channel] != 0) s.store_channel(e, group, 0xB0 | channel, 64, 0);
        }
    }
}

void store_marker(ConversionState& s, uint32_t tick, const char* text, uint8_t length) {
    MidiMessage m;
    m.append({0xFF, 0x06, length});
    for (uint8_t i = 0; i < length; ++i) m.append(static_cast<uint8_t>(text[i]));
    s.store(tick, 0, m);
}

void finish_with_loop(ConversionState& s, const LoopWindow& loop) {
    cut_at_loop_end(s, loop.end);
    release_at_loop_end(s, loop.end);
    store_marker(s, loop.start, "loopStart", 9);
    store_marker(s, loop.end, "loopEnd", 7);
    // Controller 111 marks the loop for sound modules that follow that convention.
    s.store_channel(loop.start, 0, 0xB0, 111, 0);
    s.store_channel(loop.end, 0, 0xB0, 111, 127);
}

void finish_without_loop(ConversionState& s) {
    for (int i = 0; i < s.track_count; ++i) {
        if (s.tracks[i].active) end_track(s, s.tracks[i]);
    }
    for (int port = 0; port < s.port_count; ++port) {
        for (uint8_t channel = 0; channel < 16; ++channel) {
            s.store_channel(s.tick, port, 0xB0 | channel, 64, 0);
            s.store_channel(s.tick, port, 0xB0 | channel, 123, 0);
        }
    }
}

}  // namespace

LoopWindow choose_loop_window(const ConversionState& s) {
    LoopWindow loop;
    for (int i = 0; i < s.track_count; ++i) {
        const TrackState& t = s.tracks[i];
        if (t.looped && t.first_jump_tick != 0) loop.end = std::max(loop.end, t.first_jump_tick);
    }
    const uint32_t e = loop.end;
    auto usable = [](uint32_t start) { return start != 0 && start != kNoTick; };
    loop.start = smallest_start(s, [&](const TrackState& t) {
        return t.first_jump_tick == e && usable(t.loop_start_tick);
    });
    if (loop.start == kNoTick) {
        loop.start =
            smallest_start(s, [&](const TrackState& t) { return usable(t.loop_start_tick); });
    }
    if (loop.start == kNoTick) {
        loop.start = smallest_start(s, [&](const TrackState& t) { return t.first_jump_tick == e; });
    }
    return loop;
}

void finish_song(ConversionState& s) {
    const LoopWindow loop = choose_loop_window(s);
    if (loop.present()) {
        finish_with_loop(s, loop);
    } else {
        finish_without_loop(s);
    }
}

}  // namespace midiconv
