// Our own reader of plain WAV files: 16-bit PCM, mono or stereo (mixed down to mono).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fmplayer/pcm_sample.h"

namespace fmplayer {

inline constexpr uint64_t kPcmWavMinFileSize = 45;
inline constexpr uint64_t kPcmWavMaxFileSize = 128ull << 20;

// Reads the whole file and decodes it; false (out untouched) when the file is missing, is
// not a regular file, has a size outside 45 bytes..128 MiB, or is not a WAV we accept.
bool read_pcm_wav(std::u16string_view path, PcmSample& out);

// The same from the file's bytes in memory.
bool parse_pcm_wav(std::span<const uint8_t> file, PcmSample& out);

}  // namespace fmplayer
