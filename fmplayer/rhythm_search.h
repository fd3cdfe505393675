// The places where rhythm sounds are looked for, in the order they are tried: the first
// one that loads wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmplayer {

struct RhythmTry {
    enum Kind { kRomFile, kWavFolder };
    Kind kind;
    std::u16string path;  // the ROM file, or the folder holding the six WAV files
    bool operator==(const RhythmTry&) const = default;
};

// The tries for a plug-in folder and the host program's folder (either may be empty):
// ROM dumps and WAV sets beside the plug-in, then ROM dumps beside the host program, then
// the plug-in folders the host keeps under its own folder. With no host folder those last
// ones are tried as paths relative to the working folder.
std::vector<RhythmTry> rhythm_search_order(std::u16string_view plugin_folder,
                                           std::u16string_view host_folder);

}  // namespace fmplayer
