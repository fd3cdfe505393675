// Per-song overrides of midimode and fmmode: small files in the user's local data folder,
// named by a hash of the song's path. The plug-in only reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plugin {

// 64-bit FNV-1a over the path's UTF-16 units, with A-Z folded to lower case and "/" taken
// as "\", so that the spellings of one Windows path share a key.
uint64_t song_path_key(std::u16string_view song_name);

// <local data folder>/vexMORA/midflag/<16 upper-case hex digits>, at most 259 units;
// empty when the folder is unknown.
std::u16string override_file_path(std::u16string_view local_data_folder, uint64_t key);

// The first bytes of an override file (at most 8).
struct OverrideBytes {
    uint8_t bytes[8] = {};
    size_t count = 0;
};

// Reads the override file of a song; count stays 0 when there is none or it is unreadable.
OverrideBytes read_override_file(std::u16string_view song_name);

// The song's midimode: the override when it is set, else the configured one (0 = Auto
// plays as 4).
int32_t apply_midi_override(const OverrideBytes& file, int32_t configured_midimode);
// The song's fmmode: the override when it names a mode, else the configured one.
int32_t apply_fm_override(const OverrideBytes& file, int32_t configured_fmmode);

}  // namespace plugin
