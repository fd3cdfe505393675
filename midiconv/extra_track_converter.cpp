#include "midiconv/extra_track_converter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kEndTarget = 0xF0;
constexpr int kMaxLoopDepth = 16;

struct ExtraTrackState {
    uint32_t position = 0;
    bool active = false;
    uint8_t wait = 0;
    uint8_t loop_counters[kMaxLoopDepth] = {};
    uint8_t loop_depth = 0;
    int backward_jumps = 0;
    uint8_t current_note = 0;
    uint16_t pitch = 0x8000;
    uint16_t detune = 0x8000;
    // Notes switched on and not yet off: tied notes may leave several sounding at once.
    uint64_t sounding[2] = {};
    // Jumped to itself: it would run its 4096 commands in every tick to come without
    // changing anything, so it is no longer stepped; it still counts as running.
    bool parked = false;

    bool operator==(const ExtraTrackState&) const = default;

    void set_sounding(uint8_t note, bool on) {
        const uint64_t bit = uint64_t{1} << (note & 63);
        uint64_t& word = sounding[(note >> 6) & 1];
        word = on ? (word | bit) : (word & ~bit);
    }
};

// Collects the records of one run; messages beyond the capacity are dropped.
class RecordSink {
  public:
    RecordSink(ExtraTrackRecord* records, uint32_t capacity)
        : records_(records), capacity_(capacity) {}

    void store(uint32_t tick, std::initializer_list<uint8_t> bytes) {
        if (records_ == nullptr || count_ >= capacity_) return;
        ExtraTrackRecord& r = records_[count_++];
        r.tick = tick;
        r.port = 1;
        r.length = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.bytes);
    }
    uint32_t count() const { return count_; }
    // A run without records to fill (none given) still plays to find its last tick.
    bool full() const { return capacity_ > 0 && count_ >= capacity_; }

  private:
    ExtraTrackRecord* records_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

class ExtraTrackRun {
  public:
    ExtraTrackRun(const SongImage& image, RecordSink& sink) : image_(image), sink_(sink) {}

    // Runs the track's commands for this tick; false when the whole run must stop because
    // the command budget is spent or the records are full (nothing later could be kept).
    bool run_tick(ExtraTrackState& t, uint8_t channel, uint32_t tick);
    // Switches off, in ascending order, every note the track left sounding.
    void release_sounding(ExtraTrackState& t, uint8_t channel, uint32_t tick);

  private:
    void note_off(ExtraTrackState& t, uint8_t channel, uint32_t tick, uint8_t note);
    void note_on(ExtraTrackState& t, uint8_t channel, uint32_t tick, uint8_t note);
    enum class Flow { Continue, Yield };
    Flow execute(ExtraTrackState& t, uint8_t channel, uint32_t tick);
    void send_pitch_bend(const ExtraTrackState& t, uint8_t channel, uint32_t tick);

    const SongImage& image_;
    RecordSink& sink_;
    uint64_t commands_run_ = 0;
};

bool ExtraTrackRun::run_tick(ExtraTrackState& t, uint8_t channel, uint32_t tick) {
    for (int n = 0; n < ExtraTrackConverter::kCommandsPerTick; ++n) {
        if (sink_.full()) return false;
        if (!image_.has_range(t.position, 1) || t.position == kEndTarget) {
            t.active = false;
        } else {
            if (++commands_run_ > ExtraTrackConverter::kCommandBudget) return false;
            const Flow flow = execute(t, channel, tick);
            if (t.active && (flow == Flow::Yield || t.wait >= 2)) return true;
        }
        if (!t.active) {
            release_sounding(t, channel, tick);
            return true;
        }
    }
    return true;
}

void ExtraTrackRun::release_sounding(ExtraTrackState& t, uint8_t channel, uint32_t tick) {
    for (int note = 0; note < 128; ++note) {
        if ((t.sounding[note >> 6] >> (note & 63)) & 1) {
            note_off(t, channel, tick, static_cast<uint8_t>(note));
        }
    }
}

void ExtraTrackRun::note_off(ExtraTrackState& t, uint8_t channel, uint32_t tick, uint8_t note) {
    sink_.store(tick, {static_cast<uint8_t>(0x80 | channel), note, 0});
    t.set_sounding(note, false);
}

void ExtraTrackRun::note_on(ExtraTrackState& t, uint8_t channel, uint32_t tick, uint8_t note) {
    sink_.store(tick, {static_cast<uint8_t>(0x90 | channel), note, 100});
    t.set_sounding(note, true);
}

void ExtraTrackRun::send_pitch_bend(const ExtraTrackState& t, uint8_t channel, uint32_t tick) {
    const uint16_t value = ExtraTrackConverter::pitch_bend_value(t.pitch, t.detune);
    sink_.store(tick, {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                       static_cast<uint8_t>((value >> 7) & 0x7F)});
}

ExtraTrackRun::Flow ExtraTrackRun::execute(ExtraTrackState& t, uint8_t channel, uint32_t tick) {
    const uint32_t p = t.position;
    const uint8_t command = image_.u8_at(p);
    const uint8_t m = image_.u8_at(p + 1);
    const uint8_t o = image_.u8_at(p + 2);
    const uint16_t word = static_cast<uint16_t>(image_.u16_at(p + 1));
    uint32_t next = p + 3;
    Flow flow = Flow::Continue;

    switch (command) {
        case 0x00:  // note
            note_off(t, channel, tick, t.current_note);
            t.current_note = ExtraTrackConverter::note_number(m);
            note_on(t, channel, tick, t.current_note);
            t.wait = o;
            flow = Flow::Yield;
            break;
        case 0x01:  // key off
            note_off(t, channel, tick, t.current_note);
            t.wait = o;
            flow = Flow::Yield;
            break;
        case 0x02:  // program
            sink_.store(tick, {static_cast<uint8_t>(0xC0 | channel), m});
            break;
        case 0x03: {  // jump
            const uint32_t target = static_cast<uint32_t>(song_address_to_position(word));
            if (target == kEndTarget) {
                t.active = false;
            } else if (target == p) {
                t.parked = true;
                flow = Flow::Yield;
            } else if (target > p) {
                next = target;
            } else if (++t.backward_jumps >= 2) {
                // The looped part has played twice: enough for one pass of the song.
                t.active = false;
            } else {
                next = target;
            }
            break;
        }
        case 0x09:  // tempo
            if (word != 0) {
                const uint32_t us = static_cast<uint32_t>(uint64_t{word} * 500 / 13);
                sink_.store(tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16),
                                   static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
            }
            break;
        case 0x0A:  // wait
            t.wait = o;
            flow = Flow::Yield;
            break;
        case 0x0B:  // volume
            sink_.store(tick, {static_cast<uint8_t>(0xB0 | channel), 7, m});
            break;
        case 0x0C:  // frequency
            t.pitch = word;
            send_pitch_bend(t, channel, tick);
            break;
        case 0x0D:  // loop begin
            if (t.loop_depth < kMaxLoopDepth) {
                t.loop_counters[t.loop_depth++] = m;
            } else {
                t.loop_counters[kMaxLoopDepth - 1] = m;
            }
            break;
        case 0x0E: {  // loop end
            if (t.loop_depth == 0) break;
            uint8_t& counter = t.loop_counters[t.loop_depth - 1];
            const uint8_t remaining = counter == 0 ? 0 : counter - 1;
            if (remaining == 0) {
                --t.loop_depth;
            } else {
                counter = remaining;
                next = static_cast<uint32_t>(song_address_to_position(word));
            }
            break;
        }
        case 0x12:  // detune
            t.detune = word;
            send_pitch_bend(t, channel, tick);
            break;
        case 0x18:  // tied note: no note-off before it
            t.current_note = ExtraTrackConverter::note_number(m);
            note_on(t, channel, tick, t.current_note);
            t.wait = o;
            flow = Flow::Yield;
            break;
        case 0x19:  // pan
            sink_.store(tick, {static_cast<uint8_t>(0xB0 | channel), 10,
                               ExtraTrackConverter::pan_value(m)});
            break;
        case 0x1A:  // skip o bytes of data
            if (image_.has_range(p, uint32_t{o} + 3)) next = p + o + 3;
            break;
        default:
            break;
    }
    t.position = next;
    return flow;
}

}  // namespace

uint8_t ExtraTrackConverter::note_number(uint8_t m) {
    const int note = 12 * ((m >> 4) + 1) + (m & 0x0F);
    return static_cast<uint8_t>(std::min(note, 127));
}

uint8_t ExtraTrackConverter::pan_value(uint8_t m) {
    const int clamped = std::min<int>(m, 126);
    return static_cast<uint8_t>((clamped * 127 + 63) / 126);
}

uint16_t ExtraTrackConverter::pitch_bend_value(uint16_t pitch, uint16_t detune) {
    // Arithmetic shifts of the signed offsets from the 0x8000 centre.
    const int first = std::clamp(((static_cast<int>(pitch) - 0x8000) >> 2) + 0x2000, 0, 0x3FFF);
    const int value = std::clamp(first + ((static_cast<int>(detune) - 0x8000) >> 4), 0, 0x3FFF);
    return static_cast<uint16_t>(value);
}

uint32_t ExtraTrackConverter::run(const SongImage& image, ExtraTrackRecord* records,
                                  uint32_t capacity, uint32_t* last_tick) {
    uint32_t ignored_tick = 0;
    uint32_t& end_tick = last_tick != nullptr ? *last_tick : ignored_tick;
    end_tick = 0;
    if (image.extra_present == 0 || !image.has_extra_tracks()) return 0;

    const int track_number = std::clamp(image.extra_track_number(), 0, SongImage::kMaxExtraTracks);
    ExtraTrackState tracks[SongImage::kMaxExtraTracks];
    for (int i = 0; i < track_number; ++i) {
        const SongTrack& entry = image.extra_tracks[i];
        tracks[i].position = static_cast<uint32_t>(entry.start);
        tracks[i].active = entry.empty == 0 && entry.start != 0;
    }

    RecordSink sink(records, capacity);
    ExtraTrackRun run(image, sink);
    // Extra tracks that come back to an earlier state (compared at doubling intervals,
    // Brent's method) with nothing stored in between repeat that stretch until the tick
    // limit: the whole repetitions are passed over.
    ExtraTrackState checkpoint[SongImage::kMaxExtraTracks];
    bool have_checkpoint = false, repeats_found = false;
    uint32_t checkpoint_tick = 0, checkpoint_records = 0, interval = 1, since_checkpoint = 0;
    uint32_t tick = 0;
    for (; tick < kTickLimit; ++tick) {
        bool any_active = false;
        bool budget_left = true;
        for (int i = 0; i < track_number && budget_left; ++i) {
            ExtraTrackState& t = tracks[i];
            if (!t.active) continue;
            any_active = true;
            if (t.parked) continue;
            if (t.wait >= 2) {
                --t.wait;
                continue;
            }
            budget_left = run.run_tick(t, static_cast<uint8_t>(i), tick);
        }
        if (!any_active || !budget_left) break;
        // Ticks in which every track only waits (or is parked) pass in one step.
        uint32_t idle = kTickLimit - 1 - tick;
        bool still_active = false;
        for (int i = 0; i < track_number; ++i) {
            const ExtraTrackState& t = tracks[i];
            still_active = still_active || t.active;
            if (t.active && !t.parked)
                idle = std::min<uint32_t>(idle, t.wait >= 2 ? t.wait - 1 : 0);
        }
        if (!still_active) idle = 0;  // the run ends with the next tick
        for (int i = 0; i < track_number; ++i) {
            if (tracks[i].active && !tracks[i].parked) tracks[i].wait -= static_cast<uint8_t>(idle);
        }
        tick += idle;
        if (repeats_found) continue;
        const uint32_t next = tick + 1;  // the tick the tracks' state is ready for
        if (have_checkpoint && sink.count() == checkpoint_records &&
            std::equal(tracks, tracks + track_number, checkpoint)) {
            const uint32_t period = next - checkpoint_tick;
            tick += (kTickLimit - next) / period * period;
            repeats_found = true;
            continue;
        }
        if (!have_checkpoint || ++since_checkpoint == interval) {
            std::copy(tracks, tracks + track_number, checkpoint);
            checkpoint_tick = next;
            checkpoint_records = sink.count();
            if (have_checkpoint) interval *= 2;
            have_checkpoint = true;
            since_checkpoint = 0;
        }
    }
    // Tracks cut short by the tick limit, the command budget or full records leave nothing
    // sounding (full records keep nothing more, so the run stops there).
    for (int i = 0; i < track_number; ++i) {
        if (tracks[i].active) run.release_sounding(tracks[i], static_cast<uint8_t>(i), tick);
    }
    end_tick = tick;
    return sink.count();
}
