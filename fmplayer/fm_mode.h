// The three ways an FM song can sound.
#pragma once

#include <cstdint>

namespace fmplayer {

enum class FmMode : int32_t {
    Beep = 0,  // one square-wave voice shared by the sounding tracks, no chip
    Opn = 1,   // the YM2608 restricted to three FM channels and the SSG
    Opna = 2,  // the full YM2608: six FM channels, SSG and rhythm
};

// Settings values above 2 mean the full chip.
inline FmMode fm_mode_from_setting(uint32_t value) {
    return value > 2 ? FmMode::Opna : static_cast<FmMode>(value);
}

}  // namespace fmplayer
