/*
 * Chooses the name a song goes by and derives its sample folder from that name, by string work
 * alone.
 */
#include "plugin/song_paths.h"

namespace plugin {

namespace {

constexpr size_t kMaxPathUnits = 260;

}  // namespace

std::u16string choose_song_name(const char16_t* real_file_name, std::u16string_view file_name) {
    if (real_file_name != nullptr && real_file_name[0] != 0) return std::u16string(real_file_name);
    return std::u16string(file_name);
}

std::u16string sample_folder_for(std::u16string_view song_name, std::u16string_view plugin_folder) {
    // A separator past the first 260 units goes unseen, so an overlong path is cut at an earlier
    // one.
    const std::u16string_view name = song_name.substr(0, kMaxPathUnits);
    size_t cut = name.rfind(u'\\');
    if (cut == std::u16string_view::npos) cut = name.rfind(u'/');
    if (cut == std::u16string_view::npos) return std::u16string(plugin_folder);
    // The separator is dropped too: "/a" gives an empty string.
    return std::u16string(name.substr(0, cut));
}

}  // namespace plugin
