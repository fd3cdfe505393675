// The player: open and its refusals, the length measurement, the tick clock, render,
// seek and the chip reset's register sequence.
#include <thread>
#include <vector>

#include "tests/fmplayer/fm_test_song.h"

using namespace song;
using namespace fmplayer;

using namespace fm_test;

namespace {

Bytes empty_song() {
    return FmSongBuilder().build();
}

// Track 0 plays one FM note of the given length and ends.
Bytes one_note_song(uint8_t length) {
    FmSongBuilder b;
    b.add_track(0, {0, 0x45, length, 3, 0xF0, 0x10});
    return b.build();
}

}  // namespace

TEST(FmPlayer, EmptySongLastsOneTickThenEnds) {
    TestSong s(empty_song());
    EXPECT_EQ(s.player.length(), 459u);
    std::vector<int16_t> buf(2 * 1000, 1);
    EXPECT_EQ(s.player.render(buf.data(), 1000), 1000u);
    for (int16_t v : buf) EXPECT_EQ(v, 0);
    EXPECT_EQ(s.player.render(buf.data(), 1000), 0u);
    // A seek brings it back.
    EXPECT_EQ(s.player.seek(0), 0u);
    EXPECT_EQ(s.player.render(buf.data(), 10), 10u);
}

TEST(FmPlayer, OpenRefusesOtherKindsAndEmptyImages) {
    SongImage image;
    VestraFmPlayer player;
    EXPECT_FALSE(player.open(image, 44100, u"", 2, u""));  // nothing loaded
    Bytes bytes = empty_song();
    ASSERT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
    image.kind = SongKind::Mpy;
    EXPECT_FALSE(player.open(image, 44100, u"", 2, u""));
    EXPECT_FALSE(player.is_open());
    int16_t frame[2];
    EXPECT_EQ(player.render(frame, 1), 0u);
    EXPECT_EQ(player.seek(10), 0u);
}

TEST(FmPlayer, ModeAndRateOfOpen) {
    struct Case {
        uint32_t mode, rate;
        FmMode expected_mode;
        uint32_t expected_rate;
    };
    const Case cases[] = {
        {0, 44100, FmMode::Beep, 44100}, {1, 48000, FmMode::Opn, 48000},
        {2, 8000, FmMode::Opna, 8000},   {7, 192000, FmMode::Opna, 192000},
        {2, 7999, FmMode::Opna, 44100},
    };
    for (const Case& c : cases) {
        TestSong s(empty_song(), c.mode, c.rate);
        EXPECT_EQ(s.impl().mode, c.expected_mode) << c.mode;
        EXPECT_EQ(s.player.output_rate(), c.expected_rate) << c.rate;
        EXPECT_EQ(s.player.length(), frames_of_ticks(1, c.expected_rate)) << c.rate;
    }
}

TEST(FmPlayer, TicksLast459Or460FramesWithTheRemainderCarried) {
    TestSong s(empty_song());
    uint64_t total = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t frames = s.impl().next_tick_frames();
        EXPECT_TRUE(frames == 459 || frames == 460) << frames;
        total += frames;
    }
    EXPECT_EQ(total, 3675u);  // 8 x 459.375
}

TEST(FmPlayer, NoteLengthsDecideTheSongLength) {
    // A note of length L resumes its track L ticks later (FM notes at least 2, SSG notes
    // at least 1); the track then ends, and the tick after that finds nothing to play.
    struct Case {
        int track;
        uint8_t length;
        uint64_t ticks;
    };
    const Case cases[] = {
        {0, 0, 4}, {0, 1, 4}, {0, 2, 4}, {0, 10, 12}, {3, 0, 3}, {3, 1, 3}, {3, 2, 4}, {6, 5, 7},
    };
    for (const Case& c : cases) {
        FmSongBuilder b;
        b.extended();
        b.add_track(c.track, {0, 0x45, c.length, 3, 0xF0, 0x10});
        TestSong s(b.build());
        EXPECT_EQ(s.player.length(), frames_of_ticks(c.ticks))
            << "track " << c.track << " length " << int{c.length};
    }
}

TEST(FmPlayer, TempoTakesEffectFromTheNextTick) {
    // Tempo 26000 (48 ticks per second), then a note of 2 ticks.
    FmSongBuilder b;
    b.add_track(0, {9, 0x90, 0x65, 0, 0x45, 2, 3, 0xF0, 0x10});
    TestSong s(b.build());
    // Tick 1 runs at the old tempo (459 frames, 0.375 carried); the note's two ticks and
    // the tick that finds the track ended run at the new one: 919 + 918 + 919.
    EXPECT_EQ(s.player.length(), 459u + 919u + 918u + 919u);
}

TEST(FmPlayer, TempoZeroMeansTheDefault) {
    FmSongBuilder b;
    b.add_track(0, {9, 0, 0, 0, 0x45, 2, 3, 0xF0, 0x10});
    TestSong s(b.build());
    EXPECT_EQ(s.player.length(), frames_of_ticks(4));
}

TEST(FmPlayer, ReportedLengthIsWhatRenderingPlaysAtAnyTempo) {
    // Below a tick period of 29 a tick at 44100 Hz is shorter than a frame; rendering still
    // gives every tick a frame of its own, and the measurement must count it so.
    struct Case {
        const char* what;
        uint16_t period;
        bool extra_track;  // the fast part plays in an extra track after the FM tracks ended
    };
    const Case cases[] = {
        {"period 1", 1, false},
        {"period 28", 28, false},
        {"period 29", 29, false},
        {"default tempo", 13000, false},
        {"period 1, extra track", 1, true},
        {"period 20, extra track", 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t lo_period = static_cast<uint8_t>(c.period), hi_period = c.period >> 8;
        FmSongBuilder b;
        if (c.extra_track) {
            b.add_track(0, {3, 0xF0, 0x10});
            b.add_extra_track(0, {9, lo_period, hi_period, 10, 0, 200, 3, 0xF0, 0x00});
        } else {
            b.add_track(0, {9, lo_period, hi_period, 10, 0, 200, 3, 0xF0, 0x10});
        }
        TestSong s(b.build());
        const uint64_t length = s.player.length();
        std::vector<int16_t> buf(2 * length);
        ASSERT_EQ(s.player.render(buf.data(), static_cast<uint32_t>(length)), length);
        EXPECT_FALSE(s.impl().finished);
        // The song's last tick has just been played out: the next frame ends it.
        int16_t last[2];
        EXPECT_EQ(s.player.render(last, 1), 1u);
        EXPECT_TRUE(s.impl().finished) << "the song plays on past its length " << length;
    }
}

TEST(FmPlayer, LoopingSongIsMeasuredOverTwoPassesAndPlaysOnForEver) {
    // Body: a note of 10 ticks, then a jump back to it.
    FmSongBuilder b;
    const uint32_t start = FmSongBuilder::kHeaderSize;
    b.add_track(0, {0, 0x45, 10, 3, lo(stored_address(start)), hi(stored_address(start))});
    TestSong s(b.build());
    // Pass 1: ticks 1..10; pass 2: ticks 11..20; the second jump back stops the track in
    // tick 21, and tick 22 finds nothing.
    EXPECT_EQ(s.player.length(), frames_of_ticks(22));
    std::vector<int16_t> buf(2 * 4096);
    uint64_t played = 0;
    while (played < 3 * s.player.length()) {
        ASSERT_EQ(s.player.render(buf.data(), 4096), 4096u);
        played += 4096;
    }
    EXPECT_TRUE(s.track(0).active);
}

TEST(FmPlayer, SeekWrapsAtTheLengthAndReplaysTheSameFrames) {
    TestSong s(one_note_song(40));
    const uint64_t length = s.player.length();
    ASSERT_GT(length, 1000u);
    EXPECT_EQ(s.player.seek(length + 100), 100u);
    EXPECT_EQ(s.player.position(), 100u);
    std::vector<int16_t> after_wrap(2 * 500), direct(2 * 500);
    ASSERT_EQ(s.player.render(after_wrap.data(), 500), 500u);
    EXPECT_EQ(s.player.seek(100), 100u);
    ASSERT_EQ(s.player.render(direct.data(), 500), 500u);
    EXPECT_EQ(after_wrap, direct);
    EXPECT_EQ(s.player.seek(length), 0u);
}

TEST(FmPlayer, CloseLeavesNothingOpen) {
    TestSong s(one_note_song(4));
    s.player.close();
    EXPECT_FALSE(s.player.is_open());
    EXPECT_EQ(s.player.length(), 0u);
    int16_t frame[2];
    EXPECT_EQ(s.player.render(frame, 1), 0u);
    EXPECT_EQ(s.player.seek(0), 0u);
}

TEST(FmPlayer, ChipResetWritesItsFixedSequence) {
    const std::vector<RegisterWrite> opna = {
        p0(0x10, 0xBF), p0(0x11, 0x3F), p0(0x29, 0x83), p0(0x18, 0xDC), p0(0x19, 0xDC),
        p0(0x1A, 0x5F), p0(0x1B, 0x90), p0(0x1C, 0xDE), p0(0x1D, 0x99), p0(0x28, 0),
        p0(0x28, 1),    p0(0x28, 2),    p0(0x07, 0xBF), p0(0x28, 4),    p0(0x28, 5),
        p0(0x28, 6),    p0(0xB4, 0xC0), p0(0xB5, 0xC0), p0(0xB6, 0xC0), p1(0xB4, 0xC0),
        p1(0xB5, 0xC0), p1(0xB6, 0xC0),
    };
    const std::vector<RegisterWrite> opn = {
        p0(0x10, 0xBF), p0(0x11, 0x3F), p0(0x28, 0),    p0(0x28, 1),    p0(0x28, 2),
        p0(0x07, 0xBF), p0(0xB4, 0xC0), p0(0xB5, 0xC0), p0(0xB6, 0xC0),
    };
    struct Case {
        uint32_t mode;
        const std::vector<RegisterWrite>* expected;
    };
    const std::vector<RegisterWrite> none;
    for (const Case& c : {Case{2, &opna}, Case{1, &opn}, Case{0, &none}}) {
        TestSong s(empty_song(), c.mode);
        s.player.seek(0);
        EXPECT_EQ(s.log, *c.expected) << "mode " << c.mode;
        EXPECT_EQ(s.impl().ssg_image[7], 0xBF);
    }
}

TEST(FmPlayer, ChipResetLeavesOnlyTheLastWritesDirty) {
    TestSong s(empty_song());
    s.player.seek(0);
    const FmMonitor& m = s.impl().monitor;
    // Key-off of FM 4..6 and the pans remain marked; the earlier writes were cleared.
    EXPECT_TRUE(m.dirty_bits[0x28 / 8] & (1 << (0x28 % 8)));
    EXPECT_TRUE(m.dirty_bits[0xB4 / 8] & (1 << (0xB4 % 8)));
    EXPECT_TRUE(m.dirty_bits[(256 + 0xB6) / 8] & (1 << ((256 + 0xB6) % 8)));
    EXPECT_FALSE(m.dirty_bits[0x10 / 8] & (1 << (0x10 % 8)));
    EXPECT_FALSE(m.dirty_bits[0x07 / 8] & (1 << (0x07 % 8)));
}

TEST(FmPlayer, ModeOneWritesNothingToPortOneAndPlaysSixTracks) {
    FmSongBuilder b;
    b.extended();
    b.add_track(0, {2, 0x00, 0x09, 0, 0x45, 4, 3, 0xF0, 0x10});
    b.add_track(7, {2, 0x00, 0x09, 0, 0x45, 4, 16, 0x80, 0, 3, 0xF0, 0x10});
    b.add_track(6, {8, 0x10, 0x01, 10, 0, 4, 3, 0xF0, 0x10});
    TestSong s(b.build(), 1);
    EXPECT_EQ(s.impl().track_count, 6);
    EXPECT_FALSE(s.impl().extended);
    s.player.seek(0);
    std::vector<int16_t> buf(2 * 8192);
    while (s.player.render(buf.data(), 8192) != 0) {
    }
    for (const RegisterWrite& w : s.log) EXPECT_NE(w.kind, RegisterWrite::kPort1) << w;
    EXPECT_EQ(key_ons(s.log), 1);  // track 0 only
    // The six-channel bit of register 0x29 is never set in this mode.
    EXPECT_TRUE(values_written(s.log, RegisterWrite::kPort0, 0x29).empty());

    // The same song in the full-chip mode plays all three tracks.
    TestSong full(b.build(), 2);
    EXPECT_EQ(full.impl().track_count, 10);
    full.ticks(1);
    EXPECT_EQ(key_ons(full.log), 2);
    EXPECT_EQ(values_written(full.log, RegisterWrite::kPort0, 0x10), std::vector<uint8_t>{0x01});
}

TEST(FmPlayer, MeasurementPlaysLoopsInFullAndStopsOnlyJumps) {
    // Five passes of a 4-tick note inside a loop, then a backward jump to the start: the
    // measurement plays the loop's five passes twice and stops at the second jump.
    FmSongBuilder b;
    const uint32_t start = FmSongBuilder::kHeaderSize;
    const uint32_t body = start + 3;
    b.add_track(0, {13, 5, 0, 0, 0x45, 4, 14, lo(stored_address(body)), hi(stored_address(body)), 3,
                    lo(stored_address(start)), hi(stored_address(start))});
    TestSong s(b.build());
    // Two passes of 20 ticks; the second jump back ends the track in tick 41, tick 42
    // finds nothing.
    EXPECT_EQ(s.player.length(), frames_of_ticks(42));
}

TEST(FmPlayer, PlayersOnSeparateThreadsDoNotDisturbEachOther) {
    FmSongBuilder b;
    b.extended();
    b.add_track(0, {2, 0x00, 0x09, 11, 0x10, 0, 0, 0x45, 30, 0, 0x47, 30, 0, 0x49, 30});
    b.add_track(8, {2, 0xC0, 0x09, 11, 0x14, 0, 0, 0x30, 90});
    b.add_track(3, {4, 12, 0, 0, 0x52, 45, 0, 0x55, 45});
    const Bytes song = b.build();
    constexpr uint32_t kFrames = 20000;

    auto play = [&](std::vector<int16_t>& out) {
        TestSong s(song);
        out.assign(2 * kFrames, 0);
        for (uint32_t done = 0; done < kFrames; done += 1000) {
            s.player.render(out.data() + 2 * done, 1000);
        }
    };
    std::vector<int16_t> alone;
    play(alone);
    std::vector<int16_t> first, second;
    std::thread a([&] { play(first); });
    std::thread c([&] { play(second); });
    a.join();
    c.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}
