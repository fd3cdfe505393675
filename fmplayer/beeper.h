// The square-wave beeper of the beep mode: one voice record per track, of which one
// sounds at a time.
#pragma once

#include <cstdint>

namespace fmplayer {

struct BeepVoice {
    int32_t on = 0;
    double phase = 0.0;  // [0, 1)
    double step = 0.0;   // phase increment per output frame
    int32_t amplitude = 0;

    // Starts (or retunes) the voice at a note byte's pitch. The phase runs on, so a new
    // note does not restart the wave.
    void start(uint8_t note, uint32_t output_rate);
    // One output sample.
    int32_t next_sample();
};

}  // namespace fmplayer
