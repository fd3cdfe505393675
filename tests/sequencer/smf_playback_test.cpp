/*
 * Plays small songs through SmfSequencer and compares the callbacks, logged by RecordingOutput,
 * with the expected text. The Playback fixture loads one five-event song for the tests of
 * play_until, seek and set_position, which share a cursor and so depend on the order of calls.
 * Tests usually play to some point, empty the log with take() and then check what the next call
 * adds. Further tests cover an empty song, the routing of ports and the search for markers by
 * their text.
 */
#include <gtest/gtest.h>

#include <string>

#include "sequencer/smf_sequencer.h"
#include "tests/sequencer/smf_bytes.h"

using namespace sequencer;

using namespace smf_test;
using Log = std::vector<std::string>;

namespace {

// Division 48 at 120 BPM: 96 ticks a second. Events at 0, 0.5, 1.0 and 1.5 seconds:
// a program change and a controller at 0, notes at 0.5 and 1.0, End of Track at 1.5.
class Playback : public testing::Test {
  protected:
    void SetUp() override {
        // The track body carries its own End of Track with a delta of 48 ticks. body() would put
        // it at delta 0, and the song would end at 1.0 s instead of 1.5.
        const Bytes bytes = file(48, {{0x00, 0xC0, 0x07, 0x00, 0xB0, 0x07, 0x64, 0x30, 0x90, 0x3C,
                                       0x40, 0x30, 0x80, 0x3C, 0x00, 0x30, 0xFF, 0x2F, 0x00}});
        ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    }

    // Returns the log and leaves an empty one behind, so the next check sees only callbacks made
    // after this call.
    Log take() { return std::exchange(out.log, {}); }

    SmfSequencer seq;
    RecordingOutput out;
};

TEST_F(Playback, DeliversOnlyEventsBelowTheGivenTime) {
    // The bound is exclusive: the note at exactly 0.5 s stays pending, and repeating the call adds
    // nothing. It comes out once the bound is slightly above 0.5.
    seq.play_until(0.5, out);
    EXPECT_EQ(take(), (Log{"p0 C00700", "p0 B00764"}));
    seq.play_until(0.5, out);
    EXPECT_EQ(take(), Log{});
    seq.play_until(0.5000001, out);
    EXPECT_EQ(take(), Log{"p0 903C40"});
    seq.play_until(10.0, out);
    EXPECT_EQ(take(), (Log{"p0 803C00", "meta 2F "}));
    EXPECT_TRUE(seq.at_end());
}

TEST_F(Playback, TheCursorPassesAnEventBeforeItIsDelivered) {
    struct CursorWatcher : RecordingOutput {
        const SmfSequencer* seq = nullptr;
        std::vector<size_t> cursors;
        // The cursor is the index of the next event, so it already reads 1 while event 0 is being
        // delivered. The overrides record it in place of the log line.
        void on_short_message(uint32_t, uint32_t) override { cursors.push_back(seq->cursor()); }
        void on_meta(uint8_t, const uint8_t*, size_t) override { cursors.push_back(seq->cursor()); }
    } watcher;
    watcher.seq = &seq;
    seq.play_until(2.0, watcher);
    EXPECT_EQ(watcher.cursors, (std::vector<size_t>{1, 2, 3, 4, 5}));
}

TEST_F(Playback, SeekBackwardsStartsOverWithOneReset) {
    seq.play_until(1.2, out);
    take();
    // The event at 1.0 s has been delivered and lies past the target, so the song restarts: one
    // reset, then the events below 0.7 s.
    seq.seek(0.7, out);
    EXPECT_EQ(take(), (Log{"reset", "p0 C00700", "p0 B00764", "p0 903C40"}));
}

TEST_F(Playback, SeekToTheLastDeliveredTimeStartsOver) {
    seq.play_until(0.7, out);
    take();
    // The note at 0.5 s was delivered, but a position of 0.5 means that it is still to come. It
    // has to be taken back, and the restart leaves it out.
    seq.seek(0.5, out);
    EXPECT_EQ(take(), (Log{"reset", "p0 C00700", "p0 B00764"}));
}

TEST_F(Playback, SeekForwardsDeliversOnlyTheEventsBetween) {
    seq.play_until(0.7, out);
    take();
    // The last delivered event, at 0.5 s, lies before the target, so playback continues without a
    // reset and adds just the event at 1.0 s.
    seq.seek(1.2, out);
    EXPECT_EQ(take(), Log{"p0 803C00"});
}

TEST_F(Playback, SeekFromTheStartResetsFirst) {
    // With the cursor at 0 nothing has been delivered, yet the seek still sends a reset before the
    // events.
    seq.seek(0.7, out);
    EXPECT_EQ(take(), (Log{"reset", "p0 C00700", "p0 B00764", "p0 903C40"}));
}

TEST_F(Playback, SeekToZeroRewindsSilently) {
    seq.play_until(10.0, out);
    take();
    // A target of 0 moves the cursor back without a callback, not even a reset.
    seq.seek(0.0, out);
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(seq.cursor(), 0u);
    // The decoder's seek: rewind, reset, then deliver up to the target (to a muted output).
    out.on_reset();
    seq.seek(0.7, out);
    // The first reset is the direct call above; the second comes from seek, which starts with the
    // cursor at 0.
    EXPECT_EQ(take(), (Log{"reset", "reset", "p0 C00700", "p0 B00764", "p0 903C40"}));
}

TEST_F(Playback, SetPositionLetsTheNextCallDeliverEventsAtThatTime) {
    seq.play_until(10.0, out);
    take();
    // The cursor goes to the first event at or after the given time, without callbacks. Unlike
    // seek, it does not replay what was skipped: after set_position(0.2) the two events at 0 s do
    // not appear.
    seq.set_position(1.0);
    EXPECT_FALSE(seq.at_end());
    EXPECT_EQ(take(), Log{});
    seq.play_until(1.2, out);
    EXPECT_EQ(take(), Log{"p0 803C00"});
    seq.set_position(0.2);
    seq.play_until(0.6, out);
    EXPECT_EQ(take(), Log{"p0 903C40"});
    seq.set_position(99.0);
    EXPECT_TRUE(seq.at_end());
}

TEST_F(Playback, LengthAndPortCount) {
    EXPECT_DOUBLE_EQ(seq.length(), 1.5);
    EXPECT_EQ(seq.port_count(), 1);
}

TEST(PlaybackEmpty, NothingHappensOnAnEmptySong) {
    SmfSequencer seq;
    RecordingOutput out;
    // The first pass uses a sequencer that has loaded nothing, the second one that holds a file
    // without tracks; both must behave alike.
    for (int loaded = 0; loaded < 2; ++loaded) {
        EXPECT_TRUE(seq.at_end());
        EXPECT_EQ(seq.length(), 0.0);
        EXPECT_EQ(seq.port_count(), 1);
        EXPECT_EQ(seq.find_marker_time("loopStart"), -1.0);
        seq.play_until(5.0, out);
        seq.seek(5.0, out);
        seq.seek(0.0, out);
        seq.set_position(1.0);
        // Even seek(5.0) sends no reset here, although on a song with events a seek from the start
        // does.
        EXPECT_EQ(out.log, Log{});
        const Bytes bytes = header(1, 0, 48);
        ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    }
}

TEST(PlaybackRouting, SysexKeepsItsPortAndMetaGoesWithoutOne) {
    const Bytes bytes = file(
        48,
        {body({0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0x92, 0x40, 0x7F}),
         body({0x01, 0x93, 0x41, 0x7F})});  // a new track starts on port 0
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    RecordingOutput out;
    seq.play_until(1.0, out);
    // Port 1 applies to the sysex and the note that follow it in the first track. The second
    // track's note, one tick later, is back on port 0.
    EXPECT_EQ(out.log, (Log{"meta 21 01", "p1 sysex F07EF7", "p1 92407F", "meta 2F ", "p0 93417F",
                            "meta 2F "}));
    EXPECT_EQ(seq.port_count(), 2);
}

struct MarkerCase {
    const char* name;
    Bytes events;
    // The marker's time in seconds, or -1 when no event counts as a match.
    double expected;
};

// Events at 0 s and 0.5 s (division 48, 120 BPM).
const MarkerCase kMarkerCases[] = {
    {"marker", {0x30, 0xFF, 0x06, 0x09, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}, 0.5},
    {"first_of_two",
     {0x00, 0xFF, 0x06, 0x09, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't',
      0x30, 0xFF, 0x06, 0x09, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'},
     0.0},
    {"text_event", {0x00, 0xFF, 0x01, 0x09, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}, -1.0},
    {"cue_point", {0x00, 0xFF, 0x07, 0x09, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}, -1.0},
    {"longer_text",
     {0x00, 0xFF, 0x06, 0x0A, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't', 'X'},
     -1.0},
    {"other_case", {0x00, 0xFF, 0x06, 0x09, 'l', 'o', 'o', 'p', 's', 't', 'a', 'r', 't'}, -1.0},
    {"shorter_text", {0x00, 0xFF, 0x06, 0x04, 'l', 'o', 'o', 'p'}, -1.0},
};

class MarkerTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTest, FindsOnlyAnExactMarker) {
    Bytes events = GetParam().events;
    append(events, kEndOfTrack);
    const Bytes bytes = file(48, {events});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    RecordingOutput out;
    seq.play_until(100.0, out);  // the search does not depend on the cursor
    // Only meta type 6 with exactly this text matches, case included, and the earliest of two
    // wins. Exact comparison works because 0, 0.5 and -1 have exact doubles.
    EXPECT_EQ(seq.find_marker_time("loopStart"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Playback, MarkerTest, testing::ValuesIn(kMarkerCases),
                         [](const testing::TestParamInfo<MarkerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PlaybackMarkers, NullAndEmptyTextsFindNothing) {
    // The song does hold a marker with an empty text, so the search for "" has something it could
    // match and must still return -1.
    const Bytes bytes = file(48, {body({0x00, 0xFF, 0x06, 0x00})});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    EXPECT_EQ(seq.find_marker_time(nullptr), -1.0);
    EXPECT_EQ(seq.find_marker_time(""), -1.0);
}

}  // namespace
