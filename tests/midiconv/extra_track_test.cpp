// The extra tracks of MIDI songs: FM-style commands turned into MIDI on port 1.
#include <gtest/gtest.h>

#include <memory>

#include "midiconv/extra_track_converter.h"
#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::addr;
using midiconv_test::Bytes;
using song_builder::MidiSongBuilder;

struct Record {
    uint32_t tick;
    Bytes bytes;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.tick << ": " << smf_test::hex(r.bytes);
}

// Runs the extra tracks of a MIDI song whose extra track 0 (or more) holds streams.
std::vector<Record> run_extra(const std::vector<Bytes>& streams, uint32_t* last_tick = nullptr) {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x00});
    for (size_t i = 0; i < streams.size(); ++i) b.add_extra_track(static_cast<int>(i), streams[i]);
    b.extra_header_signed(static_cast<uint8_t>(streams.size()));
    const Bytes song = b.build();
    auto image = std::make_unique<song::SongImage>();
    EXPECT_TRUE(image->load(song.data(), static_cast<uint32_t>(song.size()), song::SongKind::Mpy));
    std::vector<ExtraTrackRecord> records(ExtraTrackConverter::kRecordCapacity);
    uint32_t end = 0;
    const uint32_t n = ExtraTrackConverter::run(*image, records.data(),
                                                static_cast<uint32_t>(records.size()), &end);
    if (last_tick != nullptr) *last_tick = end;
    std::vector<Record> out;
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(records[i].port, 1u);
        out.push_back(
            {records[i].tick, Bytes(records[i].bytes, records[i].bytes + records[i].length)});
    }
    return out;
}

// Stream position of extra track 0 when it is the only one.
constexpr uint32_t kFirstExtra = MidiSongBuilder::kHeaderSize + 1;  // after the MIDI track

Bytes jump(uint16_t stored) {
    return {0x03, static_cast<uint8_t>(stored & 0xFF), static_cast<uint8_t>(stored >> 8)};
}

TEST(ExtraTracks, NotesAndTheirTiming) {
    Bytes stream = {0x00, 0x45, 2, 0x00, 0xA0, 1, 0x01, 0, 0, 0x18, 0x30, 3, 0x0A, 0, 2};
    const Bytes end = jump(0x10F0);
    stream.insert(stream.end(), end.begin(), end.end());
    uint32_t last_tick = 0;
    const auto records = run_extra({stream}, &last_tick);
    const std::vector<Record> expected = {
        {0, {0x80, 0, 0}},   {0, {0x90, 65, 100}}, {2, {0x80, 65, 0}}, {2, {0x90, 127, 100}},
        {3, {0x80, 127, 0}}, {4, {0x90, 48, 100}},  // tied: no note-off before it
        {9, {0x80, 48, 0}},                         // released where the track ends
    };
    EXPECT_EQ(records, expected);
    EXPECT_EQ(last_tick, 10u);  // 0x18 waits 3 (to 7), 0x0A waits 2 (to 9), the end at 9
}

// However an extra track ends, it leaves no note sounding: tied notes included, every one
// still on is switched off at the tick where the track stopped, in ascending order.
TEST(ExtraTracks, EveryNoteStillOnIsReleasedWhereTheTrackEnds) {
    const uint16_t start = addr(kFirstExtra);
    const Bytes back = jump(start);
    const struct Case {
        const char* what;
        Bytes stream;
        uint32_t end_tick;
        std::vector<uint8_t> released;
    } cases[] = {
        {"jump to the end", {0x00, 0x45, 2, 0x03, 0xF0, 0x10}, 2, {65}},
        {"tied notes",
         {0x00, 0x45, 1, 0x18, 0x30, 1, 0x18, 0x50, 1, 0x03, 0xF0, 0x10},
         3,
         {48, 65, 72}},
        {"second backward jump", {0x00, 0x45, 1, back[0], back[1], back[2]}, 2, {65}},
        {"end of the data", {0x18, 0x45, 4}, 4, {65}},
        {"keyed off before the end", {0x00, 0x45, 1, 0x01, 0, 1, 0x03, 0xF0, 0x10}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = run_extra({c.stream});
        std::vector<uint8_t> released;
        for (const Record& r : records) {
            if (r.tick == c.end_tick && r.bytes[0] == 0x80) released.push_back(r.bytes[1]);
        }
        EXPECT_EQ(released, c.released);
        EXPECT_LE(records.back().tick, c.end_tick);
    }
}

// A jump to itself would run 4096 commands in every tick to the tick limit without doing
// anything: the track is no longer stepped, yet it still runs (the other tracks play on,
// and the run lasts to the tick limit) and its note is released there.
TEST(ExtraTracks, TrackJumpingToItselfRunsSilentlyToTheTickLimit) {
    const uint16_t self = addr(kFirstExtra + 3);
    uint32_t last_tick = 0;
    const auto records = run_extra(
        {{0x00, 0x45, 1, 0x03, static_cast<uint8_t>(self), static_cast<uint8_t>(self >> 8)},
         {0x0A, 0, 200, 0x0B, 90, 0, 0x0A, 0, 255, 0x0B, 91, 0}},
        &last_tick);
    EXPECT_EQ(last_tick, 200000u);
    const std::vector<Record> expected = {
        {0, {0x80, 0, 0}},    {0, {0x90, 65, 100}},    {200, {0xB1, 7, 90}},
        {455, {0xB1, 7, 91}}, {200000, {0x80, 65, 0}},
    };
    EXPECT_EQ(records, expected);
}

// A loop that restarts itself (its begin inside the body) never ends: the track runs to the
// tick limit. Its state comes back every few ticks with nothing stored, so the repetitions
// are passed over; the note it struck is released at the limit as tick by tick.
TEST(ExtraTracks, LoopRestartingItselfRunsToTheTickLimit) {
    const uint16_t begin = addr(kFirstExtra + 3);
    uint32_t last_tick = 0;
    const auto records =
        run_extra({{0x00, 0x45, 1, 0x0D, 255, 0, 0x0A, 0, 3, 0x0E, static_cast<uint8_t>(begin),
                    static_cast<uint8_t>(begin >> 8)}},
                  &last_tick);
    EXPECT_EQ(last_tick, 200000u);
    const std::vector<Record> expected = {
        {0, {0x80, 0, 0}}, {0, {0x90, 65, 100}}, {200000, {0x80, 65, 0}}};
    EXPECT_EQ(records, expected);
}

// A loop restarting itself without ever waiting, storing a volume message on every pass
// (4096 commands, 1365 passes a tick): the records are full in tick 5 and nothing later
// could be kept, so the run ends there. Tracks whose state never repeats would otherwise
// run on until the command budget is spent.
TEST(ExtraTracks, RunEndsWhenTheRecordsAreFull) {
    const uint16_t begin = addr(kFirstExtra);
    uint32_t last_tick = 0;
    const auto records = run_extra({{0x0D, 255, 0, 0x0B, 90, 0, 0x0E, static_cast<uint8_t>(begin),
                                     static_cast<uint8_t>(begin >> 8)}},
                                   &last_tick);
    EXPECT_EQ(records.size(), ExtraTrackConverter::kRecordCapacity);
    EXPECT_EQ(records.back(), (Record{5, {0xB0, 7, 90}}));
    EXPECT_EQ(last_tick, 5u);
}

TEST(ExtraTracks, OperandMappings) {
    struct Mapping {
        uint8_t operand, result;
    };
    for (const Mapping n : {Mapping{0x00, 12}, Mapping{0x45, 65}, Mapping{0x3F, 63},
                            Mapping{0xA0, 127}, Mapping{0xFF, 127}}) {
        EXPECT_EQ(ExtraTrackConverter::note_number(n.operand), n.result) << int(n.operand);
    }
    for (const Mapping p : {Mapping{0, 0}, Mapping{63, 64}, Mapping{125, 126}, Mapping{126, 127},
                            Mapping{255, 127}}) {
        EXPECT_EQ(ExtraTrackConverter::pan_value(p.operand), p.result) << int(p.operand);
    }
    struct Bend {
        uint16_t pitch, detune, value;
    };
    for (const Bend b :
         {Bend{0x8000, 0x8000, 0x2000}, Bend{0, 0x8000, 0}, Bend{0x8000, 0xFFFF, 0x27FF},
          Bend{0xFFFF, 0xFFFF, 0x3FFF}, Bend{0x7FFF, 0x8000, 0x1FFF}}) {
        EXPECT_EQ(ExtraTrackConverter::pitch_bend_value(b.pitch, b.detune), b.value)
            << std::hex << b.pitch << " " << b.detune;
    }
}

TEST(ExtraTracks, ControlMessages) {
    const auto records =
        run_extra({{0x02, 5, 0, 0x0B, 90,   0,    0x19, 63, 0, 0x0C, 0x00, 0x80, 0x12, 0xFF, 0xFF,
                    0x09, 0, 0, 0x09, 0xC8, 0x32, 0x1A, 0,  3, 0x0B, 1,    0,    0x0B, 2,    0}});
    const std::vector<Record> expected = {
        {0, {0xC0, 5}},
        {0, {0xB0, 7, 90}},
        {0, {0xB0, 10, 64}},
        {0, {0xE0, 0x00, 0x40}},
        {0, {0xE0, 0x7F, 0x4F}},  // 0x27FF
        {0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
        {0, {0xB0, 7, 2}},  // 0x1A skipped the volume 1 command
    };
    EXPECT_EQ(records, expected);
}

TEST(ExtraTracks, CountLoops) {
    struct Case {
        uint8_t count;
        size_t passes;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        const uint16_t body = addr(kFirstExtra + 3);
        const auto records =
            run_extra({{0x0D, c.count, 0, 0x0B, 64, 0, 0x0E, static_cast<uint8_t>(body & 0xFF),
                        static_cast<uint8_t>(body >> 8), 0x0B, 1, 0}});
        size_t passes = 0;
        for (const Record& r : records) passes += r.bytes == Bytes{0xB0, 7, 64};
        EXPECT_EQ(passes, c.passes) << int(c.count);
        EXPECT_EQ(records.back().bytes, (Bytes{0xB0, 7, 1}));
    }
}

TEST(ExtraTracks, SecondBackwardJumpEndsTheTrack) {
    const uint16_t start = addr(kFirstExtra);
    Bytes stream = {0x0B, 64, 0, 0x0A, 0, 1};
    const Bytes back = jump(start);
    stream.insert(stream.end(), back.begin(), back.end());
    uint32_t last_tick = 0;
    const auto records = run_extra({stream}, &last_tick);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].tick, 1u);
    EXPECT_EQ(last_tick, 3u);
}

// Replays the channel messages of one SMF track up to and including tick `until`; returns the
// notes left sounding as (status & 0x0F) << 8 | note.
std::vector<int> notes_sounding_after(const smf_test::File& f, size_t track, uint32_t until) {
    std::vector<int> on;
    for (const smf_test::Event& e : f.tracks.at(track)) {
        if (e.tick > until || e.bytes.size() < 3) continue;
        const int kind = e.bytes[0] & 0xF0;
        const int key = (e.bytes[0] & 0x0F) << 8 | e.bytes[1];
        std::erase(on, key);
        if (kind == 0x90 && e.bytes[2] != 0) on.push_back(key);
    }
    return on;
}

// A looping song whose extra track strikes a note at 2.604 s, shortly before the loop end at
// 3 s, and releases it at 3.646 s: the note must end at the loop end, or it would hold
// through every later pass.
TEST(ExtraTracks, NotesSoundingAtTheLoopEndAreReleasedThere) {
    MidiSongBuilder b;
    const uint32_t note = MidiSongBuilder::kHeaderSize + 3;
    b.add_track(0, 0,
                {0x03, 0, 96, 0x01, 60, 192, 0x0A, static_cast<uint8_t>(addr(note) & 0xFF),
                 static_cast<uint8_t>(addr(note) >> 8)});
    b.add_extra_track(0, {0x0A, 0, 250, 0x00, 0x45, 100, 0x01, 0, 1, 0x03, 0xF0, 0x10});
    b.extra_header_signed(1);
    const auto c = midiconv_test::convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok);
    ASSERT_EQ(c.file.tracks.size(), 3u);
    const int64_t loop_end = smf_test::marker_tick(c.file, "loopEnd");
    ASSERT_EQ(loop_end, 288);
    const auto extra_notes = smf_test::with_prefix(c.file, 2, {0x90});
    ASSERT_EQ(extra_notes.size(), 1u);
    EXPECT_EQ(extra_notes[0].tick, 250u);
    EXPECT_TRUE(notes_sounding_after(c.file, 2, 288).empty());
    for (const smf_test::Event& e : c.file.tracks[2]) EXPECT_LE(e.tick, 288u);
}

TEST(ExtraTracks, MergedIntoTheConvertedFileOnPortOne) {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x01, 60, 4, 0x00});
    b.add_extra_track(2, {0x09, 0x90, 0x65, 0x00, 0x45, 6, 0x03, 0xF0, 0x10});
    b.extra_header_signed(3);
    const auto c = midiconv_test::convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok);
    ASSERT_EQ(c.file.tracks.size(), 3u);
    const auto notes = smf_test::with_prefix(c.file, 2, {0x92});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].bytes, (Bytes{0x92, 65, 100}));
    const auto tempos = smf_test::with_prefix(c.file, 0, {0xFF, 0x51});
    ASSERT_EQ(tempos.size(), 2u);  // the start-up tempo and the extra track's
    EXPECT_EQ(tempos[1].bytes, (Bytes{0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
}

}  // namespace
