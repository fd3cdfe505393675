/*
 * Loads a song file into memory and decides which kind it is, or explains why it cannot be used.
 * read_song_input rules out missing files, directories, oversized and empty files in turn, then
 * sorts by content and name: Standard MIDI File first, known extension next, leading bytes last.
 * smf_refusal and printable_text serve the callers' messages afterwards.
 */
#include "cli/song_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "sequencer/smf_sequencer.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSmfBytes = 0x200000;

// Only the path is lowered, so ext must be given in lower case: SONG.MID matches ".mid". Letters
// outside ASCII are compared as they are.
bool has_extension(std::string_view path, std::string_view ext) {
    if (path.size() < ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    for (size_t i = 0; i < ext.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
        if (c != ext[i]) return false;
    }
    return true;
}

bool is_smf_name(std::string_view path) {
    return has_extension(path, ".mid") || has_extension(path, ".midi") ||
           has_extension(path, ".smf");
}

bool starts_with_bytes(const std::vector<uint8_t>& bytes, std::string_view magic) {
    // The size is tested first so that memcmp does not read past the end of a short file.
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

bool read_song_input(const std::string& path, SongInput& input, std::string& error) {
    input = SongInput{};
    input.path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        error = "no such file: " + path;
        return false;
    }
    if (fs::is_directory(status)) {
        error = path + " is a directory, not a song file";
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    // Turns a huge file away before it is read. If the size cannot be told, reading goes ahead and
    // the check on the bytes below decides.
    if (!ec && size > song::SongImage::kMaxFileSize) {
        error = "cannot read " + path + ": larger than 64 MiB";
        return false;
    }
    // Cleared so that an old error is not reported for this file; if the stream fails without
    // setting errno, a general code stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno ? errno : EACCES);
        return false;
    }
    input.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    if (input.bytes.empty()) {
        error = "empty file: " + path;
        return false;
    }
    if (input.bytes.size() > song::SongImage::kMaxFileSize) {
        error = "cannot read " + path + ": larger than 64 MiB";
        return false;
    }

    // Either sign is enough. A .mid file without the MThd mark is accepted here, and the error
    // shows up once something tries to play it.
    if (starts_with_bytes(input.bytes, "MThd") || is_smf_name(path)) {
        input.smf = true;
        // The decoder holds a MIDI file in a buffer of this size.
        if (input.bytes.size() > kMaxSmfBytes) {
            error = "cannot play " + path + ": a Standard MIDI File of more than 2 MiB";
            return false;
        }
        return true;
    }
    input.kind = song::song_kind_from_extension(platform::utf8_to_utf16(path));
    // The extension wins over the content; the leading bytes are looked at only when it says
    // nothing.
    if (input.kind != song::SongKind::None) return true;
    // The wide layout of MIDI songs announces itself; other songs need their extension.
    if (starts_with_bytes(input.bytes, "\xEE\xEE\xEE")) {
        input.kind = song::SongKind::Mpw2;
        return true;
    }
    error = "not a song file: " + path +
            " (expected .fpy, .fpy2, .mpy, .mpw2, .mpsmv, or a Standard MIDI File)";
    return false;
}

// Loads the bytes a second time just to learn the reason. If the sequencer accepts them, the
// refusal came from elsewhere and no reason is added.
std::string smf_refusal(const SongInput& input) {
    std::string text = "the plug-in cannot play ";
    text += input.path;
    sequencer::SmfSequencer sequencer;
    if (!sequencer.load(input.bytes.data(), input.bytes.size())) {
        text += " (not a Standard MIDI File it can read: ";
        text += sequencer.last_error();
        text += ")";
    }
    return text;
}

// Makes control bytes visible so that a name or title cannot steer the terminal: an escape byte
// becomes \x1B. Bytes from 0x80 up pass through, keeping UTF-8 characters whole.
std::string printable_text(std::string_view utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace cli
