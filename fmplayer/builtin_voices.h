// The fixed voice memory that song addresses 0x900..0xCBF point into: twenty
// ready-made FM voices every song can use without carrying its own.
#pragma once

#include <cstdint>

namespace fmplayer {

namespace builtin_voices {

constexpr uint32_t kFirstAddress = 0x900;
constexpr uint32_t kSize = 960;
constexpr uint32_t kRecordSize = 25;
// The last address whose 25-byte record still lies inside the memory.
constexpr uint32_t kLastRecordAddress = kFirstAddress + kSize - kRecordSize;  // 0xCA7

// The 25-byte record at a song address, or null when it would not fit in the memory.
const uint8_t* record_at(uint32_t address);

}  // namespace builtin_voices

}  // namespace fmplayer
