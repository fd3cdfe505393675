// The command interpreter over whole songs: start-up, timing, notes, loops, ports, ends.
#include <gtest/gtest.h>

#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::addr;
using midiconv_test::Bytes;
using midiconv_test::convert;
using song_builder::MidiSongBuilder;

// Counts events whose bytes equal the given ones in full, so a controller with another value does
// not count. A track the file lacks gives 0, so a missing port shows as a wrong count and not as a
// read past the end.
size_t count_events(const smf_test::File& f, size_t track, const Bytes& bytes) {
    size_t n = 0;
    if (track >= f.tracks.size()) return 0;
    for (const auto& e : f.tracks[track]) n += e.bytes == bytes;
    return n;
}

TEST(MidiInterpreter, SongWithoutActiveTracksIsTheTempoOnlyFile) {
    MidiSongBuilder b;
    b.title("ignored without tracks");
    // The entry points at 0x10F0, the address that also ends a track when a jump leads to it, so
    // the song has no track to run.
    b.track_entry(0, 0x10F0, 0);
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.smf.size(), 50u);
    EXPECT_EQ(c.file.tracks[0][0].bytes, (Bytes{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
}

TEST(MidiInterpreter, RefusesWhatIsNotAMidiSong) {
    const Bytes song = midiconv_test::song_with_commands_at_tick_1({});
    EXPECT_FALSE(convert(song, MidiMapFamily::Gs, 2, song::SongKind::Fpy).ok);

    song::SongImage image;
    ASSERT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), song::SongKind::Mpy));
    MidiConversionStorage storage;
    uint8_t out[64];
    // Starts at a value that the calls below do not write, so that a length left alone can be told
    // from one set to 0.
    uint32_t length = 7;
    EXPECT_FALSE(MidiSongConverter::convert(image, MidiMapFamily::Gs, 2, storage, out, 0, &length));
    EXPECT_EQ(length, 7u);  // untouched on invalid arguments
    EXPECT_FALSE(
        MidiSongConverter::convert(image, MidiMapFamily::Gs, 2, storage, nullptr, 64, &length));
    EXPECT_FALSE(
        MidiSongConverter::convert(image, MidiMapFamily::Gs, 2, storage, out, 64, &length));
    EXPECT_EQ(length, 0u);  // the file did not fit in 64 bytes
}

TEST(MidiInterpreter, TitleIsStoredWhole) {
    const std::string title(64, 'T');
    struct Case {
        std::string title;
        size_t title_events;
    };
    for (const Case& tc : {Case{"", 0}, Case{title, 1}}) {
        MidiSongBuilder b;
        b.title(tc.title);
        b.add_track(0, 0, {0x00});
        const auto c = convert(b.build());
        ASSERT_TRUE(c.file.ok);
        const auto titles = smf_test::with_prefix(c.file, 0, {0xFF, 0x03});
        ASSERT_EQ(titles.size(), tc.title_events);
        if (!titles.empty()) {
            Bytes expected(3 + title.size(), 'T');
            expected[0] = 0xFF;
            expected[1] = 0x03;
            expected[2] = 0x40;
            EXPECT_EQ(titles[0].bytes, expected);
        }
    }
}

// The reset message and the bank LSB each channel starts with, per family and variant.
TEST(MidiInterpreter, StartUpPerFamily) {
    // The byte before F7 is the checksum: 40 + 00 + 7F + 00 is BF hex, its low seven bits are 3F,
    // and 80 - 3F gives 41.
    const Bytes gs_reset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    struct Case {
        MidiMapFamily family;
        int variant;
        Bytes reset;
        int bank_lsb;  // -1: none
    };
    const Case cases[] = {
        {MidiMapFamily::Gs, 2, gs_reset, 1},
        {MidiMapFamily::Gs, 3, gs_reset, 3},
        {MidiMapFamily::Gs, 4, gs_reset, 4},
        {MidiMapFamily::Map55, 1, gs_reset, 2},
        {MidiMapFamily::Xg, 0, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, -1},
        {MidiMapFamily::Gm, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, -1},
    };
    for (const Case& tc : cases) {
        MidiSongBuilder b;
        b.add_track(0, 0, {0x00});
        const auto c = convert(b.build(), tc.family, tc.variant);
        ASSERT_TRUE(c.file.ok);
        std::vector<Bytes> expected = {tc.reset};
        for (uint8_t ch = 0; ch < 16; ++ch) {
            const uint8_t s = 0xB0 | ch;
            // Controllers 101 and 100 select the pitch bend range, so they must come before
            // controller 6 sets it to 24 semitones; in another order the 24 would go to whatever
            // parameter was selected before.
            for (Bytes e : {Bytes{s, 101, 0}, Bytes{s, 100, 0}, Bytes{s, 6, 24}, Bytes{s, 1, 0},
                            Bytes{s, 0, 0}}) {
                expected.push_back(e);
            }
            // The bank LSB directly follows the bank MSB of 0. With it a channel has 11 events and
            // the port 1 + 16 * 11 = 177; Xg and Gm leave it out and have 161.
            if (tc.bank_lsb >= 0) expected.push_back({s, 32, static_cast<uint8_t>(tc.bank_lsb)});
            // The bend is centred: its low seven bits come first, so 00 40 is 0x40 * 128 = 8192,
            // the middle of 0 to 16383.
            for (Bytes e : {Bytes{s, 7, 100}, Bytes{s, 10, 64}, Bytes{s, 11, 127}, Bytes{s, 64, 0},
                            Bytes{static_cast<uint8_t>(0xE0 | ch), 0x00, 0x40}}) {
                expected.push_back(e);
            }
        }
        const auto got = midiconv_test::port_events_at(c, 0);
        ASSERT_EQ(got.size(), expected.size()) << static_cast<int>(tc.family);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i;
    }
}

// The operand is 16 bits, low byte first. 0x32C8 is 13000 and gives 500000 microseconds a quarter
// note; 0xFFFF is 65535 and gives 0x267600, or 2520576. Both fit a factor of 500/13 with the
// fraction dropped. An operand of 0 gives 500000 too, not a tempo of zero.
TEST(MidiInterpreter, TempoCommand) {
    struct Case {
        uint8_t lo, hi;
        Bytes expected;
    };
    for (const Case& tc : {Case{0, 0, {0x07, 0xA1, 0x20}}, Case{0xFF, 0xFF, {0x26, 0x76, 0x00}},
                           Case{0xC8, 0x32, {0x07, 0xA1, 0x20}}}) {
        const auto c = convert(midiconv_test::song_with_commands_at_tick_1({0x09, tc.lo, tc.hi}));
        const auto tempos = smf_test::with_prefix(c.file, 0, {0xFF, 0x51, 0x03});
        ASSERT_EQ(tempos.size(), 2u);
        EXPECT_EQ(tempos[1].tick, 1u);
        EXPECT_EQ(Bytes(tempos[1].bytes.begin() + 3, tempos[1].bytes.end()), tc.expected);
    }
}

TEST(MidiInterpreter, NoteTimingAndRelease) {
    MidiSongBuilder b;
    // velocity 90, note 60 for 4 ticks, key off with a 2-tick wait, note 62 for 3 ticks, end.
    b.add_track(0, 3, {0x13, 90, 0, 0x01, 60, 4, 0x08, 0, 2, 0x01, 62, 3, 0x00});
    const auto c = convert(b.build());
    ASSERT_TRUE(c.file.ok);
    const auto ons = smf_test::with_prefix(c.file, 1, {0x93});
    const auto offs = smf_test::with_prefix(c.file, 1, {0x83});
    ASSERT_EQ(ons.size(), 2u);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(ons[0].tick, 0u);
    EXPECT_EQ(ons[0].bytes, (Bytes{0x93, 60, 90}));
    EXPECT_EQ(offs[0].tick, 4u);
    // Note 60 has run its 4 ticks when the key off comes, and the key off's own wait moves note 62
    // to 4 + 2 = 6. Three ticks later, at 9, the track ends.
    EXPECT_EQ(ons[1].tick, 6u);
    EXPECT_EQ(offs[1].tick, 9u);  // released by the end of the track
    EXPECT_EQ(offs[1].bytes, (Bytes{0x83, 62, 0}));
}

// Both tracks play on channel 0. Track 0 would hold note 60 until tick 10, but track 1 rests 2
// ticks and strikes it again. The note off has to go out before the new note on, as the other
// order would silence the note just struck.
TEST(MidiInterpreter, NoteHeldByAnotherTrackIsSwitchedOffFirst) {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x01, 60, 10, 0x00});
    b.add_track(1, 0, {0x03, 0, 2, 0x01, 60, 1, 0x00});
    const auto c = convert(b.build());
    const auto at2 = midiconv_test::port_events_at(c, 2);
    ASSERT_EQ(at2.size(), 2u);
    EXPECT_EQ(at2[0], (Bytes{0x80, 60, 0}));
    EXPECT_EQ(at2[1], (Bytes{0x90, 60, 100}));
}

// Note 0 goes out as a note on but gets no note off, neither after its 2 ticks nor at the end of
// the track.
TEST(MidiInterpreter, NoteZeroIsNeverHeld) {
    const auto c = convert(midiconv_test::song_with_commands_at_tick_1({0x01, 0, 2}));
    EXPECT_EQ(smf_test::with_prefix(c.file, 1, {0x92, 0}).size(), 1u);
    EXPECT_TRUE(smf_test::with_prefix(c.file, 1, {0x82}).empty());
}

// Count loops: begin with a count, body (modulation 1), loop end back to the body.
TEST(MidiInterpreter, CountLoops) {
    struct Case {
        uint8_t count;
        size_t passes;
    };
    // A count of 0 is not an empty loop: the body runs 4097 times, and the track then goes on to
    // modulation 2.
    for (const Case tc : {Case{1, 1}, Case{3, 3}, Case{0, 4097}}) {
        MidiSongBuilder b;
        const uint32_t start = MidiSongBuilder::kHeaderSize;
        // The loop begin takes three bytes, so the body starts at start + 3, the address that the
        // loop end carries low byte first.
        const uint16_t body = addr(start + 3);
        b.add_track(0, 0,
                    {0x17, tc.count, 0, 0x06, 1, 0, 0x18, static_cast<uint8_t>(body & 0xFF),
                     static_cast<uint8_t>(body >> 8), 0x06, 2, 0, 0x00});
        const auto c = convert(b.build());
        ASSERT_TRUE(c.file.ok);
        EXPECT_EQ(count_events(c.file, 1, {0xB0, 1, 1}), tc.passes) << int(tc.count);
        EXPECT_EQ(count_events(c.file, 1, {0xB0, 1, 2}), 1u);
    }
}

TEST(MidiInterpreter, JumpToEndTargetEndsLikeEndOfTrack) {
    // Three ways to stop: a jump to 0x10F0, the end command padded to three bytes, and the
    // conditional end with code 1. Modulation 9 stands behind them and would show up if the track
    // ran on.
    for (const Bytes& end : {Bytes{0x0A, 0xF0, 0x10}, Bytes{0x00, 0, 0}, Bytes{0x27, 1, 0}}) {
        Bytes stream = {0x14, 0, 0, 0x01, 60, 2};
        stream.insert(stream.end(), end.begin(), end.end());
        stream.insert(stream.end(), {0x06, 9, 0, 0x00});
        MidiSongBuilder b;
        b.add_track(0, 0, stream);
        const auto c = convert(b.build());
        const auto at2 = midiconv_test::port_events_at(c, 2);
        ASSERT_EQ(at2.size(), 2u) << smf_test::hex(end);
        EXPECT_EQ(at2[0], (Bytes{0x80, 60, 0}));
        EXPECT_EQ(at2[1], (Bytes{0xB0, 64, 0}));
        EXPECT_EQ(count_events(c.file, 1, {0xB0, 1, 9}), 0u);
    }
}

// Family and code decide together: code 0 ends the track under Gm and Map55 but not under Gs, and
// code 3 under Gm but not under Xg or Map55. Modulation 9 follows the command, so it goes out only
// when the track was not ended.
TEST(MidiInterpreter, ConditionalEnd) {
    struct Case {
        MidiMapFamily family;
        uint8_t code;
        bool ends;
    };
    const Case cases[] = {
        {MidiMapFamily::Gs, 1, true},     {MidiMapFamily::Gs, 0, false},
        {MidiMapFamily::Xg, 2, true},     {MidiMapFamily::Xg, 3, false},
        {MidiMapFamily::Gm, 3, true},     {MidiMapFamily::Gm, 0, true},
        {MidiMapFamily::Map55, 3, false}, {MidiMapFamily::Map55, 0, true},
    };
    for (const Case& tc : cases) {
        const auto c =
            convert(midiconv_test::song_with_commands_at_tick_1({0x27, tc.code, 0, 0x06, 9, 0}),
                    tc.family, 0);
        EXPECT_EQ(count_events(c.file, 1, {0xB2, 1, 9}), tc.ends ? 0u : 1u)
            << static_cast<int>(tc.family) << " code " << int(tc.code);
    }
}

// After 1 tick command 0x26 moves the track to the second port, where note 64 sounds. When the
// header asks for two ports, the second is set up at tick 0; otherwise its first use at tick 1
// does it. Another 0x26 follows the note, and the reset must still be there only once.
TEST(MidiInterpreter, SecondPort) {
    const Bytes gs_reset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    for (uint8_t two_ports : {0, 1}) {
        MidiSongBuilder b;
        b.two_ports(two_ports);
        b.add_track(0, 5, {0x03, 0, 1, 0x26, 0, 0, 0x01, 64, 1, 0x26, 0, 0, 0x00});
        const auto c = convert(b.build());
        ASSERT_TRUE(c.file.ok);
        ASSERT_EQ(c.file.tracks.size(), 3u);
        EXPECT_EQ(count_events(c.file, 2, gs_reset), 1u);
        const auto resets = smf_test::with_prefix(c.file, 2, gs_reset);
        EXPECT_EQ(resets[0].tick, two_ports ? 0u : 1u);
        EXPECT_EQ(smf_test::with_prefix(c.file, 2, {0x95, 64}).size(), 1u);
        EXPECT_TRUE(smf_test::with_prefix(c.file, 1, {0x95}).empty());
    }
}

TEST(MidiInterpreter, WideLayoutJumpsWithThreeByteAddresses) {
    MidiSongBuilder b(song_builder::MidiLayout::Wide);
    const uint32_t start = MidiSongBuilder::kHeaderSize;
    // The jump takes four bytes, the two modulation commands six and the two zeros fill up to 12,
    // where modulation 2 stands. That command and the end bring the stream to 16 bytes, which is
    // where track 1 begins.
    const uint32_t target = song_builder::stored_address(start + 12);
    // Forward jump over a modulation command, then modulation 2.
    b.add_track(
        0, 0,
        {0x0A, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8),
         static_cast<uint8_t>(target >> 16), 0x06, 1, 0, 0x06, 1, 0, 0, 0, 0x06, 2, 0, 0x00});
    // Track 1: a count loop of two passes whose loop end is four bytes long.
    const uint32_t start1 = start + 16;
    const uint32_t body = song_builder::stored_address(start1 + 3);
    b.add_track(
        1, 1,
        {0x17, 2, 0, 0x06, 3, 0, 0x18, static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8),
         static_cast<uint8_t>(body >> 16), 0x06, 4, 0, 0x00});
    const auto c = convert(b.build(), MidiMapFamily::Gs, 2, song::SongKind::Mpw2);
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(count_events(c.file, 1, {0xB0, 1, 1}), 0u);
    EXPECT_EQ(count_events(c.file, 1, {0xB0, 1, 2}), 1u);
    EXPECT_EQ(count_events(c.file, 1, {0xB1, 1, 3}), 2u);
    EXPECT_EQ(count_events(c.file, 1, {0xB1, 1, 4}), 1u);
}

TEST(MidiInterpreter, TrackLeavingTheDataEnds) {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x01, 60, 3});  // no end command: the data ends after the note
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    // The note is released at tick 3, after its full length, although no end command was there to
    // do it.
    const auto offs = smf_test::with_prefix(c.file, 1, {0x80, 60});
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].tick, 3u);
}

}  // namespace
