#include "midiconv/extra_track_converter.h"

uint32_t ExtraTrackConverter::run(const SongImage&, ExtraTrackRecord*, uint32_t,
                                  uint32_t* last_tick) {
    if (last_tick) *last_tick = 0;
    return 0;
}
