/*
 * Turns a song's path into a 64-bit key, reads the file of that name and lets its bytes replace
 * the configured modes. The read yields a count of 0 on failure, so both apply functions then fall
 * back to the configured value without a separate error path.
 */
#include "plugin/file_overrides.h"

#include <vector>

#include "platform/platform.h"

namespace plugin {

namespace {

constexpr size_t kMaxPathUnits = 259;
constexpr uint8_t kOverrideMarker = 1;
constexpr size_t kMidiModeOffset = 4;
constexpr size_t kFmModeOffset = 5;

// Fills from the last digit backwards, so small keys keep their leading zeros: 0x1F ends in 001F
// after twelve more zeros.
std::u16string hex16(uint64_t value) {
    std::u16string digits(16, u'0');
    for (int i = 15; i >= 0; --i) {
        digits[i] = u"0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    return digits;
}

}  // namespace

uint64_t song_path_key(std::u16string_view song_name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t c : song_name) {
        if (c == 0) break;
        if (c >= u'A' && c <= u'Z') c += 0x20;
        if (c == u'/') c = u'\\';
        // Mixes in the whole 16-bit unit at once; hashing byte by byte would give other keys and
        // miss existing files.
        hash ^= static_cast<uint16_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::u16string override_file_path(std::u16string_view local_data_folder, uint64_t key) {
    if (local_data_folder.empty()) return {};
    std::u16string path = platform::join_path(local_data_folder, u"vexMORA");
    path = platform::join_path(path, u"midflag");
    path = platform::join_path(path, hex16(key));
    if (path.size() > kMaxPathUnits) path.resize(kMaxPathUnits);
    return path;
}

OverrideBytes read_override_file(std::u16string_view song_name) {
    OverrideBytes result;
    if (song_name.empty()) return result;
    const std::u16string path =
        override_file_path(platform::local_app_data_folder(), song_path_key(song_name));
    if (path.empty() || !platform::file_exists(path)) return result;
    // Only the first eight bytes mean anything, whatever the file's size.
    std::vector<uint8_t> bytes;
    // The limit must not exceed the size of result.bytes, as the copy below runs to whatever count
    // was read.
    if (!platform::read_file_prefix(path, 8, bytes)) return result;
    result.count = bytes.size();
    for (size_t i = 0; i < result.count; ++i) result.bytes[i] = bytes[i];
    return result;
}

int32_t apply_midi_override(const OverrideBytes& file, int32_t configured_midimode) {
    // Zero means not set here: bytes 1,0,0,0,3 give 3, while 1,0,0,0,0 with a configured 0 gives
    // 4.
    if (file.count > kMidiModeOffset && file.bytes[0] == kOverrideMarker &&
        file.bytes[kMidiModeOffset] != 0) {
        return file.bytes[kMidiModeOffset];
    }
    return configured_midimode > 0 ? configured_midimode : 4;
}

int32_t apply_fm_override(const OverrideBytes& file, int32_t configured_fmmode) {
    // Unlike midimode, zero is a real choice here; a byte of 3 or more is ignored, and a
    // configured 7 becomes 2.
    if (file.count > kFmModeOffset && file.bytes[0] == kOverrideMarker &&
        file.bytes[kFmModeOffset] <= 2) {
        return file.bytes[kFmModeOffset];
    }
    return configured_fmmode <= 2 ? configured_fmmode : 2;
}

}  // namespace plugin
