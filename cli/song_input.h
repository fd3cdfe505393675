// A song file read for the tool: its bytes and the kind the tool plays it as. Files of an
// unknown extension are taken only when their content tells what they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_image.h"

namespace cli {

struct SongInput {
    std::string path;
    std::vector<uint8_t> bytes;
    song::SongKind kind = song::SongKind::None;  // None for a Standard MIDI File
    bool smf = false;
    bool fm() const { return !smf && is_fm_kind(kind); }
    const char* road_name() const {
        return smf ? "a Standard MIDI File" : fm() ? "an FM song" : "a MIDI song";
    }
};

// False with a one-line message: no such file, a directory, unreadable (with the system's
// reason), empty or over 64 MiB, or not a kind of file the tool can tell.
bool read_song_input(const std::string& path, SongInput& input, std::string& error);

// Why a Standard MIDI File cannot be played: the reason the file's loader gives.
std::string smf_refusal(const SongInput& input);

// Control bytes (and bytes that are not text) shown as \xNN, so a title can never move
// the terminal's cursor or change its colours.
std::string printable_text(std::string_view utf8);

}  // namespace cli
