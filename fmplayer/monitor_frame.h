// The register monitor's file formats: the 1245-byte frame that shows what the chip is
// doing, and the ring file that keeps the last 256 frames. All numbers are little-endian;
// watchers read these files while the song plays, so the layout never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fmplayer {

namespace monitor {

inline constexpr size_t kFrameSize = 1245;
inline constexpr uint32_t kFrameVersion = 5;
inline constexpr size_t kRingSlots = 256;
inline constexpr size_t kRingHeaderSize = 16;
inline constexpr uint32_t kRingVersion = 1;
inline constexpr uint64_t kRingFileSize = kRingHeaderSize + kRingSlots * kFrameSize;  // 318736
inline constexpr size_t kMaxExtraTracksShown = 16;

// Where each field of a frame lies; bytes not covered here are zero.
namespace offset {
inline constexpr size_t kMagic = 0;              // "OPNA"
inline constexpr size_t kVersion = 4;            // 32-bit
inline constexpr size_t kWriteCount = 8;         // 32-bit
inline constexpr size_t kOutputRate = 12;        // 32-bit
inline constexpr size_t kPosition = 16;          // 64-bit, output frames
inline constexpr size_t kRegisters = 24;         // 512: port 0, then port 1
inline constexpr size_t kFmKeys = 536;           // 6
inline constexpr size_t kSsgKeys = 542;          // 3
inline constexpr size_t kRhythmActive = 545;     // bit per instrument
inline constexpr size_t kExtended = 546;         // ten tracks play
inline constexpr size_t kExtraShown = 547;       // n
inline constexpr size_t kRhythmKeyed = 548;      // bits keyed since the previous frame
inline constexpr size_t kRhythmKeyCounts = 549;  // 6
inline constexpr size_t kFmKeyCounts = 555;      // 6
inline constexpr size_t kSsgNoteCounts = 561;    // 3
inline constexpr size_t kMode = 564;
inline constexpr size_t kTitle = 565;           // 64, zero-terminated
inline constexpr size_t kSongName = 629;        // 520: UTF-16, zero-terminated
inline constexpr size_t kExtraSounding = 1149;  // 16
inline constexpr size_t kExtraNotes = 1165;     // 16
inline constexpr size_t kDirtyBits = 1181;      // 64: bit r = register + 256 * port
}  // namespace offset

inline constexpr size_t kTitleCapacity = 64;
inline constexpr size_t kSongNameUnits = 260;

// Everything a frame shows, gathered from the player.
struct FrameContent {
    uint32_t write_count = 0;
    uint32_t output_rate = 0;
    uint64_t position = 0;
    const uint8_t* registers = nullptr;   // 512 bytes
    const uint8_t* dirty_bits = nullptr;  // 64 bytes
    uint8_t fm_keys[6] = {};
    uint8_t ssg_keys[3] = {};
    uint8_t rhythm_active = 0;
    uint8_t extended = 0;
    uint8_t extra_shown = 0;
    uint8_t rhythm_keyed = 0;
    uint8_t rhythm_key_counts[6] = {};
    uint8_t fm_key_counts[6] = {};
    uint8_t ssg_note_counts[3] = {};
    uint8_t mode = 0;
    std::string_view title;
    std::u16string_view song_name;
    uint8_t extra_sounding[kMaxExtraTracksShown] = {};
    uint8_t extra_notes[kMaxExtraTracksShown] = {};
};

void fill_frame(const FrameContent& content, uint8_t (&frame)[kFrameSize]);
void fill_ring_header(uint32_t ring_count, uint8_t (&header)[kRingHeaderSize]);

// The per-song file's base name: the text after the last "\" or "/", cut before its last
// "." unless that dot starts the name. "C:\m\song.fpy" gives "song", ".fpy" stays ".fpy".
std::u16string_view song_base_name(std::u16string_view song_name);

}  // namespace monitor

}  // namespace fmplayer
