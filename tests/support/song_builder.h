// Writes song files byte by byte for tests and example songs: FM songs, MIDI songs in the
// standard and the wide layout, and PCM-bank trailers. The builders only place bytes at
// offsets and append track streams; they never check that the result makes sense, so tests
// can build damaged files as easily as good ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace song_builder {

using Bytes = std::vector<uint8_t>;

// Song files store addresses with a base of 0x1000 added.
inline uint32_t stored_address(uint32_t position) {
    return position + 0x1000;
}

// Stored track word that marks a track as absent.
inline constexpr uint16_t kAbsentTrack = 0x10F0;

// A growable block of bytes with little-endian writers. Writing past the end grows the block
// with zero bytes.
class ByteBlock {
  public:
    ByteBlock() = default;
    explicit ByteBlock(uint32_t initial_size) : bytes_(initial_size, 0) {}

    void put_u8(uint32_t offset, uint8_t value);
    void put_u16(uint32_t offset, uint16_t value);
    void put_u24(uint32_t offset, uint32_t value);
    void put_u32(uint32_t offset, uint32_t value);
    void put_bytes(uint32_t offset, std::span<const uint8_t> data);
    // Raw text bytes, without a terminating zero (the block is zero-filled already).
    void put_text(uint32_t offset, std::string_view text);

    // Appends data at the end and returns the position where it starts.
    uint32_t append(std::span<const uint8_t> data);
    void resize(uint32_t size) { bytes_.resize(size, 0); }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

  private:
    void grow_to(uint64_t end);
    Bytes bytes_;
};

// One slot of a PCM bank trailer: its name (UTF-16, at most 259 units) and block lengths.
struct PcmBankSlot {
    std::u16string_view name;
    uint32_t first_length = 0;
    uint32_t second_length = 0;
};

// A complete trailer: "MPW3", the value 1, then 32 slots (missing ones are empty).
Bytes pcm_bank_trailer(std::span<const PcmBankSlot> slots = {});

// FM song (.fpy / .fpy2): ten track addresses at 0, version word at 0x1C, extended word at
// 0x1E, title at 0x50, extra-track table at 0xD0 with presence and count bytes at 0xF0/0xF1.
// The header occupies 0x100 bytes; track streams are appended after it.
class FmSongBuilder {
  public:
    static constexpr uint32_t kHeaderSize = 0x100;
    static constexpr int kTrackCount = 10;

    FmSongBuilder();

    FmSongBuilder& version(uint16_t value);
    FmSongBuilder& extended(bool on = true);  // word 0xFFFF at 0x1E: ten tracks in play
    FmSongBuilder& title(std::string_view raw_bytes);
    // Appends the command bytes and points track `index` (0..9) at them; returns the position.
    uint32_t add_track(int index, std::span<const uint8_t> commands);
    uint32_t add_track(int index, std::initializer_list<uint8_t> commands) {
        return add_track(index, std::span<const uint8_t>(commands.begin(), commands.size()));
    }
    // Writes a raw stored word into the track table (0, kAbsentTrack, anything).
    FmSongBuilder& track_word(int index, uint16_t stored);
    // Appends an extra track (index 0..15) and writes its address; returns the position.
    uint32_t add_extra_track(int index, std::span<const uint8_t> commands);
    uint32_t add_extra_track(int index, std::initializer_list<uint8_t> commands) {
        return add_extra_track(index, std::span<const uint8_t>(commands.begin(), commands.size()));
    }
    FmSongBuilder& extra_word(int index, uint16_t stored);
    // Presence byte at 0xF0 (1 = present) and count byte at 0xF1.
    FmSongBuilder& extra_header(uint8_t presence, uint8_t count);

    ByteBlock& block() { return block_; }
    Bytes build() const { return block_.bytes(); }

  private:
    ByteBlock block_;
};

enum class MidiLayout {
    Standard,  // 16-bit addresses, 3-byte entries at 0 (and 0x100 for tracks 32..63)
    Wide,      // begins with EE EE EE; 24-bit addresses, 4-byte entries at 0x200
};

// MIDI song (.mpy / .mpw2 / .mpsmv). The header occupies 0x300 bytes in both layouts, so
// appended streams start at 0x300 or later (the lowest start an extra track may have).
class MidiSongBuilder {
  public:
    static constexpr uint32_t kHeaderSize = 0x300;

    explicit MidiSongBuilder(MidiLayout layout = MidiLayout::Standard);

    MidiSongBuilder& version(uint16_t value);            // word at 0x80
    MidiSongBuilder& two_ports(uint8_t value);           // byte at 0x82
    MidiSongBuilder& track_mode(uint8_t value);          // byte at 0x83: 1 selects 64 tracks
    MidiSongBuilder& title(std::string_view raw_bytes);  // at 0x160
    // Appends the command bytes and points track `index` (0..63) at them with the given
    // channel byte; returns the position.
    uint32_t add_track(int index, uint8_t channel, std::span<const uint8_t> commands);
    uint32_t add_track(int index, uint8_t channel, std::initializer_list<uint8_t> commands) {
        return add_track(index, channel,
                         std::span<const uint8_t>(commands.begin(), commands.size()));
    }
    // Writes a raw track entry: stored address (16 or 24 bits by layout) and channel byte.
    MidiSongBuilder& track_entry(int index, uint32_t stored, uint8_t channel);
    // Offset of track entry `index` in this layout.
    uint32_t track_entry_offset(int index) const;

    uint32_t add_extra_track(int index, std::span<const uint8_t> commands);
    uint32_t add_extra_track(int index, std::initializer_list<uint8_t> commands) {
        return add_extra_track(index, std::span<const uint8_t>(commands.begin(), commands.size()));
    }
    MidiSongBuilder& extra_word(int index, uint16_t stored);
    // Extra-track header with the "PP" signature: count at 0xF0, "PP" and a line feed.
    MidiSongBuilder& extra_header_signed(uint8_t count);
    // Extra-track header without the signature: presence byte at 0xF0, count at 0xF1.
    MidiSongBuilder& extra_header_plain(uint8_t presence, uint8_t count);
    // Adds a PCM bank trailer at the end of the built file.
    MidiSongBuilder& pcm_bank(std::span<const PcmBankSlot> slots = {});

    ByteBlock& block() { return block_; }
    Bytes build() const;

  private:
    MidiLayout layout_;
    ByteBlock block_;
    bool with_pcm_bank_ = false;
    Bytes pcm_bank_;
};

// Writes bytes to a file; false on failure.
bool write_file(const char* path, std::span<const uint8_t> bytes);

}  // namespace song_builder
