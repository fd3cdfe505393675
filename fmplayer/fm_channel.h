// The interpreter's state of one FM song track.
#pragma once

#include <cstdint>

#include "song/command_track.h"

namespace fmplayer {

struct FmChannel : song::CommandTrack {
    uint8_t volume = 0x7F;  // carrier total level: 0 loudest, 0x7F silent
    int16_t detune = 0;
    uint16_t base_value = 0;  // frequency value (FM) or tone period (SSG) before detune
    uint32_t voice_address = 0;
    uint8_t voice_source = 0;  // VoiceSource

    enum VoiceSource : uint8_t { kNoVoice = 0, kSongVoice = 1, kBuiltinVoice = 2 };

    // Back to the start of the song. The loop counters and the last frequency stay:
    // nothing reads them before the track sets them again.
    void restart(uint32_t start, bool is_active) {
        position = start;
        active = is_active;
        wait = 0;
        loop_depth = 0;
        volume = 0x7F;
        detune = 0;
        voice_address = 0;
        voice_source = kNoVoice;
        backward_jumps = 0;
        stuck = false;
    }
};

// Which chip channel a track drives.
enum class TrackKind { Fm, Ssg, Rhythm };

inline TrackKind track_kind(int track) {
    if (track >= 3 && track <= 5) return TrackKind::Ssg;
    if (track == 6) return TrackKind::Rhythm;
    return TrackKind::Fm;
}
// FM tracks 0..2 use port 0, 7..9 port 1; the channel within the port.
inline uint8_t fm_channel_in_port(int track) {
    return static_cast<uint8_t>(track < 3 ? track : track - 7);
}
// Channel field of key-on register 0x28: 0..2 for port 0, 4..6 for port 1.
inline uint8_t fm_key_code(int track) {
    return static_cast<uint8_t>(track < 3 ? track : track - 3);
}
inline int ssg_index(int track) {
    return track - 3;
}

}  // namespace fmplayer
