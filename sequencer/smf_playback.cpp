// Delivering the loaded events: the caller says up to which time events are due, the
// cursor moves past them and each one goes to the output.

#include <algorithm>
#include <cstring>

#include "sequencer/smf_sequencer.h"

namespace sequencer {

void SmfSequencer::deliver(const SmfEvent& event, output& out) const {
    const uint8_t status = event.message & 0xFF;
    if (status == 0xF0) {
        const auto bytes = blob(event.message >> 8);
        out.on_sysex(event.port, bytes.data(), bytes.size());
    } else if (status == 0xFF) {
        const auto bytes = blob(event.message >> 8);
        out.on_meta(bytes[0], bytes.data() + 1, bytes.size() - 1);
    } else {
        out.on_short_message(event.port, event.message);
    }
}

// An event exactly at t is left for the next call with a later time. The cursor moves
// before the callback runs, so a callback always sees the event as delivered.
void SmfSequencer::play_until(double t, output& out) {
    while (cursor_ < events_.size() && t > events_[cursor_].time) {
        const SmfEvent& event = events_[cursor_++];
        deliver(event, out);
    }
}

void SmfSequencer::seek(double t, output& out) {
    // Going back to (or before) the last delivered event means starting over: the
    // receivers are reset and everything up to t is delivered again.
    if (cursor_ > 0 && events_[cursor_ - 1].time >= t) cursor_ = 0;
    if (cursor_ == 0 && !events_.empty() && t > events_.front().time) out.on_reset();
    play_until(t, out);
}

// The list is in ascending time, so the first event at or after t is found by bisection.
void SmfSequencer::set_position(double t) {
    const auto first_due = std::partition_point(
        events_.begin(), events_.end(), [t](const SmfEvent& event) { return event.time < t; });
    cursor_ = static_cast<size_t>(first_due - events_.begin());
}

double SmfSequencer::find_marker_time(const char* text) const {
    constexpr uint8_t kMetaMarker = 0x06;
    if (text == nullptr || text[0] == '\0') return -1.0;
    const size_t length = std::strlen(text);
    for (const SmfEvent& event : events_) {
        if ((event.message & 0xFF) != 0xFF) continue;
        const auto bytes = blob(event.message >> 8);
        if (bytes.size() == length + 1 && bytes[0] == kMetaMarker &&
            std::memcmp(bytes.data() + 1, text, length) == 0) {
            return event.time;
        }
    }
    return -1.0;
}

int32_t SmfSequencer::port_count() const {
    uint32_t highest = 0;
    for (const SmfEvent& event : events_) highest = std::max(highest, event.port);
    return static_cast<int32_t>(highest) + 1;
}

double SmfSequencer::length() const {
    return events_.empty() ? 0.0 : events_.back().time;
}

}  // namespace sequencer
