// The output rates both roads play at. A host or a caller that names no rate, or one outside
// the range, gets the default.
#pragma once

#include <cstdint>

namespace song {

inline constexpr uint32_t kDefaultOutputRate = 44100;
inline constexpr uint32_t kMinOutputRate = 8000;
inline constexpr uint32_t kMaxOutputRate = 192000;

}  // namespace song
