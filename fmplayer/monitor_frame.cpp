/*
 * Lays out the monitor's frame and ring header as bytes at fixed offsets, and cuts a song's path
 * down to its base name. A frame is built in one pass from a FrameContent the caller has filled:
 * the buffer is zeroed, then numbers, key states and texts are copied over it. Nothing is kept
 * between calls.
 */
#include "fmplayer/monitor_frame.h"

#include <algorithm>
#include <cstring>

namespace fmplayer {

namespace monitor {
namespace {

void put_u32(uint8_t* at, uint32_t v) {
    // Shifting gives the low byte first whatever the host's byte order: 1245 is stored as DD 04 00
    // 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u64(uint8_t* at, uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Text ends at its first zero unit, and the field keeps room for the terminating zero.
template <class Char>
size_t text_units(std::basic_string_view<Char> text, size_t capacity) {
    // Without a zero unit find returns npos, which min turns into the text's size.
    const size_t end = std::min(text.find(Char{0}), text.size());
    return std::min(end, capacity - 1);
}

}  // namespace

void fill_frame(const FrameContent& c, uint8_t (&frame)[kFrameSize]) {
    // Later steps rely on these zeros: they end the title and song name, and stand for registers
    // or dirty bits when those pointers are null.
    std::memset(frame, 0, kFrameSize);
    std::memcpy(frame + offset::kMagic, "OPNA", 4);
    put_u32(frame + offset::kVersion, kFrameVersion);
    put_u32(frame + offset::kWriteCount, c.write_count);
    put_u32(frame + offset::kOutputRate, c.output_rate);
    put_u64(frame + offset::kPosition, c.position);
    if (c.registers) std::memcpy(frame + offset::kRegisters, c.registers, 512);
    std::memcpy(frame + offset::kFmKeys, c.fm_keys, 6);
    std::memcpy(frame + offset::kSsgKeys, c.ssg_keys, 3);
    frame[offset::kRhythmActive] = c.rhythm_active;
    frame[offset::kExtended] = c.extended;
    // The count also sizes the two copies of extra-track bytes below, so the limit of 16 keeps
    // them inside their fields.
    const uint8_t shown = std::min<uint8_t>(c.extra_shown, kMaxExtraTracksShown);
    frame[offset::kExtraShown] = shown;
    frame[offset::kRhythmKeyed] = c.rhythm_keyed;
    std::memcpy(frame + offset::kRhythmKeyCounts, c.rhythm_key_counts, 6);
    std::memcpy(frame + offset::kFmKeyCounts, c.fm_key_counts, 6);
    std::memcpy(frame + offset::kSsgNoteCounts, c.ssg_note_counts, 3);
    frame[offset::kMode] = c.mode;

    std::memcpy(frame + offset::kTitle, c.title.data(), text_units(c.title, kTitleCapacity));
    // At most 259 units are copied, leaving the last two of the field's 520 bytes as the
    // terminator.
    const size_t name_units = text_units(c.song_name, kSongNameUnits);
    for (size_t i = 0; i < name_units; ++i) {
        frame[offset::kSongName + 2 * i] = static_cast<uint8_t>(c.song_name[i]);
        frame[offset::kSongName + 2 * i + 1] = static_cast<uint8_t>(c.song_name[i] >> 8);
    }

    std::memcpy(frame + offset::kExtraSounding, c.extra_sounding, shown);
    std::memcpy(frame + offset::kExtraNotes, c.extra_notes, shown);
    if (c.dirty_bits) std::memcpy(frame + offset::kDirtyBits, c.dirty_bits, 64);
}

void fill_ring_header(uint32_t ring_count, uint8_t (&header)[kRingHeaderSize]) {
    std::memset(header, 0, kRingHeaderSize);
    std::memcpy(header, "OPNR", 4);
    put_u32(header + 4, kRingVersion);
    put_u32(header + 8, ring_count);
}

std::u16string_view song_base_name(std::u16string_view song_name) {
    const size_t slash = song_name.find_last_of(u"\\/");
    std::u16string_view base =
        slash == std::u16string_view::npos ? song_name : song_name.substr(slash + 1);
    // The dot is sought only after the last separator, so a dot in a folder name cuts nothing;
    // "a.b.fpy" gives "a.b".
    const size_t dot = base.rfind(u'.');
    if (dot != std::u16string_view::npos && dot != 0) base = base.substr(0, dot);
    return base;
}

}  // namespace monitor

}  // namespace fmplayer
