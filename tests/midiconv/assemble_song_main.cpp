// assemble_song SOURCE OUT: writes the MIDI song a song source describes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/midiconv/song_assembler.h"
#include "tests/support/song_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: assemble_song SOURCE OUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "assemble_song: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::vector<uint8_t> song;
    std::string error;
    if (!song_assembler::assemble(source.str(), song, error)) {
        std::fprintf(stderr, "assemble_song: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return song_builder::write_file(argv[2], song) ? 0 : 1;
}
