// Small measuring helpers for the synthesizer tests: render a held note, take RMS
// levels of windows, estimate a pitch.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "fmsynth/midi_synth.h"

namespace fmsynth::testing {

inline constexpr double kRate = 44100.0;

// Renders `seconds` of the synthesizer in blocks of at most 8192 frames.
inline std::vector<double> render(MidiSynth& synth, double seconds, double rate = kRate) {
    const auto frames = static_cast<int32_t>(seconds * rate);
    std::vector<double> out(2 * static_cast<size_t>(frames), 0.0);
    for (int32_t done = 0; done < frames;) {
        int32_t block = std::min(8192, frames - done);
        synth.render_mix(out.data() + 2 * done, block, rate);
        done += block;
    }
    return out;
}

// RMS in dB (full scale 1.0) of both channels over [from, to) seconds.
inline double rms_db(const std::vector<double>& s, double from, double to, double rate = kRate) {
    size_t a = 2 * static_cast<size_t>(from * rate), b = 2 * static_cast<size_t>(to * rate);
    b = std::min(b, s.size());
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += s[i] * s[i];
    double mean = b > a ? sum / static_cast<double>(b - a) : 0;
    return mean > 0 ? 10 * std::log10(mean) : -400.0;
}

inline double peak(const std::vector<double>& s) {
    double p = 0;
    for (double v : s) p = std::max(p, std::abs(v));
    return p;
}

// Loudest 50 ms window RMS (dB) between `from` and `to` seconds.
inline double loudest_window_db(const std::vector<double>& s, double from, double to) {
    double best = -400;
    for (double t = from; t + 0.05 <= to + 1e-9; t += 0.01)
        best = std::max(best, rms_db(s, t, t + 0.05));
    return best;
}

// Frequency estimate of the left channel from its upward zero crossings.
inline double zero_crossing_hz(const std::vector<double>& s, double from, double to,
                               double rate = kRate) {
    size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i) {
        double prev = s[2 * (i - 1)], cur = s[2 * i];
        if (prev < 0 && cur >= 0) {
            double t = static_cast<double>(i - 1) + prev / (prev - cur);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

}  // namespace fmsynth::testing
