/*
 * Builds Standard MIDI Files in memory, loads them into a SmfSequencer and checks what comes out.
 * Broken files are rows of a table, and each must fail with its own error text and leave the
 * sequencer empty. Good files are checked in two ways: through events(), for times, tracks and
 * packed messages, and through delivered(), which plays the whole song into a RecordingOutput and
 * returns its log. The expected times follow from the division and tempo, by default 120 quarter
 * notes a minute. Playing moves the cursor, so a sequencer gives its complete log only when it
 * starts from the beginning.
 */
#include <gtest/gtest.h>

#include <string>

#include "sequencer/smf_sequencer.h"
#include "tests/sequencer/smf_bytes.h"

using namespace sequencer;

using namespace smf_test;

namespace {

// One row of the table: name becomes the suffix of the test's name, bytes is the whole file, and
// error is the exact text that last_error() must return.
struct BadFile {
    const char* name;
    Bytes bytes;
    const char* error;
};

// Joins chunks without touching their lengths or the header's track count, so a row can contradict
// itself on purpose.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) append(out, part);
    return out;
}

// Rows stop the loader at successive stages: file header, chunk header, delta time, event, then
// the padding after End of Track. In event_overruns_track the first event uses up the 4 declared
// bytes, so the next one crosses the track's end although more bytes follow. FF FF FF 7F is
// 268435455, the largest four-byte quantity; with almost nothing behind it, the load must report
// the cut. Quantities of five bytes are refused even where the value would fit in 32 bits, as with
// 8F FF FF FF 7F, which is 0xFFFFFFFF.
const BadFile kBadFiles[] = {
    {"not_mthd", concat({{'R', 'I', 'F', 'F'}, header(1, 0, 48)}), "unsupported format"},
    {"empty_file", {}, "unsupported format"},
    {"header_length_5", {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 1, 0, 0, 0, 48}, "invalid file header"},
    {"header_extra_bytes_cut_short",
     {'M', 'T', 'h', 'd', 0, 0, 0, 9, 0, 1, 0, 0, 0, 48, 0},
     "invalid file header"},
    {"unknown_chunk_cut_short", concat({header(1, 1, 48), {'X', 'F', 'I', 'H', 0, 0, 0, 9, 1}}),
     "invalid track header"},
    {"format_high_byte", header(0x0100, 0, 48), "invalid file header"},
    {"header_cut_short", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0}, "invalid file header"},
    {"division_zero", header(1, 0, 0), "invalid file header"},
    {"smpte_zero_ticks_per_frame", header(1, 0, 0xE700), "invalid file header"},
    {"format_2", header(2, 0, 48), "unsupported format type"},
    {"track_id", concat({header(1, 1, 48), {'M', 'T', 'r', 'x', 0, 0, 0, 4}, kEndOfTrack}),
     "invalid track header"},
    {"missing_track", header(1, 1, 48), "invalid track header"},
    {"no_end_of_track", file(48, {{0x00, 0x90, 0x3C, 0x40}}), "unexpected EOF (track_length)"},
    {"event_overruns_track",
     concat({header(1, 1, 48), track_declaring(4, {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F})}),
     "unexpected EOF (track_length)"},
    {"cut_in_delta", concat({header(1, 1, 48), track_declaring(10, {0x80, 0x80})}),
     "unexpected EOF (deltatime)"},
    {"cut_in_sysex_length", concat({header(1, 1, 48), track_declaring(10, {0x00, 0xF0, 0x81})}),
     "unexpected EOF (sysex length)"},
    {"sysex_length_0", file(48, {body({0x00, 0xF0, 0x00})}), "missing sysex terminator"},
    {"sysex_without_f7", file(48, {body({0x00, 0xF0, 0x02, 0x41, 0x42})}),
     "missing sysex terminator"},
    {"sysex_declares_256_mib",
     concat({header(1, 1, 48), track_declaring(20, {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1})}),
     "missing sysex terminator"},
    {"cut_in_meta_length", concat({header(1, 1, 48), track_declaring(10, {0x00, 0xFF, 0x01})}),
     "unexpected EOF (metaevent)"},
    {"meta_declares_256_mib",
     concat({header(1, 1, 48), track_declaring(20, {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F})}),
     "unexpected EOF (metaevent)"},
    {"delta_of_five_bytes", file(48, {body({0x81, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x01})}),
     "invalid variable-length quantity"},
    {"sysex_length_of_five_bytes",
     file(48, {body({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7})}),
     "invalid variable-length quantity"},
    {"meta_length_of_five_bytes",
     file(48, {body({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01})}),
     "invalid variable-length quantity"},
    {"smpte_offset_length_4", file(48, {body({0x00, 0xFF, 0x54, 0x04, 1, 2, 3, 4})}),
     "invalid SMTPE offset metaevent length"},
    {"running_status_first", file(48, {body({0x00, 0x3C, 0x40})}), "invalid midi message"},
    {"system_common_status", file(48, {body({0x00, 0xF2, 0x00, 0x00})}), "invalid midi message"},
    {"realtime_status", file(48, {body({0x00, 0xF8, 0x00, 0x00})}), "invalid midi message"},
    {"padding_cut_short", concat({header(1, 1, 48), track_declaring(8, kEndOfTrack), {0, 0}}),
     "unexpected EOF (tailer padding)"},
    {"track_declares_4_gib", concat({header(1, 1, 48), track_declaring(0xFFFFFFFF, kEndOfTrack)}),
     "unexpected EOF (tailer padding)"},
};

// The empty fixture exists to carry the row; GetParam() returns it inside the test.
class BadFileTest : public testing::TestWithParam<BadFile> {};

// A good file goes in first, so the checks after the failed load show that the earlier song was
// cleared and not just that a new sequencer is empty.
TEST_P(BadFileTest, FailsWithItsTextAndLeavesTheSequencerEmpty) {
    SmfSequencer seq;
    const Bytes good = file(48, {body({0x00, 0xFF, 0x01, 0x01, 'x'})});
    ASSERT_TRUE(seq.load(good.data(), good.size()));
    ASSERT_FALSE(seq.events().empty());

    const Bytes& bytes = GetParam().bytes;
    EXPECT_FALSE(seq.load(bytes.data(), bytes.size()));
    // EXPECT_STREQ compares the characters; comparing the two pointers would say nothing about the
    // text.
    EXPECT_STREQ(seq.last_error(), GetParam().error);
    EXPECT_TRUE(seq.events().empty());
    EXPECT_EQ(seq.blob_count(), 0u);
    EXPECT_EQ(seq.cursor(), 0u);
    EXPECT_TRUE(seq.at_end());
}

// The row's name replaces the default index in the test name. GoogleTest accepts only letters,
// digits and underscores there and needs the names to be unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Loader, BadFileTest, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                             return std::string(info.param.name);
                         });

// Plays from the current cursor to 1e30 s, far past the events in these songs, and so leaves the
// cursor at the end. A second call on the same sequencer would return an empty log.
std::vector<std::string> delivered(SmfSequencer& seq) {
    RecordingOutput out;
    seq.play_until(1e30, out);
    return out.log;
}

// Zero tracks is a valid song, not an error: the length is 0 and the port count is still 1.
TEST(SmfLoader, ZeroTracksLoadAsAnEmptySong) {
    SmfSequencer seq;
    const Bytes bytes = header(1, 0, 48);
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    EXPECT_STREQ(seq.last_error(), "");
    EXPECT_TRUE(seq.events().empty());
    EXPECT_EQ(seq.length(), 0.0);
    EXPECT_EQ(seq.port_count(), 1);
}

// A header longer than six bytes and chunks of unknown kinds are passed over, wherever they
// stand; only track chunks count as tracks.
TEST(SmfLoader, SkipsLongerHeadersAndUnknownChunks) {
    const Bytes first = body({0x00, 0xC0, 0x05, 0x10, 0x90, 0x3C, 0x40});
    const Bytes second = body({0x08, 0xB1, 0x07, 0x64});
    // The payload spells the start of a track id, so the loader has to step over the chunk by its
    // declared length and not by looking for the next "MTrk".
    const Bytes alien{'X', 'F', 'I', 'H', 0, 0, 0, 3, 'M', 'T', 'r'};
    const Bytes empty_alien{'A', 'B', 'C', 'D', 0, 0, 0, 0};
    Bytes long_header = header(1, 2, 48);
    // Byte 7 is the low byte of the big-endian header length. Raising it from 6 to 9 matches the
    // three bytes appended next.
    long_header[7] = 9;
    append(long_header, {0xAA, 0xBB, 0xCC});

    SmfSequencer plain;
    const Bytes reference = file(48, {first, second});
    ASSERT_TRUE(plain.load(reference.data(), reference.size()));
    // The log of the same two tracks without extras is the yardstick, so each case has to give
    // identical events in identical order.
    const std::vector<std::string> expected = delivered(plain);

    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"header of 9 bytes", concat({long_header, track(first), track(second)})},
        {"chunk before the tracks", concat({header(1, 2, 48), alien, track(first), track(second)})},
        {"chunks between and after",
         concat({header(1, 2, 48), track(first), empty_alien, alien, track(second), alien})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmfSequencer seq;
        ASSERT_TRUE(seq.load(c.bytes.data(), c.bytes.size())) << seq.last_error();
        EXPECT_EQ(delivered(seq), expected);
    }
}

// Seventeen deltas of the largest size take the tick count past 2^32: times keep rising.
TEST(SmfLoader, TicksKeepCountingPast32Bits) {
    Bytes events;
    // Each delta is 268435455 ticks. Sixteen of them reach 4294967280, just 16 short of 2^32, and
    // the seventeenth passes it; a 32-bit counter would wrap there and the last time would fall
    // back.
    for (int i = 0; i < 17; ++i) append(events, {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 0x07, 0x64});
    SmfSequencer seq;
    append(events, kEndOfTrack);
    const Bytes bytes = file(48, {events});
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    // Seventeen controllers and the End of Track.
    ASSERT_EQ(seq.events().size(), 18u);
    // At 120 BPM a quarter note lasts 0.5 s and is split into 48 ticks.
    const double seconds_per_tick = 0.5 / 48;
    for (size_t i = 0; i < 17; ++i) {
        EXPECT_DOUBLE_EQ(seq.events()[i].time, (i + 1) * 268435455.0 * seconds_per_tick) << i;
    }
}

TEST(SmfLoader, ReadsThroughTheCallback) {
    const Bytes bytes = file(48, {body({0x00, 0x90, 0x3C, 0x40})});
    // The reader starts at position 0 and moves forward as the loader pulls bytes; ending at
    // bytes.size() shows that the file was read to its last byte.
    SmfMemoryReader reader{bytes.data(), bytes.size(), 0};
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(&reader, &SmfMemoryReader::read));
    EXPECT_EQ(reader.position, bytes.size());
    EXPECT_EQ(delivered(seq), (std::vector<std::string>{"p0 903C40", "meta 2F "}));

    // A null callback makes the load fail, and like other failed loads it discards the song loaded
    // before.
    EXPECT_FALSE(seq.load(&reader, nullptr));
    EXPECT_TRUE(seq.events().empty());
}

TEST(SmfLoader, PacksMessagesBlobsAndPorts) {
    const Bytes bytes =
        file(96, {body({
                     0x00, 0xC1, 0x05,                    // program change: one data byte
                     0x00, 0xFF, 0x21, 0x01, 0x02,        // port 2 from here on
                     0x00, 0x91, 0x3C, 0x00,              // note-on with velocity 0 stays a note-on
                     0x00, 0xFF, 0x01, 0x02, 'h',  'i',   // meta between: running status survives
                     0x00, 0x3E, 0x40,                    // running status 0x91
                     0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7,  // sysex
                     0x00, 0xF7, 0x02, 0x90, 0x40,        // escaped bytes: not an event
                     0x00, 0xE1, 0x00, 0x40,              // pitch bend
                 })});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    // The log has eight lines for nine written items and the End of Track together with the escape
    // left out: the F7 item is consumed but adds neither an event nor a blob. Channel messages
    // print three bytes, so the program change shows a zero as its third.
    EXPECT_EQ(delivered(seq), (std::vector<std::string>{
                                  "p0 C10500", "meta 21 02", "p2 913C00", "meta 01 6869",
                                  "p2 913E40", "p2 sysex F04142F7", "p2 E10040", "meta 2F "}));
    // The count is the highest port plus one: port 2 gives 3, although port 1 is not used.
    EXPECT_EQ(seq.port_count(), 3);
    // Blobs are numbered in file order: port meta 0, text meta 1, sysex 2, End of Track 3.
    ASSERT_EQ(seq.blob_count(), 4u);
    // The status sits in the low byte and the first data byte above it, so C1 05 becomes 0x05C1.
    EXPECT_EQ(seq.events()[0].message, 0x05C1u);
    // The shift binds tighter than the OR, so this is status 0xFF with blob index 0. The sysex
    // below has index 2 in the same place.
    EXPECT_EQ(seq.events()[1].message, 0xFFu | 0u << 8);
    EXPECT_EQ(seq.events()[5].message, 0xF0u | 2u << 8);
}

TEST(SmfLoader, SkipsPaddingAfterEndOfTrack) {
    Bytes bytes = header(1, 2, 48);
    // The chunk declares 11 bytes but End of Track finishes after 8. The three left over must be
    // skipped, or the next chunk header would be read from the wrong place.
    append(bytes, track({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00, 0xAA, 0xBB, 0xCC}));
    append(bytes, track(body({0x00, 0x91, 0x3D, 0x40})));
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    EXPECT_EQ(delivered(seq),
              (std::vector<std::string>{"p0 903C40", "meta 2F ", "p0 913D40", "meta 2F "}));
}

TEST(SmfLoader, EqualTimesKeepTrackOrderThenFileOrder) {
    // Apart from one note at tick 0 in the second track, everything falls on tick 16, so the order
    // there rests on the tie rule alone.
    const Bytes bytes = file(48, {body({0x10, 0x90, 0x01, 0x01, 0x00, 0x90, 0x02, 0x01}),
                                  body({0x00, 0x91, 0x00, 0x01, 0x10, 0x91, 0x03, 0x01}),
                                  body({0x10, 0x92, 0x04, 0x01})});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    std::vector<std::string> notes;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const std::string& line : delivered(seq))
        if (line.rfind("meta", 0) != 0) notes.push_back(line);
    EXPECT_EQ(notes, (std::vector<std::string>{"p0 910001", "p0 900101", "p0 900201", "p0 910301",
                                               "p0 920401"}));
    std::vector<uint32_t> tracks;
    for (const SmfEvent& event : seq.events()) tracks.push_back(event.track);
    // The End of Track events take part in the ordering too: at tick 16 the first track has three
    // events, the other two have two each.
    EXPECT_EQ(tracks, (std::vector<uint32_t>{1, 0, 0, 0, 1, 1, 2, 2}));
}

// Enough equal times that an unstable sort would visibly reorder them.
TEST(SmfLoader, ManyEqualTimesKeepTheirOrder) {
    Bytes tracks[3];
    for (uint8_t t = 0; t < 3; ++t) {
        for (uint8_t i = 0; i < 60; ++i) {
            // The delta is 1 on every third note and 0 otherwise, so a track has 20 distinct ticks
            // with three notes on each, and the three tracks put nine notes on a tick. The key is
            // i, which rises through the track and records file order.
            append(tracks[t], {static_cast<uint8_t>(i % 3 == 0 ? 1 : 0),
                               static_cast<uint8_t>(0x90 | t), i, 0x01});
        }
    }
    Bytes many = header(1, 3, 48);
    for (const Bytes& events : tracks) {
        Bytes with_end = events;
        append(with_end, kEndOfTrack);
        append(many, track(with_end));
    }
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(many.data(), many.size()));
    const auto events = seq.events();
    for (size_t i = 1; i < events.size(); ++i) {
        const SmfEvent& a = events[i - 1];
        const SmfEvent& b = events[i];
        ASSERT_LE(a.time, b.time);
        // Meta events are left out because their upper bits hold a blob index, not a key that
        // could be compared with i.
        if (a.time == b.time && a.track == b.track && (a.message & 0xFF) != 0xFF &&
            (b.message & 0xFF) != 0xFF) {
            ASSERT_LT((a.message >> 8) & 0xFF, (b.message >> 8) & 0xFF)
                << "file order within a track, at " << i;
        }
        if (a.time == b.time) {
            ASSERT_LE(a.track, b.track) << "track order at " << i;
        }
    }
}

TEST(SmfLoader, ConvertsTicksThroughTheTempoMapOfAllTracks) {
    // Division 48 at the default 120 BPM: 48 ticks are half a second. A Set Tempo of
    // 250000 in the third track at tick 96 speeds up the first track from then on.
    const Bytes bytes =
        file(48, {body({0x30, 0x90, 0x01, 0x01, 0x30, 0x90, 0x02, 0x01, 0x30, 0x90, 0x03, 0x01}),
                  body({}),
                  body({0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // tempo 250000
                        0x00, 0xFF, 0x51, 0x02, 0x00, 0x01})});    // wrong length: ignored
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    std::vector<double> note_times;
    for (const SmfEvent& event : seq.events())
        if ((event.message & 0xFF) == 0x90) note_times.push_back(event.time);
    // Ticks 48 and 96 run at 500000 microseconds a quarter and give 0.5 and 1.0 s. The 48 ticks
    // after the tempo change take 0.25 s, hence 1.25.
    EXPECT_EQ(note_times, (std::vector<double>{0.5, 1.0, 1.25}));
    // End of Track events are events too: the last one fixes the length.
    EXPECT_DOUBLE_EQ(seq.length(), 1.25);
}

TEST(SmfLoader, SmpteTimingWithATrackOffset) {
    // 25 frames per second of 40 ticks: 1000 ticks a second. The first track starts
    // at 01:00:02 frame 5.50 (25 fps); the second has no offset.
    const uint16_t division = 0xE728;
    // 0xE7 is -25 as a signed byte and 0x28 is 40, the ticks per frame. In the offset, 0x21 holds
    // rate code 1 (25 fps) and hour 1, and 0x32 is 50 hundredths of a frame. The delta 83 74 is 3
    // * 128 + 116 = 500 ticks.
    const Bytes bytes = file(division, {body({0x00, 0xFF, 0x54, 0x05, 0x21, 0x00, 0x02, 0x05, 0x32,
                                              0x83, 0x74, 0x90, 0x01, 0x01}),  // tick 500
                                        body({0x83, 0x74, 0x91, 0x01, 0x01})});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    // This is 3602.22 s. It moves the first track's later events, so the second track's note at
    // 0.5 s is sorted ahead of them.
    const double offset = 3600.0 + 2.0 + 5.5 / 25.0;
    ASSERT_EQ(seq.events().size(), 5u);
    EXPECT_EQ(seq.events()[0].message & 0xFF, 0xFFu);  // the offset event itself at 0
    EXPECT_DOUBLE_EQ(seq.events()[0].time, 0.0);
    EXPECT_EQ(seq.events()[1].message & 0xFF, 0x91u);
    EXPECT_DOUBLE_EQ(seq.events()[1].time, 0.5);
    EXPECT_EQ(seq.events()[3].message & 0xFF, 0x90u);
    EXPECT_NEAR(seq.events()[3].time, offset + 0.5, 1e-9);
}

TEST(SmfLoader, SmpteOffsetLaterThanTheStartIsIgnored) {
    const Bytes bytes = file(
        0xE728,
        {body({0x01, 0xFF, 0x54, 0x05, 0x21, 0x00, 0x02, 0x05, 0x32, 0x00, 0x90, 0x01, 0x01})});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    // Both events stand at tick 1, one thousandth of a second. Had the offset been applied, the
    // note would lie more than an hour later.
    EXPECT_DOUBLE_EQ(seq.events()[1].time, 0.001);
}

TEST(SmfLoader, FormatZeroAndReloadReplaceEverything) {
    SmfSequencer seq;
    const Bytes first = file(48, {body({0x00, 0xFF, 0x06, 0x01, 'a', 0x00, 0x90, 0x01, 0x01})}, 0);
    const Bytes second = file(48, {body({0x00, 0xF0, 0x01, 0xF7})}, 0);
    ASSERT_TRUE(seq.load(first.data(), first.size()));
    RecordingOutput out;
    // Playing first moves the cursor off 0, so the check after the second load shows that loading
    // rewinds.
    seq.play_until(1.0, out);
    ASSERT_TRUE(seq.load(second.data(), second.size()));
    EXPECT_EQ(seq.cursor(), 0u);
    // One blob for the sysex and one for End of Track; those of the first file are gone.
    EXPECT_EQ(seq.blob_count(), 2u);
    EXPECT_EQ(delivered(seq), (std::vector<std::string>{"p0 sysex F0F7", "meta 2F "}));
}

}  // namespace
