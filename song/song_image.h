// The loaded song file: its kind, header fields, track tables, title and bytes,
// with accessors that never read outside the data.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace song {

enum class SongKind : int32_t {
    None = 0,
    Fpy = 1,
    Mpy = 2,
    Mpw2 = 3,
    Mpsmv = 4,
    Fpy2 = 5,
};

inline bool is_fm_kind(SongKind k) {
    return k == SongKind::Fpy || k == SongKind::Fpy2;
}
inline bool is_midi_kind(SongKind k) {
    return k == SongKind::Mpy || k == SongKind::Mpw2 || k == SongKind::Mpsmv;
}

// Song addresses carry a base of 0x1000, removed when present.
inline int32_t song_address_to_position(uint32_t stored) {
    return static_cast<int32_t>(stored >= 0x1000 ? stored - 0x1000 : stored);
}

struct SongTrack {
    int32_t start = 0;
    int32_t channel = 0;
    int32_t empty = 0;
};

// Kind from the extension of a file name or path; None when it is not one of ours.
SongKind song_kind_from_extension(std::u16string_view name);

// Kind of a file whose extension gave None: the wide layout's mark, else a plain MIDI song.
SongKind song_kind_for_unknown_extension(const uint8_t* bytes, uint32_t length);

class SongImage {
  public:
    static constexpr uint32_t kMaxFileSize = 0x4000000;  // 64 MiB
    static constexpr int kMaxTracks = 64;
    static constexpr int kMaxExtraTracks = 16;
    static constexpr int kTitleCapacity = 64;

    SongKind kind = SongKind::None;
    int32_t layout = 0;
    int32_t two_ports = 0;
    int32_t track_mode = 0;
    int32_t version = 0;
    int32_t track_count = 0;
    SongTrack tracks[kMaxTracks] = {};
    std::vector<uint8_t> data;
    uint32_t size = 0;
    uint32_t file_size = 0;
    char title[kTitleCapacity + 1] = {};
    int32_t fm_extended = 0;
    int32_t extra_present = 0;
    int32_t extra_count = 0;
    SongTrack extra_tracks[kMaxExtraTracks] = {};
    int32_t pcm_bank_present = 0;

    // Copies the file; kind is the provisional kind from the name. False when refused.
    bool load(const uint8_t* bytes, uint32_t length, SongKind kind);
    void clear();

    uint8_t u8_at(uint32_t pos) const { return byte_at(pos); }
    uint32_t u16_at(uint32_t pos) const {
        return byte_at(pos) | static_cast<uint32_t>(byte_at(uint64_t{pos} + 1)) << 8;
    }
    uint32_t u24_at(uint32_t pos) const {
        return u16_at(pos) | static_cast<uint32_t>(byte_at(uint64_t{pos} + 2)) << 16;
    }
    bool has_range(uint32_t pos, uint32_t n) const {
        return static_cast<uint64_t>(pos) + n <= size;
    }

    bool has_extra_tracks() const;
    int extra_track_number() const;
    bool extra_track_valid(uint32_t stored) const;

    std::string_view title_text() const { return std::string_view(title); }

  private:
    // Wide positions, so that pos + 1 at the top of the 32-bit range does not wrap to 0.
    uint8_t byte_at(uint64_t pos) const { return pos < size ? data[pos] : 0; }
    void load_fm_header(SongKind given_kind);
    bool load_midi_header(SongKind given_kind);
    void read_title();
    void find_pcm_bank_trailer();
    void scan_extra_tracks();
};

}  // namespace song
