// Small helpers that spell out Standard MIDI Files byte by byte for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/smf_output.h"

namespace smf_test {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 at -O3 warns, wrongly, about vector::insert of a range at the end
// of a vector built from an initializer list (-Warray-bounds).
inline void append(Bytes& to, const Bytes& more) {
    to.reserve(to.size() + more.size());
    for (const uint8_t b : more) to.push_back(b);
}

inline void append_be(Bytes& to, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// "MThd", length 6, format, track count, division.
inline Bytes header(uint16_t format, uint16_t track_count, uint16_t division) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    append_be(out, format, 2);
    append_be(out, track_count, 2);
    append_be(out, division, 2);
    return out;
}

// A track chunk whose declared length is the body's own.
inline Bytes track(const Bytes& body) {
    Bytes out{'M', 'T', 'r', 'k'};
    append_be(out, static_cast<uint32_t>(body.size()), 4);
    append(out, body);
    return out;
}

// A track chunk that declares a length of its own choosing.
inline Bytes track_declaring(uint32_t declared_length, const Bytes& body) {
    Bytes out{'M', 'T', 'r', 'k'};
    append_be(out, declared_length, 4);
    append(out, body);
    return out;
}

// A whole file of the given tracks, each ending where its body ends.
inline Bytes file(uint16_t division, std::initializer_list<Bytes> bodies, uint16_t format = 1) {
    Bytes out = header(format, static_cast<uint16_t>(bodies.size()), division);
    for (const Bytes& body : bodies) append(out, track(body));
    return out;
}

inline const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// A track body: the given events followed by End of Track at delta 0.
inline Bytes body(std::initializer_list<uint8_t> events) {
    Bytes out(events);
    append(out, kEndOfTrack);
    return out;
}

inline std::string hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(2 * length, '0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

// The lines are built by appending to one string: GCC 12 at -O3 warns, wrongly, that
// "literal" + std::string may copy overlapping memory (-Wrestrict).
inline std::string port_line(uint32_t port, std::string_view what, const std::string& bytes) {
    std::string line("p");
    line += std::to_string(port);
    line += ' ';
    line += what;
    line += bytes;
    return line;
}

// Writes down every callback as one line of text, so a test compares whole sequences.
struct RecordingOutput : sequencer::output {
    std::vector<std::string> log;

    void on_short_message(uint32_t port, uint32_t message) override {
        const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                                  static_cast<uint8_t>(message >> 16)};
        log.push_back(port_line(port, "", hex(bytes, 3)));
    }
    void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) override {
        log.push_back(port_line(port, "sysex ", hex(bytes, length)));
    }
    void on_meta(uint8_t type, const uint8_t* data, size_t length) override {
        std::string line("meta ");
        line += hex(&type, 1);
        line += ' ';
        line += hex(data, length);
        log.push_back(std::move(line));
    }
    void on_reset() override { log.push_back("reset"); }
};

}  // namespace smf_test
