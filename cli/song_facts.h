// What `vestra info` shows about a song, gathered from the song image and the plug-in.
#pragma once

#include <optional>
#include <string>

#include "cli/plugin_host.h"
#include "song/song_image.h"

namespace cli {

struct SongFacts {
    std::string file;
    bool smf = false;
    // Standard MIDI Files: the header's format and track count.
    int smf_format = 0;
    int smf_tracks = 0;
    song::SongImage image;
    std::string title;  // converted for display (Shift-JIS, else UTF-8), control bytes escaped
    // Present once the plug-in plays the song.
    std::optional<SongLength> length;
    std::optional<double> loop_start_seconds;
    std::optional<double> loop_end_seconds;
};

// Reads and loads the song; false with a message when it cannot be loaded.
bool gather_song_facts(const char* path, PluginHost& host, SongFacts& facts, std::string& error);

const char* kind_name(song::SongKind kind);
std::string display_title(std::string_view raw);

void print_facts_text(const SongFacts& facts);
void print_facts_json(const SongFacts& facts);

}  // namespace cli
