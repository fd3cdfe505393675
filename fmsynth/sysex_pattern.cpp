/*
 * Compares a whole message, F0 and F7 included, with a table of textual patterns and returns the
 * kind of the row that fits, plus the value or part byte that row points at. Token and byte
 * positions correspond, so a row's indexes apply directly to the message. A null pointer or a
 * message that fits no row gives Unknown with zeros.
 */
#include "fmsynth/sysex_pattern.h"

#include <string_view>

namespace fmsynth {
namespace {

// A pattern is written as the message itself, one two-character token per byte:
//   "F0" that exact byte, "xx" any byte, "1n" any byte 0x10..0x1F.
struct Pattern {
    SysexKind kind;
    std::string_view text;
    int value_at;  // index of vv, or -1
    int part_at;   // index of the 1p byte, or -1
};

constexpr Pattern kPatterns[] = {
    {SysexKind::GmOn, "F0 7E 7F 09 01 F7", -1, -1},
    {SysexKind::Gm2On, "F0 7E 7F 09 02 F7", -1, -1},
    {SysexKind::Gm2On, "F0 7E 7F 09 03 F7", -1, -1},
    {SysexKind::GsReset, "F0 41 xx 42 12 40 00 7F 00 41 F7", -1, -1},
    {SysexKind::GsMasterVolume, "F0 41 1n 42 12 40 00 04 xx xx F7", 8, -1},
    {SysexKind::GsRhythmPart, "F0 41 1n 42 12 40 1n 15 xx xx F7", 8, 6},
    {SysexKind::XgOn, "F0 43 1n 4C 00 00 7E 00 F7", -1, -1},
    {SysexKind::XgMasterVolume, "F0 43 1n 4C 00 00 04 xx F7", 7, -1},
    {SysexKind::MasterVolume, "F0 7F 7F 04 01 xx xx F7", -1, -1},
    {SysexKind::MasterBalance, "F0 7F 7F 04 02 xx xx F7", -1, -1},
    {SysexKind::MasterFineTuning, "F0 7F 7F 04 03 xx xx F7", -1, -1},
    {SysexKind::MasterCoarseTuning, "F0 7F 7F 04 04 xx xx F7", -1, -1},
};

// Takes upper-case digits only: 'C' gives 12, but 'c' would give 44.
int hex_digit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

bool byte_matches(std::string_view token, uint8_t byte) {
    if (token == "xx") return true;
    if (token == "1n") return (byte & 0xF0) == 0x10;
    return byte == hex_digit(token[0]) * 16 + hex_digit(token[1]);
}

bool matches(std::string_view text, const uint8_t* bytes, size_t length) {
    // Tokens are two characters with one space between, so 17 characters make (17 + 1) / 3 = 6
    // bytes. Equal lengths also keep the reads below in bounds.
    if (length != (text.size() + 1) / 3) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!byte_matches(text.substr(3 * i, 2), bytes[i])) return false;
    }
    return true;
}

}  // namespace

SysexMatch match_sysex(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) return {};
    for (const Pattern& p : kPatterns) {
        if (!matches(p.text, bytes, length)) continue;
        SysexMatch m{p.kind, 0, 0};
        if (p.value_at >= 0) m.value = bytes[p.value_at];
        // The low four bits carry the part: 0x19 gives 9.
        if (p.part_at >= 0) m.part = bytes[p.part_at] & 0x0F;
        return m;
    }
    return {};
}

}  // namespace fmsynth
