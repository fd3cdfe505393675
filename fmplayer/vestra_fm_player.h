// Plays an FM song (.fpy / .fpy2) as 16-bit stereo PCM: on the emulated YM2608, on the
// chip restricted to OPN-style play, or on a square-wave beeper. The plug-in's player for
// the FM road; one thread at a time (see song/song_player.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "song/song_player.h"

namespace fmplayer {

class VestraFmPlayer final : public song::SongPlayer {
  public:
    struct Impl;

    // The track whose loop ends the length measurement decides the loop: its second pass
    // ends the measured length. Both 0 when no track loops.
    using SongLoop = song::SongLoop;

    VestraFmPlayer();
    ~VestraFmPlayer() override;
    VestraFmPlayer(const VestraFmPlayer&) = delete;
    VestraFmPlayer& operator=(const VestraFmPlayer&) = delete;

    // The image must stay alive and unchanged until close: the player reads the song's
    // bytes through it while it plays. mode is the fmmode setting (0 beep, 1 OPN, 2 OPNA;
    // larger values mean 2). Measures the song's length before returning.
    bool open(const song::SongImage& song, uint32_t output_rate, std::u16string_view plugin_folder,
              uint32_t mode, std::u16string_view sample_folder);
    // The same from the plug-in's setup (its rate, folders and fm_mode).
    bool open(const song::SongImage& image, const song::PlayerSetup& setup) override;
    // Interleaved 16-bit stereo, left first. Returns the frames written: count while the
    // song plays, the whole count once more for the block in which it ends, then 0.
    uint32_t render(int16_t* buffer, uint32_t count) override;
    // Plays silently up to target (taken modulo the length), as a restarted song would;
    // starts from a moment kept while playing when that is nearer.
    uint64_t seek(uint64_t target) override;
    void close() override;
    void set_monitor(bool enable, std::u16string_view song_name);
    // Off (the default): once every track has ended, the output is silence and render then
    // returns 0. On: the chip goes on sounding the notes' release for as long as the caller
    // renders, for tools that decide for themselves where a song stops.
    void set_play_past_end(bool enable) override;

    bool is_open() const { return impl_ != nullptr; }
    uint32_t output_rate() const override { return output_rate_; }
    uint64_t length() const override { return length_; }
    // The length in frames rounded up to whole units of 100 ns.
    uint64_t length_100ns() const override;
    uint64_t position() const { return position_; }
    song::SongLoop loop() const override { return loop_; }

    // The open song's internals (null when closed), for the register monitor and for tests
    // that watch the register writes.
    Impl* impl() { return impl_.get(); }

  private:
    std::unique_ptr<Impl> impl_;
    uint32_t output_rate_ = song::kDefaultOutputRate;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
    song::SongLoop loop_;
};

}  // namespace fmplayer
