// When a MIDI song without a loop has ended: once its events are over, half a second of
// quiet frames, or five seconds of frames in all, end it.
#pragma once

#include <cstdint>

namespace midiplayer {

class SongEndRule {
  public:
    // Examines the frames just rendered (interleaved stereo) and returns how many of them
    // the host gets; fewer than count means the song ended inside this block.
    uint32_t frames_to_keep(const int16_t* frames, uint32_t count, uint32_t rate);
    void reset() {
        frames_since_end_ = 0;
        quiet_frames_ = 0;
    }

  private:
    uint32_t frames_since_end_ = 0;
    uint32_t quiet_frames_ = 0;
};

}  // namespace midiplayer
