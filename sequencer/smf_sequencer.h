// A Standard MIDI File (format 0 or 1) loaded into one time-ordered list of events,
// and the cursor that delivers them to an output as playback time advances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sequencer/smf_output.h"

namespace sequencer {

// Returns the next byte of the file (0..255), or -1 once the data is exhausted.
using SmfByteReader = int (*)(void* context);

// The usual reader context: a file held in memory.
struct SmfMemoryReader {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t position = 0;

    static int read(void* context);
};

struct SmfEvent {
    // Seconds from the start of the song (while loading: ticks, or seconds for
    // SMPTE-timed files).
    double time = 0.0;
    // Channel message: status | data1 << 8 | data2 << 16. System exclusive (0xF0)
    // and meta events (0xFF): the status | blob index << 8.
    uint32_t message = 0;
    // From the latest MIDI Port meta event earlier in the same track; 0 before any.
    uint32_t port = 0;
    // 0-based index of the track in the file.
    uint32_t track = 0;
};

class SmfSequencer {
  public:
    // At most 2^24 blobs, since their index shares the message word with the status.
    static constexpr size_t kMaxBlobs = size_t{1} << 24;

    // Parses a whole file; true on success. On failure the sequencer is empty.
    bool load(void* context, SmfByteReader reader);
    // Convenience for a file held in memory.
    bool load(const uint8_t* bytes, size_t size);
    // Empties the list and the blobs, keeping their storage for the next load.
    void clear();
    // Why the last load failed, or "" after a successful one (never shown to users).
    const char* last_error() const { return last_error_; }

    // Delivers every event from the cursor on whose time lies below t.
    void play_until(double t, output& out);
    // Makes exactly the events below t count as delivered: forwards it delivers the
    // events in between; backwards it starts over with one on_reset.
    void seek(double t, output& out);
    // Puts the cursor on the first event at or after t, delivering nothing.
    void set_position(double t);

    // Time of the first Marker meta event whose text is exactly `text`, else -1.
    double find_marker_time(const char* text) const;
    // Largest port of any event + 1; 1 when there are no events.
    int32_t port_count() const;
    // Time of the last event; 0 when there are no events.
    double length() const;
    bool at_end() const { return cursor_ >= events_.size(); }

    std::span<const SmfEvent> events() const { return events_; }
    size_t cursor() const { return cursor_; }
    size_t blob_count() const { return blobs_.size(); }
    // The bytes of a system-exclusive blob (0xF0 .. 0xF7) or a meta blob (type, data).
    std::span<const uint8_t> blob(size_t index) const;

  private:
    struct BlobSpan {
        size_t offset = 0;
        size_t length = 0;
    };
    friend class SmfParser;

    void deliver(const SmfEvent& event, output& out) const;

    std::vector<SmfEvent> events_;
    size_t cursor_ = 0;
    // Blob bytes live in one pool; blobs_ says where each one lies.
    std::vector<BlobSpan> blobs_;
    std::vector<uint8_t> blob_bytes_;
    const char* last_error_ = "";
};

}  // namespace sequencer
