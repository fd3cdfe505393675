/*
 * Turns the two folder names into the ordered list of candidates that the loader walks, so the
 * order of the push_back calls is the order of preference. With both folders given the list has 22
 * entries: five beside the plug-in, two beside the host program and five for each of the three
 * host plug-in folders.
 */
#include "fmplayer/rhythm_search.h"

#include "platform/platform.h"

namespace fmplayer {

namespace {

constexpr std::u16string_view kRomNames[] = {u"ym2608_adpcm_rom.bin", u"2608_adpcm_rom.bin"};

// Plug-in folders under the host program's folder, as path components.
constexpr std::u16string_view kHostPluginFolders[][3] = {
    {u"Plugins", u"qzvestra", u""},
    {u"Plugins", u"Doranel", u"fmzed"},
    {u"Plugins", u"Telvik", u"hmxs98"},
};

void add_rom_files(std::vector<RhythmTry>& tries, std::u16string_view folder) {
    for (std::u16string_view name : kRomNames) {
        tries.push_back({RhythmTry::kRomFile, platform::join_path(folder, name)});
    }
}

// Both ROM names, then WAV sets in the folder itself, its "Rhythm" and its "wav" subfolder.
void add_plugin_folder(std::vector<RhythmTry>& tries, std::u16string_view folder) {
    // ROM names go first, so a folder that holds both kinds gives the dump.
    add_rom_files(tries, folder);
    tries.push_back({RhythmTry::kWavFolder, std::u16string(folder)});
    tries.push_back({RhythmTry::kWavFolder, platform::join_path(folder, u"Rhythm")});
    tries.push_back({RhythmTry::kWavFolder, platform::join_path(folder, u"wav")});
}

}  // namespace

std::vector<RhythmTry> rhythm_search_order(std::u16string_view plugin_folder,
                                           std::u16string_view host_folder) {
    std::vector<RhythmTry> tries;
    if (!plugin_folder.empty()) add_plugin_folder(tries, plugin_folder);
    if (!host_folder.empty()) add_rom_files(tries, host_folder);
    for (const auto& components : kHostPluginFolders) {
        std::u16string folder(host_folder);
        for (std::u16string_view part : components) {
            // Empty components only pad the shorter rows: the first row ends at the qzvestra
            // folder.
            if (!part.empty()) folder = platform::join_path(folder, part);
        }
        add_plugin_folder(tries, folder);
    }
    return tries;
}

}  // namespace fmplayer
