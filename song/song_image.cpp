// Loading a song file into the image: header fields, track tables, title,
// the PCM bank trailer of MIDI songs and the extra-track table.
#include "song/song_image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace song {

namespace {

constexpr uint32_t kFmTitleOffset = 0x50;
constexpr uint32_t kMidiTitleOffset = 0x160;
constexpr uint32_t kMidiMinimumSize = 132;
constexpr uint32_t kWideMinimumSize = 768;
constexpr uint32_t kWideTrackTable = 0x200;
constexpr uint32_t kExtraTrackTable = 0xD0;
constexpr uint32_t kExtraTrackCountByte = 0xF0;
constexpr uint32_t kAbsentTrack = 0xF0;

// PCM bank trailer: "MPW3", the value 1, then 32 slots of a 544-byte header and two blocks.
constexpr int kTrailerSlots = 32;
constexpr uint32_t kTrailerSlotHeader = 544;
constexpr uint32_t kTrailerFirstLength = 536;  // after the 520-byte name and four numbers
constexpr uint32_t kTrailerMaxBlock = 0x4000000;

uint32_t read_u32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// True when a complete, well-formed trailer starts at p and ends exactly at the end.
bool is_pcm_bank_trailer(const uint8_t* data, uint64_t length, uint64_t p) {
    if (std::memcmp(data + p, "MPW3", 4) != 0 || read_u32(data + p + 4) != 1) return false;
    uint64_t pos = p + 8;
    for (int slot = 0; slot < kTrailerSlots; ++slot) {
        if (pos + kTrailerSlotHeader > length) return false;
        const uint32_t first = read_u32(data + pos + kTrailerFirstLength);
        const uint32_t second = read_u32(data + pos + kTrailerFirstLength + 4);
        if (first > kTrailerMaxBlock || second > kTrailerMaxBlock) return false;
        pos += kTrailerSlotHeader + uint64_t{first} + second;
        if (pos > length) return false;
    }
    return pos == length;
}

}  // namespace

void SongImage::clear() {
    std::vector<uint8_t>().swap(data);
    size = 0;
    file_size = 0;
}

bool SongImage::load(const uint8_t* bytes, uint32_t length, SongKind given_kind) {
    if (bytes == nullptr || length < 32 || length > kMaxFileSize) return false;

    clear();
    *this = SongImage();
    try {
        data.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
    size = length;
    file_size = length;
    kind = given_kind;
    layout = 1;

    if (is_fm_kind(given_kind)) {
        load_fm_header(given_kind);
    } else if (!load_midi_header(given_kind)) {
        clear();
        return false;
    }
    read_title();
    if (is_midi_kind(kind)) find_pcm_bank_trailer();
    scan_extra_tracks();
    return true;
}

void SongImage::load_fm_header(SongKind given_kind) {
    fm_extended = u16_at(30) == 0xFFFF ? 1 : 0;
    version = static_cast<int32_t>(u16_at(28));
    if (version == 2) {
        kind = SongKind::Fpy2;
    } else if (given_kind != SongKind::Fpy2) {
        kind = SongKind::Fpy;
    }
    track_count = 10;
    for (int i = 0; i < track_count; ++i) {
        const uint32_t v = u16_at(2 * i);
        SongTrack& t = tracks[i];
        t.start = song_address_to_position(v);
        t.channel = -1;
        t.empty = (v == 0 || v == 0x10F0 || static_cast<uint32_t>(t.start) >= file_size) ? 1 : 0;
    }
}

bool SongImage::load_midi_header(SongKind given_kind) {
    if (file_size < kMidiMinimumSize) return false;
    const bool wide = data[0] == 0xEE && data[1] == 0xEE && data[2] == 0xEE;
    layout = wide ? 2 : 1;
    kind = (given_kind == SongKind::Mpw2 || given_kind == SongKind::Mpsmv) ? given_kind
                                                                           : SongKind::Mpy;
    if (wide && kind != SongKind::Mpsmv) kind = SongKind::Mpw2;

    version = static_cast<int32_t>(u16_at(128));
    two_ports = u8_at(130);
    track_mode = u8_at(131);
    track_count = track_mode == 1 ? 64 : 32;

    if (wide && file_size < kWideMinimumSize) return false;
    for (int i = 0; i < track_count; ++i) {
        uint32_t v;
        SongTrack& t = tracks[i];
        if (wide) {
            const uint32_t pos = kWideTrackTable + 4 * i;
            v = u24_at(pos);
            t.channel = u8_at(pos + 3) & 0x0F;
        } else {
            const uint32_t pos = i <= 31 ? 3 * i : 3 * i + 160;
            v = u16_at(pos);
            t.channel = u8_at(pos + 2) & 0x0F;
        }
        t.start = song_address_to_position(v);
        t.empty = (v == 0 || static_cast<uint32_t>(t.start) == kAbsentTrack) ? 1 : 0;
    }
    return true;
}

void SongImage::read_title() {
    std::memset(title, 0, sizeof title);
    const uint32_t offset = is_fm_kind(kind) ? kFmTitleOffset : kMidiTitleOffset;
    if (offset >= size) return;
    const uint32_t available = std::min<uint32_t>(kTitleCapacity, size - offset);
    const uint8_t* start = data.data() + offset;
    const uint8_t* end = std::find(start, start + available, uint8_t{0});
    std::copy(start, end, title);
}

// The last well-formed trailer wins, so search from the end: the first hit going
// backwards is the answer, and each candidate costs at most 32 slot checks.
void SongImage::find_pcm_bank_trailer() {
    const uint64_t length = file_size;
    if (length <= 8) return;
    for (uint64_t p = length - 8; p-- > 0;) {
        if (data[p] != 'M') continue;
        if (is_pcm_bank_trailer(data.data(), length, p)) {
            pcm_bank_present = 1;
            kind = SongKind::Mpsmv;
            size = static_cast<uint32_t>(p);
            return;
        }
    }
}

bool SongImage::extra_track_valid(uint32_t stored) const {
    if (stored == 0 || stored == 0x10F0) return false;
    const uint32_t start = static_cast<uint32_t>(song_address_to_position(stored));
    if (!has_range(start, 3)) return false;
    if (is_midi_kind(kind) && start < 0x300) return false;
    return u8_at(start) <= 0x1A;
}

void SongImage::scan_extra_tracks() {
    extra_present = 0;
    extra_count = 0;
    for (SongTrack& t : extra_tracks) t = SongTrack();
    const bool fm = is_fm_kind(kind);
    if (size < 242 || (!fm && !is_midi_kind(kind))) return;

    const uint32_t b0 = u8_at(kExtraTrackCountByte);
    const bool signature = !fm && size >= 244 && u8_at(0xF1) == 'P' && u8_at(0xF2) == 'P' &&
                           (u8_at(0xF3) == 0x0A || u8_at(0xF3) == 0);
    if (!fm && !signature && b0 == 0) return;

    int highest_usable = 0;
    for (int i = 0; i < kMaxExtraTracks; ++i) {
        const uint32_t v = u16_at(kExtraTrackTable + 2 * i);
        SongTrack& t = extra_tracks[i];
        t.start = song_address_to_position(v);
        const bool valid = extra_track_valid(v);
        t.empty = valid ? 0 : 1;
        if (valid && t.start != 0) highest_usable = i + 1;
    }
    if (highest_usable == 0) return;

    extra_present = 1;
    const auto in_count_range = [](uint32_t n) { return n >= 1 && n <= 16; };
    const uint32_t f1 = u8_at(0xF1);
    int declared = highest_usable;
    if (fm) {
        if (b0 == 1 && in_count_range(f1)) declared = static_cast<int>(f1);
    } else if (signature) {
        if (in_count_range(b0)) declared = static_cast<int>(b0);
    } else if (in_count_range(f1)) {
        declared = static_cast<int>(f1);
    }
    extra_count = std::min(std::max(declared, highest_usable), kMaxExtraTracks);
}

bool SongImage::has_extra_tracks() const {
    if (extra_present != 1) return false;
    for (const SongTrack& t : extra_tracks) {
        if (!t.empty && t.start != 0) return true;
    }
    return false;
}

int SongImage::extra_track_number() const {
    int highest = 0;
    for (int i = 0; i < kMaxExtraTracks; ++i) {
        if (!extra_tracks[i].empty && extra_tracks[i].start != 0) highest = i + 1;
    }
    return std::min(highest != 0 ? highest : extra_count, kMaxExtraTracks);
}

}  // namespace song
