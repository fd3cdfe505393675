// Recognising the system-exclusive messages the synthesizer understands: each one by
// its exact length and bytes, with a few bytes free (device numbers, checksums, values).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fmsynth {

enum class SysexKind {
    Unknown,
    GmOn,                // F0 7E 7F 09 01 F7
    Gm2On,               // F0 7E 7F 09 02 F7 (GM off) or F0 7E 7F 09 03 F7 (GM2 on)
    GsReset,             // F0 41 xx 42 12 40 00 7F 00 41 F7
    GsMasterVolume,      // F0 41 1n 42 12 40 00 04 vv xx F7
    GsRhythmPart,        // F0 41 1n 42 12 40 1p 15 vv xx F7
    XgOn,                // F0 43 1n 4C 00 00 7E 00 F7
    XgMasterVolume,      // F0 43 1n 4C 00 00 04 vv F7
    MasterVolume,        // F0 7F 7F 04 01 ll mm F7
    MasterBalance,       // F0 7F 7F 04 02 ll mm F7
    MasterFineTuning,    // F0 7F 7F 04 03 ll mm F7
    MasterCoarseTuning,  // F0 7F 7F 04 04 ll mm F7
};

struct SysexMatch {
    SysexKind kind = SysexKind::Unknown;
    int32_t value = 0;  // vv of the GS/XG messages
    int32_t part = 0;   // p of the GS rhythm part message
};

SysexMatch match_sysex(const uint8_t* bytes, size_t length);

}  // namespace fmsynth
