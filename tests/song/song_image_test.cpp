/*
 * Builds song files byte by byte in memory, loads them through SongImage::load and checks what the
 * image then reports. Apart from the last test, buffers start out filled with one value and the
 * test plants just the fields it is about, so the offsets used here spell out the file layout.
 * load_ok also checks that the load succeeded, while the size limits and the generated files call
 * load directly.
 */
#include "song/song_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace song;

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites in place, low byte first. The buffer must already reach at + 1, since operator[]
// neither grows nor checks it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put24(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    b[at + 2] = (v >> 16) & 0xFF;
}
void append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// gtest's ASSERT macros need a function returning void, so a failed load is reported by
// EXPECT_TRUE and the image is returned all the same.
SongImage load_ok(const Bytes& b, SongKind kind) {
    SongImage image;
    EXPECT_TRUE(image.load(b.data(), static_cast<uint32_t>(b.size()), kind));
    return image;
}

Bytes wide_song(size_t size = 1024) {
    Bytes b(size, 0);
    b[0] = b[1] = b[2] = 0xEE;
    return b;
}

TEST(SongImage, SizeLimits) {
    SongImage image;
    const Bytes good(200, 0);
    ASSERT_TRUE(image.load(good.data(), 200, SongKind::Mpy));

    // Too short or absent: refused before anything changes.
    const Bytes tiny(31, 0);
    EXPECT_FALSE(image.load(tiny.data(), 31, SongKind::Mpy));
    EXPECT_FALSE(image.load(nullptr, 200, SongKind::Mpy));
    // The buffer holds only 200 bytes, so load has to refuse by the stated size before it reads
    // the content.
    EXPECT_FALSE(image.load(good.data(), SongImage::kMaxFileSize + 1, SongKind::Mpy));
    EXPECT_EQ(image.size, 200u);

    // Too short for its layout: refused and the image is left empty.
    const Bytes short_midi(131, 0);
    // One byte short of the track mode at offset 131. The image still holds the 200-byte song
    // here, so the empty state below shows that this refusal clears it.
    EXPECT_FALSE(image.load(short_midi.data(), 131, SongKind::Mpy));
    EXPECT_EQ(image.size, 0u);
    EXPECT_TRUE(image.data.empty());
    EXPECT_EQ(image.u8_at(0), 0);

    const Bytes short_wide = wide_song(767);
    EXPECT_FALSE(image.load(short_wide.data(), 767, SongKind::Mpw2));
    EXPECT_EQ(image.size, 0u);

    const Bytes short_fm(32, 0);  // FM songs need only 32 bytes
    EXPECT_TRUE(image.load(short_fm.data(), 32, SongKind::Fpy));
}

TEST(SongImage, KindAndLayout) {
    struct Case {
        SongKind given;
        bool wide;
        uint32_t fm_version;
        SongKind kind;
        int layout;
    };
    // The 0xEE mark alone decides the layout: Mpw2 without it gets layout 1. Content changes the
    // kind in one direction: a marked Mpy becomes Mpw2 and an Fpy of version 2 becomes Fpy2, but
    // Fpy2 keeps its kind at version 1.
    const Case cases[] = {
        {SongKind::Mpy, true, 0, SongKind::Mpw2, 2},
        {SongKind::Mpsmv, true, 0, SongKind::Mpsmv, 2},
        {SongKind::Mpw2, false, 0, SongKind::Mpw2, 1},
        {SongKind::None, false, 0, SongKind::Mpy, 1},
        {SongKind::Fpy, false, 2, SongKind::Fpy2, 1},
        {SongKind::Fpy, false, 1, SongKind::Fpy, 1},
        {SongKind::Fpy2, false, 1, SongKind::Fpy2, 1},
    };
    for (const Case& c : cases) {
        Bytes b = c.wide ? wide_song() : Bytes(1024, 0);
        // Offset 28 holds the version in FM songs only; in a plain MIDI song it falls inside the
        // three-byte track entry 9.
        if (is_fm_kind(c.given)) put16(b, 28, c.fm_version);
        const SongImage image = load_ok(b, c.given);
        EXPECT_EQ(image.kind, c.kind) << static_cast<int>(c.given);
        EXPECT_EQ(image.layout, c.layout) << static_cast<int>(c.given);
    }
}

TEST(SongImage, MidiTrackTable) {
    Bytes b(2048, 0);
    // Entries are a 16-bit start and a channel byte. 0x0000, 0x00F0 and 0x10F0 all read as empty
    // here, although an FM table accepts 0x00F0 as a start.
    put16(b, 0, 0x0000);
    put16(b, 3, 0x00F0);
    put16(b, 6, 0x10F0);
    put16(b, 9, 0x1234);
    b[11] = 0xA9;  // high bits of the channel byte are ignored
    put16(b, 12, 0x0400);
    put16(b, 128, 0x1234);
    b[130] = 1;
    b[131] = 1;                      // 64 tracks
    // 3 * 40 + 160 is 280; without the 160 the entry would sit at 120, just before the fields at
    // 128 to 131.
    put16(b, 3 * 40 + 160, 0x1500);  // entry 40 of the second table
    b[3 * 40 + 162] = 3;

    const SongImage image = load_ok(b, SongKind::Mpy);
    EXPECT_EQ(image.track_count, 64);
    EXPECT_EQ(image.version, 0x1234);
    EXPECT_EQ(image.two_ports, 1);
    EXPECT_EQ(image.track_mode, 1);
    const int empty[] = {1, 1, 1, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(image.tracks[i].empty, empty[i]) << i;
    EXPECT_EQ(image.tracks[3].start, 0x234);
    EXPECT_EQ(image.tracks[3].channel, 9);
    EXPECT_EQ(image.tracks[4].start, 0x400);
    EXPECT_EQ(image.tracks[40].start, 0x500);
    EXPECT_EQ(image.tracks[40].channel, 3);

    b[131] = 0;
    EXPECT_EQ(load_ok(b, SongKind::Mpy).track_count, 32);
}

TEST(SongImage, WideTrackTable) {
    Bytes b = wide_song(4096);
    // Wide entries hold a 24-bit start and a channel byte. 0x012345 less 0x1000 is 0x11345, past
    // the end of this 4096-byte file, and is stored all the same. Of 0x1F the low four bits
    // remain: 15.
    put24(b, 0x200, 0x012345);
    b[0x203] = 0x1F;
    const SongImage image = load_ok(b, SongKind::Mpw2);
    EXPECT_EQ(image.tracks[0].start, 0x012345 - 0x1000);
    EXPECT_EQ(image.tracks[0].channel, 15);
    EXPECT_EQ(image.tracks[1].empty, 1);
}

TEST(SongImage, FmTrackTable) {
    // FM entries are bare 16-bit starts, so the channel stays -1. In this file of 0x200 bytes,
    // 0x11FF means 0x1FF and is valid, while 0x1200 means 0x200 and is not.
    Bytes b(0x200, 0);
    put16(b, 0, 0x00F0);   // valid: the file is longer than 0xF0
    put16(b, 2, 0x11FF);   // 0x1FF is the last byte
    put16(b, 4, 0x1200);   // at the end: empty
    put16(b, 6, 0x10F0);   // end mark
    put16(b, 30, 0xFFFF);  // extended
    const SongImage image = load_ok(b, SongKind::Fpy);
    EXPECT_EQ(image.track_count, 10);
    EXPECT_EQ(image.fm_extended, 1);
    const int empty[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(image.tracks[i].empty, empty[i]) << i;
        EXPECT_EQ(image.tracks[i].channel, -1);
    }
    EXPECT_EQ(image.tracks[0].start, 0xF0);
    EXPECT_EQ(image.tracks[1].start, 0x1FF);
    EXPECT_EQ(image.tracks[10].start, 0);  // entries past the table stay zero
}

TEST(SongImage, Title) {
    struct Case {
        SongKind kind;
        uint32_t offset;
        size_t file_size;
        size_t title_bytes;  // bytes written without a zero
        size_t expected;
    };
    const Case cases[] = {
        {SongKind::Mpy, 0x160, 1024, 80, 64},  // no zero byte: exactly 64
        {SongKind::Mpy, 0x160, 0x160 + 10, 10, 10},
        {SongKind::Mpy, 0x160, 0x160, 0, 0},  // ends before the title
        {SongKind::Fpy, 0x50, 1024, 5, 5},
    };
    for (const Case& c : cases) {
        Bytes b(c.file_size, 0);
        for (size_t i = 0; i < c.title_bytes; ++i) b[c.offset + i] = 'A' + (i % 26);
        const SongImage image = load_ok(b, c.kind);
        EXPECT_EQ(image.title_text().size(), c.expected);
        // The field has one byte beyond its capacity, which stays zero even when all 64 title
        // bytes are used.
        EXPECT_EQ(image.title[SongImage::kTitleCapacity], 0);
    }
}

// Appends a trailer; slot 31 gets the given block lengths, the rest are empty.
void append_trailer(Bytes& b, uint32_t last_first = 0, uint32_t last_second = 0) {
    // The trailer takes 8 + 32 * (536 + 4 + 4) = 17416 bytes. Only block lengths are written; the
    // caller appends the block bytes, or leaves them out to get a trailer that does not fit the
    // file.
    b.insert(b.end(), {'M', 'P', 'W', '3'});
    append32(b, 1);
    for (int slot = 0; slot < 32; ++slot) {
        b.insert(b.end(), 536, 0);
        append32(b, slot == 31 ? last_first : 0);
        append32(b, slot == 31 ? last_second : 0);
    }
}

TEST(SongImage, PcmBankTrailer) {
    const Bytes song(1024, 0x11);

    // 1024 + 17416 + 3 + 2 bytes end exactly at 18445, the file size. That exact fit makes the
    // trailer count, and the song then ends where the trailer starts.
    Bytes good = song;
    append_trailer(good, 3, 2);
    good.insert(good.end(), 5, 0x22);
    const SongImage with_bank = load_ok(good, SongKind::Mpy);
    EXPECT_EQ(with_bank.pcm_bank_present, 1);
    EXPECT_EQ(with_bank.kind, SongKind::Mpsmv);
    EXPECT_EQ(with_bank.size, 1024u);
    EXPECT_EQ(with_bank.file_size, good.size());
    EXPECT_EQ(with_bank.u8_at(1024), 0);  // hidden from the accessors

    Bytes short_by_one = song;
    append_trailer(short_by_one, 3, 2);
    short_by_one.insert(short_by_one.end(), 6, 0x22);  // one byte too many
    const SongImage ignored = load_ok(short_by_one, SongKind::Mpy);
    EXPECT_EQ(ignored.pcm_bank_present, 0);
    EXPECT_EQ(ignored.kind, SongKind::Mpy);
    EXPECT_EQ(ignored.size, short_by_one.size());

    Bytes overrun = song;
    append_trailer(overrun, 100, 0);  // the block runs past the end
    EXPECT_EQ(load_ok(overrun, SongKind::Mpy).pcm_bank_present, 0);

    // A second valid trailer inside the last slot of the first: the later one wins.
    Bytes inner;
    append_trailer(inner);
    Bytes nested = song;
    // The outer trailer claims 17416 bytes, exactly the inner one, and the inner claims none, so
    // both fit the file. Taking the later one puts the song's end at 1024 + 17416 = 18440.
    append_trailer(nested, static_cast<uint32_t>(inner.size()), 0);
    const size_t inner_at = nested.size();
    nested.insert(nested.end(), inner.begin(), inner.end());
    EXPECT_EQ(load_ok(nested, SongKind::Mpy).size, inner_at);

    // FM songs never look for a trailer.
    EXPECT_EQ(load_ok(good, SongKind::Fpy).pcm_bank_present, 0);
}

TEST(SongImage, MidiExtraTracks) {
    struct Case {
        const char* what;
        uint8_t b0, f1, f2, f3;
        uint32_t word0, word2;
        int present, count, number;
    };
    // The number is the position of the last valid entry, counted from 1: the word at 0xD4 is the
    // third entry and gives 3. A stated count of 1 is raised to that 3, while a stated 6 stands
    // above a number of 1. A valid word alone is not enough, as the first row shows.
    const Case cases[] = {
        {"no signature, b0 = 0", 0, 5, 0, 0, 0x1400, 0, 0, 0, 0},
        {"signature, count in b0", 4, 'P', 'P', 0x0A, 0x1400, 0, 1, 4, 1},
        {"signature ending in zero", 20, 'P', 'P', 0, 0x1400, 0x1500, 1, 3, 3},
        {"no signature, count at F1", 1, 6, 0, 0, 0x1400, 0, 1, 6, 1},
        {"count below the highest track", 1, 1, 0, 0, 0x1400, 0x1500, 1, 3, 3},
        {"start below 0x300 is invalid", 1, 1, 0, 0, 0x12FF, 0, 0, 0, 0},
        {"end mark", 1, 1, 0, 0, 0x10F0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes b(2048, 0);
        b[0xF0] = c.b0;
        b[0xF1] = c.f1;
        b[0xF2] = c.f2;
        b[0xF3] = c.f3;
        put16(b, 0xD0, c.word0);
        put16(b, 0xD4, c.word2);
        const SongImage image = load_ok(b, SongKind::Mpy);
        EXPECT_EQ(image.extra_present, c.present) << c.what;
        EXPECT_EQ(image.extra_count, c.count) << c.what;
        EXPECT_EQ(image.extra_track_number(), c.number) << c.what;
        EXPECT_EQ(image.has_extra_tracks(), c.present == 1) << c.what;
        EXPECT_EQ(image.extra_tracks[0].channel, 0) << c.what;
    }
}

TEST(SongImage, ExtraTrackValidity) {
    Bytes b(2048, 0);
    b[0xF0] = 1;
    b[0x400] = 0x1A;  // largest allowed first command
    b[0x500] = 0x1B;
    put16(b, 0xD0, 0x1400);
    put16(b, 0xD2, 0x1500);
    put16(b, 0xD4, 0x17FF);  // fewer than three bytes left
    const SongImage image = load_ok(b, SongKind::Fpy);
    EXPECT_EQ(image.extra_tracks[0].empty, 0);
    EXPECT_EQ(image.extra_tracks[1].empty, 1);
    EXPECT_EQ(image.extra_tracks[2].empty, 1);
    // The byte at 0xF1 is 0 here, so the count comes from the one valid entry.
    EXPECT_EQ(image.extra_count, 1);

    // FM songs: b0 = 1 takes the count at 0xF1; low starts are fine.
    Bytes fm(2048, 0);
    fm[0xF0] = 1;
    fm[0xF1] = 7;
    put16(fm, 0xD0, 0x1100);
    const SongImage fm_image = load_ok(fm, SongKind::Fpy);
    EXPECT_EQ(fm_image.extra_count, 7);
    EXPECT_EQ(fm_image.extra_track_number(), 1);
}

TEST(SongImage, AccessorsAtTheEnd) {
    Bytes b(40, 0);
    b[39] = 0xAB;
    b[38] = 0xCD;
    const SongImage image = load_ok(b, SongKind::Fpy);
    // Bytes past the end read as zero, so a value cut off by the end keeps its low part.
    EXPECT_EQ(image.u16_at(39), 0xABu);
    EXPECT_EQ(image.u16_at(38), 0xABCDu);
    EXPECT_EQ(image.u24_at(38), 0xABCDu);
    EXPECT_EQ(image.u8_at(40), 0);
    EXPECT_EQ(image.u16_at(0xFFFFFFFFu), 0u);
    EXPECT_EQ(image.u24_at(0xFFFFFFFEu), 0u);
    EXPECT_TRUE(image.has_range(40, 0));
    EXPECT_FALSE(image.has_range(40, 1));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would seem to lie within the 40 bytes.
    EXPECT_FALSE(image.has_range(0xFFFFFFFFu, 2));
}

TEST(SongImage, ArbitraryBytesNeverFail) {
    // Any content of any kind either loads or is refused; the accessors stay in bounds.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        seed = seed * 1103515245 + 12345;
        Bytes b(32 + seed % 3000);
        for (auto& x : b) {
            seed = seed * 1103515245 + 12345;
            // The low bits of such a generator repeat after short cycles, bit 0 merely
            // alternating, so a higher byte is taken.
            x = static_cast<uint8_t>(seed >> 16);
        }
        // No block bytes follow, so the trailer fits the file only when both lengths come out as
        // 0.
        if (round % 3 == 0) append_trailer(b, seed % 7, seed % 5);
        const SongKind kind = static_cast<SongKind>(round % 6);
        SongImage image;
        if (image.load(b.data(), static_cast<uint32_t>(b.size()), kind)) {
            EXPECT_LE(image.size, image.file_size);
            EXPECT_LE(image.extra_count, 16);
            EXPECT_LT(std::strlen(image.title), 65u);
        }
    }
}

}  // namespace
