// The song image of every kind, and the accessors the players rely on.
#include "song/song_image.h"

using namespace song;

// Loads the same bytes as each song kind in turn and, where that succeeds, queries the image's
// extra tracks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (SongKind kind : {SongKind::None, SongKind::Fpy, SongKind::Fpy2, SongKind::Mpy,
                          SongKind::Mpw2, SongKind::Mpsmv}) {
        // None stands for detection by content, so a detected kind is usually tried twice.
        if (kind == SongKind::None) kind = song_kind_for_unknown_extension(data, size);
        SongImage image;
        if (!image.load(data, static_cast<uint32_t>(size), kind)) continue;
        image.has_extra_tracks();
        for (int i = 0; i < image.extra_track_number(); ++i) {
            image.extra_track_valid(static_cast<uint32_t>(image.extra_tracks[i].start));
        }
    }
    return 0;
}
