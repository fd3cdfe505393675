// Plays a song's extra tracks (MIDI-style notes and external PCM samples) beside its
// FM tracks. Until that player is built, setup finds nothing to play and the song
// sounds without its extra tracks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class SongImage;

class ExtraTrackPlayer {
  public:
    // A player for the song's usable extra tracks, or null when it has none.
    // tempo_link is the FM player's tick period, which extra tracks may change.
    static std::unique_ptr<ExtraTrackPlayer> setup(const SongImage& song, uint32_t output_rate,
                                                   std::u16string_view plugin_folder,
                                                   uint32_t* tempo_link,
                                                   std::u16string_view sample_folder);

    void reset();
    void set_tempo(uint32_t tick_period);
    void tick();
    // Adds one output frame to left/right (full scale 1.0).
    void render_frame(double& left, double& right);
    bool done() const;
};
