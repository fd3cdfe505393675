/*
 * Decodes a Standard MIDI File held in memory into per-track event lists and offers lookups on the
 * result. read checks the 14-byte header, then walks the track chunks, and read_track decodes each
 * one through a Cursor confined to that chunk. The first problem stops the reading with a message
 * in error, and ok turns true only after the last chunk ends exactly at the end of the data.
 * Tracks decoded before a failure stay in the result, so callers check ok first.
 */
#include "tests/midiconv/smf_test_reader.h"

#include <cstdio>

namespace smf_test {

namespace {

// Reading past end sets failed and yields 0 instead of touching data, so a caller may read several
// bytes and test the flag afterwards. It indexes data unchecked, so end must not exceed its size.
struct Cursor {
    const Bytes& data;
    size_t pos;
    size_t end;
    bool failed = false;

    uint8_t next() {
        if (pos >= end) {
            failed = true;
            return 0;
        }
        return data[pos++];
    }
    // Seven bits a byte, high bit set on all but the last: 0x81 0x00 gives 1 << 7 | 0 = 128. A
    // fourth byte that still has the high bit set is a failure.
    uint32_t variable_length() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = next();
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        failed = true;
        return value;
    }
};

uint32_t be32(const Bytes& d, size_t at) {
    return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// Each event needs its own status byte; running status is rejected as a bad status byte. Success
// is possible only through the end-of-track meta event.
bool read_track(const Bytes& smf, size_t begin, size_t end, std::vector<Event>& out,
                std::string& error) {
    Cursor c{smf, begin, end};
    uint32_t tick = 0;
    while (!c.failed) {
        tick += c.variable_length();
        const uint8_t status = c.next();
        Event e;
        e.tick = tick;
        e.bytes.push_back(status);
        if (status == 0xF0) {
            const uint32_t n = c.variable_length();
            for (uint32_t i = 0; i < n; ++i) e.bytes.push_back(c.next());
            // The length is not kept, so the event reads F0, data, F7. With a length of 0 the last
            // byte is the F0 itself, which fails here too.
            if (e.bytes.back() != 0xF7) {
                error = "sysex without F7";
                return false;
            }
        } else if (status == 0xFF) {
            const uint8_t type = c.next();
            const uint32_t n = c.variable_length();
            e.bytes.push_back(type);
            // One byte whatever the length's size in the file, so meta data starts at index 3, as
            // marker_tick expects.
            e.bytes.push_back(static_cast<uint8_t>(n));
            for (uint32_t i = 0; i < n; ++i) e.bytes.push_back(c.next());
            if (type == 0x2F) {
                out.push_back(e);
                if (c.pos != end) {
                    error = "bytes after end of track";
                    return false;
                }
                return !c.failed;
            }
        } else if (status >= 0x80 && status < 0xF0) {
            // Program change and channel pressure carry one data byte, the other channel messages
            // two.
            const int data_bytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
            for (int i = 0; i < data_bytes; ++i) e.bytes.push_back(c.next());
        } else {
            error = "bad status byte";
            return false;
        }
        out.push_back(e);
    }
    error = "track ran out of bytes";
    return false;
}

}  // namespace

File read(const Bytes& smf) {
    File f;
    if (smf.size() < 14 || std::string(smf.begin(), smf.begin() + 4) != "MThd" ||
        be32(smf, 4) != 6) {
        f.error = "bad header";
        return f;
    }
    f.format = smf[8] << 8 | smf[9];
    const int track_count = smf[10] << 8 | smf[11];
    f.division = smf[12] << 8 | smf[13];
    size_t at = 14;
    for (int k = 0; k < track_count; ++k) {
        if (at + 8 > smf.size() || std::string(smf.begin() + at, smf.begin() + at + 4) != "MTrk") {
            f.error = "bad track header";
            return f;
        }
        const uint32_t length = be32(smf, at + 4);
        if (at + 8 + length > smf.size()) {
            f.error = "track past the end";
            return f;
        }
        f.tracks.emplace_back();
        if (!read_track(smf, at + 8, at + 8 + length, f.tracks.back(), f.error)) return f;
        at += 8 + length;
    }
    if (at != smf.size()) {
        f.error = "bytes after the last track";
        return f;
    }
    f.ok = true;
    return f;
}

std::vector<Event> with_prefix(const File& f, size_t track, const Bytes& prefix) {
    std::vector<Event> found;
    if (track >= f.tracks.size()) return found;
    for (const Event& e : f.tracks[track]) {
        if (e.bytes.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), e.bytes.begin())) {
            found.push_back(e);
        }
    }
    return found;
}

int64_t marker_tick(const File& f, const std::string& text) {
    if (f.tracks.empty()) return -1;
    for (const Event& e : f.tracks[0]) {
        // The size test keeps begin() + 3 within the event; a marker without text matches an empty
        // string.
        if (e.bytes.size() >= 3 && e.bytes[0] == 0xFF && e.bytes[1] == 0x06 &&
            std::string(e.bytes.begin() + 3, e.bytes.end()) == text) {
            return e.tick;
        }
    }
    return -1;
}

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

}  // namespace smf_test
