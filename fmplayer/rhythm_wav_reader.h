// The rhythm samples' own WAV reader: 16-bit mono PCM only, read whole and checked chunk by
// chunk, so that a damaged file is refused without anything outside it being read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fmplayer {

// Rhythm WAV files are small: larger files are not even read.
inline constexpr uint32_t kRhythmWavMinFileSize = 44;
inline constexpr uint32_t kRhythmWavMaxFileSize = 2u * 1024 * 1024;
inline constexpr uint32_t kRhythmWavMinRate = 4000;

struct RhythmWavInfo {
    uint32_t count = 0;  // samples stored in the destination
    uint32_t rate = 0;   // the file's sample rate
};

// Parses a whole WAV file held in memory and copies its samples into `destination`
// (room for `capacity` samples). False, with nothing promised about `destination`, unless
// the file is RIFF/WAVE with a "fmt " chunk of PCM, one channel, 16 bits and a rate of at
// least 4000 Hz, followed by a "data" chunk of at least one sample and at most `capacity`
// samples. A "data" chunk declared longer than the file keeps only the samples present.
bool parse_rhythm_wav(std::span<const uint8_t> file, int16_t* destination, uint32_t capacity,
                      RhythmWavInfo& info);

// Reads the file at `path` (44 bytes to 2 MiB) and parses it as above.
bool read_rhythm_wav(std::u16string_view path, int16_t* destination, uint32_t capacity,
                     RhythmWavInfo& info);

}  // namespace fmplayer
