// Lookup tables shared by every FM note: waveform, amplitude/level conversion,
// envelope rates, key scaling, detune and LFO frequencies. Built once, on first use,
// and read-only afterwards, so any number of synthesizers may read them from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace fmsynth {

// One waveform cycle of an operator phase is 2^27; the table index is phase >> 15.
inline constexpr int kSineSize = 4096;
// Full-scale amplitude 32767 corresponds to log-domain level 2^28.
inline constexpr uint32_t kFullLevel = 1u << 28;
// Log-domain units per decade of amplitude: 2^28 / log10(32767).
inline constexpr double kLogScale = 59448393.35719083;

struct FmTables {
    std::array<int16_t, kSineSize> sine;
    std::array<uint16_t, 4097> power;  // log level >> 16 -> amplitude
    std::array<int32_t, 16384> pitch;  // vibrato offset (1/64 semitone) -> 16.16 factor - 1
    std::array<int32_t, 4> ams_depth;
    std::array<int32_t, 128> tl;                          // total level -> peak amplitude
    std::array<std::array<int32_t, 128>, 16> sl;          // [SL][TL] -> log level
    std::array<std::array<double, 128>, 64> attack_rate;  // [rate][TL] -> amplitude per second
    std::array<std::array<double, 128>, 64> decay_rate;   // [rate][TL] -> log units per second
    std::array<std::array<int32_t, 128>, 4> keyscale;     // [KS][note]
    std::array<std::array<double, 128>, 4> detune;        // [DT 0..3][note] -> Hz
    std::array<int32_t, 8> feedback_shift;
    std::array<double, 8> lfo_frequency;
    // All zero: the amplitudes of a finished envelope, whatever its level.
    std::array<uint16_t, 4097> silence;
    // The lowest log levels whose amplitude is above 1 and above kFastReleaseAmplitude
    // (1024): where a fall ends, and where a release turns into the fast release.
    uint32_t level_above_1;
    uint32_t level_above_1024;
};

// The tables, built on the first call (thread-safe).
const FmTables& fm_tables();

// Log-domain level of a linear amplitude (1..32767).
uint32_t amplitude_to_level(double amplitude);

}  // namespace fmsynth
