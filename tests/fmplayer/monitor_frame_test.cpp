// The monitor frame and ring header byte by byte, and the per-song file's base name.
#include "fmplayer/monitor_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fmplayer;

namespace {

// Builds the value from single bytes, lowest first, so the result depends on neither the host's
// byte order nor the alignment of p. The top byte is cast before its shift because p[3] promotes
// to int, where a byte of 0x80 or more shifted by 24 would not fit.
uint32_t u32_at(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low half comes first: bytes 88 77 66 55 44 33 22 11 give 0x55667788 and 0x11223344, joined
// as 0x1122334455667788.
uint64_t u64_at(const uint8_t* p) {
    return u32_at(p) | static_cast<uint64_t>(u32_at(p + 4)) << 32;
}

TEST(MonitorFrame, EveryFieldLiesAtItsOffsetAndTheRestIsZero) {
    uint8_t registers[512];
    // The odd factor 7 makes any 256 neighbouring registers differ, so a copy shifted by a few
    // bytes cannot match.
    for (int i = 0; i < 512; ++i) registers[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t dirty[64];
    for (int i = 0; i < 64; ++i) dirty[i] = static_cast<uint8_t>(0x80 | i);

    monitor::FrameContent c;
    // Each byte of this value differs, so a wrong byte order shows up in the comparison.
    c.write_count = 0x01020304;
    c.output_rate = 48000;
    c.position = 0x1122334455667788ull;
    c.registers = registers;
    c.dirty_bits = dirty;
    const uint8_t fm_keys[6] = {1, 0, 1, 0, 0, 1};
    std::memcpy(c.fm_keys, fm_keys, 6);
    // With only the middle key set, byte 543 must be 1 while its neighbours 542 and 544 stay zero.
    c.ssg_keys[1] = 1;
    c.rhythm_active = 0x21;
    c.extended = 1;
    c.extra_shown = 3;
    c.rhythm_keyed = 0x05;
    // The counts start at 10, 20 and 30 so that the three runs share no value and swapped arrays
    // would be noticed.
    for (int i = 0; i < 6; ++i) {
        c.rhythm_key_counts[i] = static_cast<uint8_t>(10 + i);
        c.fm_key_counts[i] = static_cast<uint8_t>(20 + i);
    }
    for (int i = 0; i < 3; ++i) c.ssg_note_counts[i] = static_cast<uint8_t>(30 + i);
    c.mode = 2;
    c.title = "Harbor";
    c.song_name = u"C:\\m\\\u66f2.fpy";
    for (int i = 0; i < 16; ++i) {
        c.extra_sounding[i] = 1;  // only the first 3 are shown
        c.extra_notes[i] = static_cast<uint8_t>(60 + i);
    }

    uint8_t f[monitor::kFrameSize];
    // Every byte starts as 0xEE, so a byte that fill_frame leaves unwritten fails against the
    // zeros in expected.
    std::memset(f, 0xEE, sizeof f);
    monitor::fill_frame(c, f);

    // The positions below are plain numbers, not the monitor::offset constants, so a field that
    // moves together with its constant still fails here.
    uint8_t expected[monitor::kFrameSize] = {};
    std::memcpy(expected, "OPNA", 4);
    expected[4] = 5;
    // 48000 is 0xBB80, stored as 80 BB 00 00 after the write count and before the eight bytes of
    // the position.
    const uint8_t head[16] = {0x04, 0x03, 0x02, 0x01, 0x80, 0xBB, 0,    0,
                              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(expected + 8, head, 16);
    std::memcpy(expected + 24, registers, 512);
    std::memcpy(expected + 536, fm_keys, 6);
    expected[543] = 1;
    expected[545] = 0x21;
    expected[546] = 1;
    expected[547] = 3;
    expected[548] = 0x05;
    for (int i = 0; i < 6; ++i) {
        expected[549 + i] = static_cast<uint8_t>(10 + i);
        expected[555 + i] = static_cast<uint8_t>(20 + i);
    }
    for (int i = 0; i < 3; ++i) expected[561 + i] = static_cast<uint8_t>(30 + i);
    expected[564] = 2;
    std::memcpy(expected + 565, "Harbor", 6);
    const std::u16string name = u"C:\\m\\\u66f2.fpy";
    // Each UTF-16 unit takes two bytes, low half first: 0x66F2 becomes F2 66.
    for (size_t i = 0; i < name.size(); ++i) {
        expected[629 + 2 * i] = static_cast<uint8_t>(name[i]);
        expected[629 + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    // The input fills all 16 places, but extra_shown is 3, so 1152 to 1164 and 1168 to 1180 must
    // stay zero.
    for (int i = 0; i < 3; ++i) {
        expected[1149 + i] = 1;
        expected[1165 + i] = static_cast<uint8_t>(60 + i);
    }
    std::memcpy(expected + 1181, dirty, 64);

    // The fatal assertion stops at the first differing byte and reports its offset, instead of
    // failing for every byte after a shift.
    for (size_t i = 0; i < monitor::kFrameSize; ++i) {
        ASSERT_EQ(f[i], expected[i]) << "frame byte " << i;
    }
    // Reading through the named offsets ties those constants to the literal positions checked
    // above.
    EXPECT_EQ(u32_at(f + monitor::offset::kOutputRate), 48000u);
    EXPECT_EQ(u64_at(f + monitor::offset::kPosition), 0x1122334455667788ull);
}

TEST(MonitorFrame, TextsKeepTheirTerminatingZeroAndStopAtAZero) {
    monitor::FrameContent c;
    const std::string long_title(80, 'T');
    c.title = long_title;
    const std::u16string long_name(300, u'n');
    c.song_name = long_name;
    c.extra_shown = 40;  // never more than the 16 places of the frame
    uint8_t f[monitor::kFrameSize];
    monitor::fill_frame(c, f);
    // Of the 80 characters 63 are kept, at 0 to 62, and the last of the 64 bytes is the
    // terminator.
    EXPECT_EQ(f[monitor::offset::kTitle + 62], 'T');
    EXPECT_EQ(f[monitor::offset::kTitle + 63], 0);
    // The name field has 260 units: the 300 given are cut to 259, and unit 259 is zero in both of
    // its bytes.
    EXPECT_EQ(f[monitor::offset::kSongName + 2 * 258], 'n');
    EXPECT_EQ(f[monitor::offset::kSongName + 2 * 259], 0);
    EXPECT_EQ(f[monitor::offset::kSongName + 2 * 259 + 1], 0);
    EXPECT_EQ(f[monitor::offset::kExtraShown], 16);

    // The explicit length of 5 keeps the embedded zero; from the pointer alone the string would
    // end after "ab".
    const std::u16string with_zero(u"ab\0cd", 5);
    c.song_name = with_zero;
    monitor::fill_frame(c, f);
    EXPECT_EQ(f[monitor::offset::kSongName + 2], 'b');
    EXPECT_EQ(f[monitor::offset::kSongName + 4], 0);
    // Unit 3 would be 'c' if copying went on past the zero, or the 'n' of the earlier name if the
    // reused buffer were not cleared.
    EXPECT_EQ(f[monitor::offset::kSongName + 6], 0);
}

TEST(MonitorFrame, RingHeader) {
    uint8_t h[monitor::kRingHeaderSize];
    // 300 is 0x012C, so the header holds 2C 01 at offset 8.
    monitor::fill_ring_header(300, h);
    const uint8_t expected[16] = {'O', 'P', 'N', 'R', 1, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(h, expected, 16));
    EXPECT_EQ(monitor::kRingFileSize, 318736u);
}

TEST(MonitorFrame, SongBaseNames) {
    // Either separator counts on every platform, even mixed in one path: the third name is cut
    // after its last backslash to "song.fpy2", then at its last dot to "song".
    const struct {
        std::u16string_view song_name;
        std::u16string_view base;
    } cases[] = {
        {u"/home/u/music/song.fpy", u"song"},
        {u"C:\\Music\\song.fpy", u"song"},
        {u"C:\\Music/mixed\\song.fpy2", u"song"},
        {u"song.fpy", u"song"},
        {u".fpy", u".fpy"},  // a leading dot stays
        {u"/music/.fpy", u".fpy"},
        {u"/music/a.b.fpy", u"a.b"},  // only the last extension goes
        {u"/music/noext", u"noext"},
        {u"/music/", u""},  // nothing to name a file after
        {u"", u""},
        {u"/music.d/song", u"song"},  // a dot in a folder is not an extension
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::song_base_name(c.song_name), c.base)
            << std::string(c.song_name.begin(), c.song_name.end());
    }
}

}  // namespace
