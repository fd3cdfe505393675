/*
 * Builds song images in memory for tests. ByteBlock holds the bytes and grows on demand, and its
 * wider writers are made of put_u8 calls. An add_track call appends a stream, then writes the
 * stream's stored address back into the header table, while the other setters patch fixed header
 * offsets. Indices and values are not checked, and a later write to the same offset wins. A PCM
 * bank is kept apart from the block and joined on by build().
 */
#include "tests/support/song_builder.h"

#include <cstdio>

namespace song_builder {

// Only grows: an end inside the block changes nothing. The 64-bit argument keeps offset + 1 from
// wrapping to 0 at offset 0xFFFFFFFF.
void ByteBlock::grow_to(uint64_t end) {
    if (end > bytes_.size()) bytes_.resize(end, 0);
}

void ByteBlock::put_u8(uint32_t offset, uint8_t value) {
    grow_to(uint64_t{offset} + 1);
    bytes_[offset] = value;
}

void ByteBlock::put_u16(uint32_t offset, uint16_t value) {
    put_u8(offset, value & 0xFF);
    put_u8(offset + 1, value >> 8);
}

// The top eight bits of value are dropped: 0x00012345 is stored as 45 23 01.
void ByteBlock::put_u24(uint32_t offset, uint32_t value) {
    put_u16(offset, value & 0xFFFF);
    put_u8(offset + 2, (value >> 16) & 0xFF);
}

void ByteBlock::put_u32(uint32_t offset, uint32_t value) {
    put_u16(offset, value & 0xFFFF);
    put_u16(offset + 2, value >> 16);
}

void ByteBlock::put_bytes(uint32_t offset, std::span<const uint8_t> data) {
    grow_to(uint64_t{offset} + data.size());
    for (size_t i = 0; i < data.size(); ++i) bytes_[offset + i] = data[i];
}

void ByteBlock::put_text(uint32_t offset, std::string_view text) {
    put_bytes(offset,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The position is read before the insert, because size() afterwards would give the end of the new
// data.
uint32_t ByteBlock::append(std::span<const uint8_t> data) {
    const uint32_t position = size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return position;
}

// Slots after the 32nd are ignored. With no slots given, the result is 8 + 32 * 544 = 17416 bytes.
Bytes pcm_bank_trailer(std::span<const PcmBankSlot> slots) {
    constexpr int kSlotCount = 32;
    constexpr uint32_t kSlotHeaderSize = 544;
    constexpr uint32_t kNameUnits = 260;
    ByteBlock trailer;
    trailer.put_text(0, "MPW3");
    trailer.put_u32(4, 1);
    uint32_t at = 8;
    for (int i = 0; i < kSlotCount; ++i) {
        const PcmBankSlot slot = i < static_cast<int>(slots.size()) ? slots[i] : PcmBankSlot{};
        trailer.resize(at + kSlotHeaderSize);
        // Stops at 259 units, so the last of the 260 stays zero and ends the name.
        for (size_t u = 0; u < slot.name.size() && u + 1 < kNameUnits; ++u) {
            trailer.put_u16(at + 2 * static_cast<uint32_t>(u), slot.name[u]);
        }
        trailer.put_u32(at + 536, slot.first_length);
        trailer.put_u32(at + 540, slot.second_length);
        // Lengths vary, so each slot's start depends on those before it: lengths 10 and 6 in slot
        // 0 put slot 1 at 8 + 544 + 16 = 568.
        at += kSlotHeaderSize + slot.first_length + slot.second_length;
        // Fills both blocks with zeros, and gives the last slot its data too, since no later
        // header write would grow the trailer.
        trailer.resize(at);
    }
    return trailer.bytes();
}

// ---- FM songs ----

FmSongBuilder::FmSongBuilder() : block_(kHeaderSize) {}

FmSongBuilder& FmSongBuilder::version(uint16_t value) {
    block_.put_u16(0x1C, value);
    return *this;
}

FmSongBuilder& FmSongBuilder::extended(bool on) {
    block_.put_u16(0x1E, on ? 0xFFFF : 0);
    return *this;
}

FmSongBuilder& FmSongBuilder::title(std::string_view raw_bytes) {
    constexpr uint32_t kTitleOffset = 0x50;
    // Clears the field first, so a shorter second title keeps no tail of the first. Text over 64
    // bytes is not cut and runs into the bytes after the field.
    for (uint32_t i = 0; i < 64; ++i) block_.put_u8(kTitleOffset + i, 0);
    block_.put_text(kTitleOffset, raw_bytes);
    return *this;
}

// The first stream lands at 0x100 and is stored as 0x1100. Stored words have 16 bits, so a
// position of 0xF000 or more wraps, 0xF000 itself to 0.
uint32_t FmSongBuilder::add_track(int index, std::span<const uint8_t> commands) {
    const uint32_t position = block_.append(commands);
    track_word(index, static_cast<uint16_t>(stored_address(position)));
    return position;
}

FmSongBuilder& FmSongBuilder::track_word(int index, uint16_t stored) {
    block_.put_u16(2 * index, stored);
    return *this;
}

uint32_t FmSongBuilder::add_extra_track(int index, std::span<const uint8_t> commands) {
    const uint32_t position = block_.append(commands);
    extra_word(index, static_cast<uint16_t>(stored_address(position)));
    return position;
}

// Sixteen words fill 0xD0 to 0xEF, ending just before the presence byte at 0xF0.
FmSongBuilder& FmSongBuilder::extra_word(int index, uint16_t stored) {
    block_.put_u16(0xD0 + 2 * index, stored);
    return *this;
}

FmSongBuilder& FmSongBuilder::extra_header(uint8_t presence, uint8_t count) {
    block_.put_u8(0xF0, presence);
    block_.put_u8(0xF1, count);
    return *this;
}

// ---- MIDI songs ----

MidiSongBuilder::MidiSongBuilder(MidiLayout layout) : layout_(layout), block_(kHeaderSize) {
    if (layout_ == MidiLayout::Wide) {
        block_.put_u8(0, 0xEE);
        block_.put_u8(1, 0xEE);
        block_.put_u8(2, 0xEE);
    }
}

MidiSongBuilder& MidiSongBuilder::version(uint16_t value) {
    block_.put_u16(0x80, value);
    return *this;
}

MidiSongBuilder& MidiSongBuilder::two_ports(uint8_t value) {
    block_.put_u8(0x82, value);
    return *this;
}

MidiSongBuilder& MidiSongBuilder::track_mode(uint8_t value) {
    block_.put_u8(0x83, value);
    return *this;
}

MidiSongBuilder& MidiSongBuilder::title(std::string_view raw_bytes) {
    constexpr uint32_t kTitleOffset = 0x160;
    for (uint32_t i = 0; i < 64; ++i) block_.put_u8(kTitleOffset + i, 0);
    block_.put_text(kTitleOffset, raw_bytes);
    return *this;
}

// Standard entries skip a gap after track 31, which ends at 0x5F: track 32 is at 3 * 32 + 160 =
// 0x100, and track 63 ends just before the title at 0x160. Wide entries end at 0x2FF, the last
// header byte.
uint32_t MidiSongBuilder::track_entry_offset(int index) const {
    if (layout_ == MidiLayout::Wide) return 0x200 + 4 * index;
    return index <= 31 ? 3 * index : 3 * index + 160;
}

MidiSongBuilder& MidiSongBuilder::track_entry(int index, uint32_t stored, uint8_t channel) {
    const uint32_t at = track_entry_offset(index);
    if (layout_ == MidiLayout::Wide) {
        block_.put_u24(at, stored);
        block_.put_u8(at + 3, channel);
    } else {
        block_.put_u16(at, static_cast<uint16_t>(stored));
        block_.put_u8(at + 2, channel);
    }
    return *this;
}

uint32_t MidiSongBuilder::add_track(int index, uint8_t channel, std::span<const uint8_t> commands) {
    const uint32_t position = block_.append(commands);
    track_entry(index, stored_address(position), channel);
    return position;
}

// Extra-track addresses stay 16 bits wide in the wide layout too.
uint32_t MidiSongBuilder::add_extra_track(int index, std::span<const uint8_t> commands) {
    const uint32_t position = block_.append(commands);
    extra_word(index, static_cast<uint16_t>(stored_address(position)));
    return position;
}

MidiSongBuilder& MidiSongBuilder::extra_word(int index, uint16_t stored) {
    block_.put_u16(0xD0 + 2 * index, stored);
    return *this;
}

MidiSongBuilder& MidiSongBuilder::extra_header_signed(uint8_t count) {
    block_.put_u8(0xF0, count);
    block_.put_text(0xF1, "PP\n");
    return *this;
}

MidiSongBuilder& MidiSongBuilder::extra_header_plain(uint8_t presence, uint8_t count) {
    block_.put_u8(0xF0, presence);
    block_.put_u8(0xF1, count);
    return *this;
}

// Kept outside the block so that tracks added later still go before the trailer. A second call
// replaces the first bank.
MidiSongBuilder& MidiSongBuilder::pcm_bank(std::span<const PcmBankSlot> slots) {
    with_pcm_bank_ = true;
    pcm_bank_ = pcm_bank_trailer(slots);
    return *this;
}

Bytes MidiSongBuilder::build() const {
    Bytes out = block_.bytes();
    if (with_pcm_bank_) out.insert(out.end(), pcm_bank_.begin(), pcm_bank_.end());
    return out;
}

bool write_file(const char* path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    // An empty span may have a null data pointer, so fwrite is skipped for it.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a failed write; buffered data may also fail
    // only here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace song_builder
