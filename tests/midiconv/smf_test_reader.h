// A small Standard MIDI File reader for the tests: every event of every track with its
// absolute tick and its complete message bytes (system exclusive as F0 + data, meta as
// FF type length data). Fails the calling test on a malformed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smf_test {

using Bytes = std::vector<uint8_t>;

struct Event {
    uint32_t tick = 0;
    Bytes bytes;
};

struct File {
    bool ok = false;
    std::string error;
    int format = -1;
    int division = 0;
    std::vector<std::vector<Event>> tracks;
};

File read(const Bytes& smf);

// Events of track k whose bytes begin with prefix, in file order.
std::vector<Event> with_prefix(const File& f, size_t track, const Bytes& prefix);

// Tick of the first meta marker (FF 06) carrying text in track 0, or -1.
int64_t marker_tick(const File& f, const std::string& text);

std::string hex(const Bytes& b);

}  // namespace smf_test
