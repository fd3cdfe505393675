#include "fmplayer/beeper.h"

#include <algorithm>

#include "fmplayer/fm_tables.h"

namespace fmplayer {

namespace {
constexpr double kToneClock = 124800.0;  // SSG tone periods count at this rate
constexpr double kMaxStep = 0.45;        // keeps the square wave below the output's Nyquist
constexpr int32_t kAmplitude = 5200;
}  // namespace

void BeepVoice::start(uint8_t note, uint32_t output_rate) {
    uint32_t period = fm_tables::ssg_period_of_note(note);
    if (period == 0) period = 1;
    const double frequency = kToneClock / period;
    step = std::min(frequency / output_rate, kMaxStep);
    amplitude = kAmplitude;
    on = 1;
    if (!(phase >= 0.0 && phase < 1.0)) phase = 0.0;
}

int32_t BeepVoice::next_sample() {
    phase += step;
    if (phase >= 1.0) phase -= static_cast<int64_t>(phase);
    return phase < 0.5 ? amplitude : -amplitude;
}

}  // namespace fmplayer
