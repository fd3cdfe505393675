// Turns a small readable song source (one command per line, labels for jumps) into a
// MIDI song file through the song builder. Used for the example songs and by tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace song_assembler {

// Builds the song; on failure returns false with a message naming the line.
bool assemble(std::string_view source, std::vector<uint8_t>& song, std::string& error);

}  // namespace song_assembler
