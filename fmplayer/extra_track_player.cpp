#include "fmplayer/extra_track_player.h"

std::unique_ptr<ExtraTrackPlayer> ExtraTrackPlayer::setup(const SongImage&, uint32_t,
                                                          std::u16string_view, uint32_t*,
                                                          std::u16string_view) {
    return nullptr;
}

void ExtraTrackPlayer::reset() {}

void ExtraTrackPlayer::set_tempo(uint32_t) {}

void ExtraTrackPlayer::tick() {}

void ExtraTrackPlayer::render_frame(double&, double&) {}

bool ExtraTrackPlayer::done() const {
    return true;
}
