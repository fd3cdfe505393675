// Plays an FM song (.fpy / .fpy2) as 16-bit stereo PCM: on the emulated YM2608, on the
// chip restricted to OPN-style play, or on a square-wave beeper.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

class SongImage;

class VestraFmPlayer {
  public:
    struct Impl;

    // Where a looping song's loop lies, in output frames: the song plays start_frame frames
    // of intro, then repeats what lies between start_frame and end_frame. The track whose
    // loop ends the length measurement decides it: its second pass ends the measured length.
    // Both 0 when no track loops.
    struct SongLoop {
        uint64_t start_frame = 0;
        uint64_t end_frame = 0;
        bool loops() const { return end_frame > start_frame; }
    };

    VestraFmPlayer();
    ~VestraFmPlayer();
    VestraFmPlayer(const VestraFmPlayer&) = delete;
    VestraFmPlayer& operator=(const VestraFmPlayer&) = delete;

    // The image must stay alive and unchanged until close: the player reads the song's
    // bytes through it while it plays. mode is the fmmode setting (0 beep, 1 OPN, 2 OPNA;
    // larger values mean 2). Measures the song's length before returning.
    bool open(const SongImage& song, uint32_t output_rate, std::u16string_view plugin_folder,
              uint32_t mode, std::u16string_view sample_folder);
    // Interleaved 16-bit stereo, left first. Returns the frames written: count while the
    // song plays, the whole count once more for the block in which it ends, then 0.
    uint32_t render(int16_t* buffer, uint32_t count);
    // Plays silently up to target (taken modulo the length), as a restarted song would;
    // starts from a moment kept while playing when that is nearer.
    uint64_t seek(uint64_t target);
    void close();
    void set_monitor(bool enable, std::u16string_view song_name);
    // Off (the default): once every track has ended, the output is silence and render then
    // returns 0. On: the chip goes on sounding the notes' release for as long as the caller
    // renders, for tools that decide for themselves where a song stops.
    void set_play_past_end(bool enable);

    bool is_open() const { return impl_ != nullptr; }
    uint32_t output_rate() const { return output_rate_; }
    uint64_t length() const { return length_; }
    uint64_t position() const { return position_; }
    SongLoop loop() const { return loop_; }

    // The open song's internals (null when closed), for the register monitor and for tests
    // that watch the register writes.
    Impl* impl() { return impl_.get(); }

  private:
    uint32_t render_locked(int16_t* buffer, uint32_t count);
    void close_locked();

    std::unique_ptr<Impl> impl_;
    uint32_t output_rate_ = 44100;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
    SongLoop loop_;
    std::mutex lock_;
};
