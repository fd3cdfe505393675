// Writes one of the generated benchmark songs to a file, so that it can be played and
// timed from outside (e.g. `vestra render SONG --start 180 --seconds 1`).
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_fm_songs.h"

namespace {

struct NamedSong {
    const char* name;
    std::vector<uint8_t> (*make)();
};

const NamedSong kSongs[] = {
    {"busy_six_minutes", bench_songs::busy_song},
    {"tempo_every_tick", bench_songs::tempo_every_tick_song},
    {"keys_every_tick", bench_songs::keys_every_tick_song},
    {"registers_every_tick", bench_songs::registers_every_tick_song},
    {"prescaler_half", bench_songs::prescaler_half_song},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        for (const NamedSong& song : kSongs) {
            if (std::strcmp(song.name, argv[1]) != 0) continue;
            const std::vector<uint8_t> bytes = song.make();
            std::FILE* out = std::fopen(argv[2], "wb");
            const bool written =
                out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
            if (out && std::fclose(out) != 0) return 1;
            if (written) return 0;
            std::fprintf(stderr, "write_bench_song: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    std::fprintf(stderr, "usage: write_bench_song NAME OUT.fpy (NAME:");
    for (const NamedSong& song : kSongs) std::fprintf(stderr, " %s", song.name);
    std::fprintf(stderr, ")\n");
    return 2;
}
