// Loop detection and the song's end: markers, the cut at the loop end and the releases.
#include <gtest/gtest.h>

#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::addr;
using midiconv_test::Bytes;
using midiconv_test::convert;
using song_builder::MidiSongBuilder;

// A track that rests `lead` ticks, then plays `note` for `length` ticks and jumps back to
// that note for ever. `extra` commands run at the start of each pass.
Bytes looping_track(uint32_t start, uint8_t lead, uint8_t note, uint8_t length,
                    const Bytes& extra = {}) {
    Bytes stream;
    auto add = [&stream](std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) stream.push_back(byte);
    };
    if (lead > 0) add({0x03, 0, lead});
    const uint16_t loop = addr(start + static_cast<uint32_t>(stream.size()));
    for (uint8_t byte : extra) stream.push_back(byte);
    add({0x01, note, length, 0x0A, static_cast<uint8_t>(loop & 0xFF),
         static_cast<uint8_t>(loop >> 8)});
    return stream;
}

uint32_t last_tick(const smf_test::File& f, size_t track) {
    return f.tracks[track].empty() ? 0 : f.tracks[track].back().tick;
}

TEST(LoopDetection, SingleLoopingTrack) {
    MidiSongBuilder b;
    b.add_track(0, 0, looping_track(MidiSongBuilder::kHeaderSize, 48, 60, 48));
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 48);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 96);
    EXPECT_EQ(last_tick(c.file, 1), 96u);
    const auto ons = smf_test::with_prefix(c.file, 1, {0x90, 60});
    ASSERT_EQ(ons.size(), 1u);  // the note struck again at 96 is cut
    EXPECT_EQ(ons[0].tick, 48u);
    const auto offs = smf_test::with_prefix(c.file, 1, {0x80, 60});
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].tick, 96u);
    const auto loop_cc = smf_test::with_prefix(c.file, 1, {0xB0, 111});
    ASSERT_EQ(loop_cc.size(), 2u);
    EXPECT_EQ(loop_cc[0].tick, 48u);
    EXPECT_EQ(loop_cc[0].bytes[2], 0);
    EXPECT_EQ(loop_cc[1].tick, 96u);
    EXPECT_EQ(loop_cc[1].bytes[2], 127);
    EXPECT_TRUE(smf_test::with_prefix(c.file, 1, {0xB0, 123}).empty());
}

TEST(LoopDetection, LatestFirstJumpIsTheLoopEnd) {
    MidiSongBuilder b;
    uint32_t at = MidiSongBuilder::kHeaderSize;
    const Bytes first = looping_track(at, 96, 60, 96);  // jumps first at 192, from 96
    b.add_track(0, 0, first);
    at += static_cast<uint32_t>(first.size());
    b.add_track(1, 1, looping_track(at, 128, 64, 255));  // first jump at 383, from 128
    const auto c = convert(b.build());
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 128);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 383);
}

TEST(LoopDetection, FirstJumpsAt192And384) {
    MidiSongBuilder b;
    uint32_t at = MidiSongBuilder::kHeaderSize;
    const Bytes first = looping_track(at, 96, 60, 96);
    b.add_track(0, 0, first);
    at += static_cast<uint32_t>(first.size());
    // 64 ticks of rest, then a note of 160 twice before jumping back: first jump at 384.
    const uint16_t loop = addr(at + 3);
    b.add_track(1, 1,
                {0x03, 0, 64, 0x01, 64, 160, 0x01, 65, 160, 0x0A, static_cast<uint8_t>(loop & 0xFF),
                 static_cast<uint8_t>(loop >> 8)});
    const auto c = convert(b.build());
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 384);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 64);
    EXPECT_EQ(last_tick(c.file, 1), 384u);
}

TEST(LoopDetection, HeldNotesAndSustainAreReleasedAtTheLoopEnd) {
    MidiSongBuilder b;
    uint32_t at = MidiSongBuilder::kHeaderSize;
    const Bytes pedal = looping_track(at, 48, 60, 48, {0x14, 0, 0});
    b.add_track(0, 0, pedal);
    at += static_cast<uint32_t>(pedal.size());
    b.add_track(1, 1, {0x01, 72, 200, 0x00});  // still sounding at the loop end
    const auto c = convert(b.build());
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 96);
    const auto at96 = midiconv_test::port_events_at(c, 96);
    const std::vector<Bytes> expected = {
        {0x80, 60, 0},     // released by the backward jump
        {0xB0, 64, 127},   // the pass that starts again at 96 presses the pedal
        {0xB0, 64, 0},     // released: channel 0's pedal
        {0x81, 72, 0},     // released: held by the other track
        {0xB0, 111, 127},  // loop end mark
    };
    EXPECT_EQ(at96, expected);
}

TEST(LoopDetection, LoopFromTickZeroOnlyWithoutABetterStart) {
    MidiSongBuilder b;
    const Bytes from_zero = looping_track(MidiSongBuilder::kHeaderSize, 0, 60, 48);
    b.add_track(0, 0, from_zero);
    auto c = convert(b.build());
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 0);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 48);

    b.add_track(
        1, 1,
        looping_track(MidiSongBuilder::kHeaderSize + static_cast<uint32_t>(from_zero.size()), 12,
                      62, 12));
    c = convert(b.build());
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 12);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 48);
}

TEST(LoopDetection, JumpIntoACommandFindsTheNearestRecordedPosition) {
    MidiSongBuilder b;
    const uint32_t start = MidiSongBuilder::kHeaderSize;
    // rest 24; pad (no-op with operands 0x10 0x10) ; note 60 for 24; jump to pad + 1.
    // From pad + 1 the bytes 10 10 01 run as one no-op, then 3C 18 0A ... and so on; the
    // loop start is the tick of the nearest recorded position above the target: the note.
    const uint16_t target = addr(start + 4);
    b.add_track(0, 0,
                {0x03, 0, 24, 0x10, 0x10, 0x10, 0x01, 60, 24, 0x0A,
                 static_cast<uint8_t>(target & 0xFF), static_cast<uint8_t>(target >> 8), 0x00});
    const auto c = convert(b.build());
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), 24);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), 48);
}

TEST(LoopDetection, SongWithoutLoopSilencesEveryChannelAtTheEnd) {
    for (uint8_t two_ports : {0, 1}) {
        MidiSongBuilder b;
        b.two_ports(two_ports);
        b.add_track(0, 0, {0x14, 0, 0, 0x01, 60, 10, 0x00});
        b.add_track(1, 9, {0x01, 36, 4, 0x00});
        const auto c = convert(b.build());
        ASSERT_TRUE(c.ok);
        ASSERT_TRUE(c.file.ok);
        EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), -1);
        EXPECT_EQ(smf_test::marker_tick(c.file, "loopEnd"), -1);
        const size_t ports = two_ports ? 2 : 1;
        ASSERT_EQ(c.file.tracks.size(), ports + 1);
        for (size_t port = 0; port < ports; ++port) {
            const auto at11 = midiconv_test::port_events_at(c, 11, port + 1);
            std::vector<Bytes> expected;
            for (uint8_t ch = 0; ch < 16; ++ch) {
                expected.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
                expected.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
            }
            EXPECT_EQ(at11, expected) << "port " << port;
        }
        // The track's own end at tick 10 released its note and pedal.
        const auto at10 = midiconv_test::port_events_at(c, 10);
        EXPECT_EQ(at10, (std::vector<Bytes>{{0x80, 60, 0}, {0xB0, 64, 0}}));
    }
}

// A jump back without any wait in between loops in zero time: the track runs its
// per-tick command limit every tick. Its first backward jump lies at tick 0, so neither the
// stop rule nor a loop applies: the song runs to the tick limit and is silenced there like
// any song without a loop. (The converter finds the cycle and does not run it 4096 times a
// tick, so this takes no longer than a short song.)
TEST(LoopDetection, ZeroTimeLoopRunsToTheTickLimit) {
    MidiSongBuilder b;
    const uint16_t back = addr(MidiSongBuilder::kHeaderSize);
    b.add_track(0, 0,
                {0x06, 1, 0, 0x0A, static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8)});
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok);
    EXPECT_EQ(smf_test::marker_tick(c.file, "loopStart"), -1);
    const auto all_notes_off = smf_test::with_prefix(c.file, 1, {0xB0, 123, 0});
    ASSERT_EQ(all_notes_off.size(), 1u);
    EXPECT_EQ(all_notes_off[0].tick, 200000u);
    // Its controller went out once in each pass of the first tick, until the list was full.
    EXPECT_GT(smf_test::with_prefix(c.file, 1, {0xB0, 1, 1}).size(), 40000u);
}

// A track that never waits and stores nothing more is found going round its cycle: it is
// not run 4096 times a tick, yet it ends exactly where it would have. Here a cycle of three
// commands (note 60, note 64, jump back) runs from tick 0 to the tick limit: 200,000 ticks
// of 4096 commands leave it two commands into a pass, holding note 64, which the end of
// the song releases. Until the event list is full every pass stores its notes.
TEST(LoopDetection, TrackCyclingWithoutWaitingEndsWhereTickByTickWould) {
    MidiSongBuilder b;
    const uint16_t back = addr(MidiSongBuilder::kHeaderSize);
    b.add_track(0, 3,
                {0x01, 60, 0, 0x01, 64, 0, 0x0A, static_cast<uint8_t>(back),
                 static_cast<uint8_t>(back >> 8)});
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok);
    std::vector<Bytes> at_end;
    for (const smf_test::Event& e : c.file.tracks[1]) {
        if (e.tick == 200000 && e.bytes[0] != 0xFF) at_end.push_back(e.bytes);
    }
    ASSERT_FALSE(at_end.empty());
    EXPECT_EQ(at_end.front(), (Bytes{0x83, 64, 0}));
    EXPECT_GT(smf_test::with_prefix(c.file, 1, {0x93, 60}).size(), 10000u);
}

// Sixty-four tracks striking a note every tick for ever (their first backward jumps at tick
// 0, so the song runs to the tick limit): once the event list is full the whole song repeats
// tick after tick, and the repetitions are passed over. The file is byte for byte the one a
// tick-by-tick run gave (its hash recorded from such a run).
TEST(LoopDetection, SongRepeatingToTheTickLimitConvertsAsTickByTick) {
    MidiSongBuilder b;
    b.track_mode(1);
    uint32_t at = MidiSongBuilder::kHeaderSize;
    for (int i = 0; i < 64; ++i) {
        auto address = [at](uint32_t offset) {
            return static_cast<uint16_t>(song_builder::stored_address(at + offset));
        };
        const uint16_t skip = address(6), to_note = address(9), back = address(3);
        const Bytes track = {
            0x0A, static_cast<uint8_t>(skip),    static_cast<uint8_t>(skip >> 8),
            0x0A, static_cast<uint8_t>(to_note), static_cast<uint8_t>(to_note >> 8),
            0x0A, static_cast<uint8_t>(back),    static_cast<uint8_t>(back >> 8),
            0x01, static_cast<uint8_t>(36 + i),  static_cast<uint8_t>(1 + i % 3),
            0x0A, static_cast<uint8_t>(to_note), static_cast<uint8_t>(to_note >> 8)};
        b.add_track(i, static_cast<uint8_t>(i % 16), track);
        at += static_cast<uint32_t>(track.size());
    }
    const auto c = convert(b.build());
    ASSERT_TRUE(c.ok);
    const uint64_t hash = midiconv_test::smf_hash(c.smf);
    EXPECT_EQ(hash, 0x6828321C547A4768ull) << std::hex << hash;
    EXPECT_EQ(c.smf.size(), 195001u);
}

}  // namespace
