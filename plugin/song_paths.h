// Folder and name rules for the song being opened.
#pragma once

#include <string>
#include <string_view>

namespace plugin {

// The song's name for everything after reading: the full path when the host knows it,
// else the file name.
std::u16string choose_song_name(const char16_t* real_file_name, std::u16string_view file_name);

// Where an FM song's external samples are looked for: the song's folder (cut at its last
// "\", or else its last "/"), or the plug-in's folder when the name has none.
std::u16string sample_folder_for(std::u16string_view song_name, std::u16string_view plugin_folder);

}  // namespace plugin
