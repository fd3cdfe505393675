// The clock songs count time in: FM songs give their tempo as a tick period in its units,
// and the MIDI song converter writes its tempo commands in the same units.
#pragma once

#include <cstdint>

namespace song {

constexpr uint32_t kTickClockRate = 1248000;  // tick-clock units per second
// The tick period a song plays at until it sets one, and what a tempo of 0 means:
// 96 ticks per second.
constexpr uint32_t kDefaultTickPeriod = 13000;

}  // namespace song
