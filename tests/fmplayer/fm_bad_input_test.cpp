// Damaged and hostile songs: every one must open, measure and play in bounded time
// without reading outside its data (the sanitizer build checks the reads).
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "tests/fmplayer/fm_test_song.h"

using namespace song;
using namespace fmplayer;

using namespace fm_test;

namespace {

// Renders a few blocks and seeks around; the song must keep answering.
void exercise(TestSong& s) {
    std::vector<int16_t> buf(2 * 4096);
    for (int i = 0; i < 4; ++i) s.player.render(buf.data(), 4096);
    const uint64_t target = std::min<uint64_t>(s.player.length() / 2, 30000);
    EXPECT_EQ(s.player.seek(target), target);
    s.player.render(buf.data(), 1000);
}

}  // namespace

TEST(FmBadInput, HostileTracksOpenMeasureAndPlay) {
    const uint32_t start = FmSongBuilder::kHeaderSize;
    const uint16_t self = static_cast<uint16_t>(stored_address(start));
    const uint16_t loop_back = static_cast<uint16_t>(stored_address(start));
    struct Case {
        const char* name;
        std::vector<uint8_t> commands;
        uint16_t track_word;  // 0: use the appended commands
        uint64_t max_ticks;   // the song's length must stay within this
    };
    const Case cases[] = {
        {"jump to itself", {3, lo(self), hi(self)}, 0, 200000},
        {"ten-track jump to itself", {17, lo(self), hi(self)}, 0, 200000},
        {"endless loop without a wait", {13, 255, 0, 14, lo(loop_back), hi(loop_back)}, 0, 200000},
        {"jump far outside the data", {3, 0xFF, 0xFF}, 0, 3},
        {"start past the end", {}, 0xFFFF, 1},
        {"position 0xF0", {}, 0xF0, 1},
        {"command cut off by the end", {0, 0x45}, 0, 4},
        {"voice past the end", {2, 0xFE, 0xFF, 11, 0, 0, 0, 0x45, 2}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FmSongBuilder b;
        b.extended();
        if (c.track_word) {
            b.track_word(0, c.track_word);
        } else {
            b.add_track(0, c.commands);
        }
        for (uint32_t mode : {0u, 1u, 2u}) {
            const auto t0 = std::chrono::steady_clock::now();
            TestSong s(b.build(), mode);
            EXPECT_LE(s.player.length(), frames_of_ticks(c.max_ticks));
            exercise(s);
            const auto took = std::chrono::steady_clock::now() - t0;
            EXPECT_LT(took, std::chrono::seconds(20));
        }
    }
}

TEST(FmBadInput, EveryCommandByteOnEveryTrack) {
    // Each track walks through all 256 command bytes with varied operands.
    std::mt19937 rng(1234);
    FmSongBuilder b;
    b.extended();
    for (int t = 0; t < 10; ++t) {
        std::vector<uint8_t> commands;
        for (int op = 0; op < 256; ++op) {
            commands.push_back(static_cast<uint8_t>(op));
            commands.push_back(static_cast<uint8_t>(rng()));
            commands.push_back(static_cast<uint8_t>(rng()));
        }
        b.add_track(t, commands);
    }
    for (uint32_t mode : {0u, 1u, 2u}) {
        TestSong s(b.build(), mode);
        EXPECT_GT(s.player.length(), 0u);
        exercise(s);
    }
}

TEST(FmBadInput, RandomSongsWithAFixedSeed) {
    std::mt19937 rng(20261215);
    for (int n = 0; n < 60; ++n) {
        const uint32_t size = 32 + rng() % 600;
        Bytes bytes(size);
        for (uint8_t& x : bytes) x = static_cast<uint8_t>(rng());
        // Mostly small command bytes, so that notes, jumps and loops are common.
        for (uint32_t i = 0x20; i < size; i += 3) bytes[i] = static_cast<uint8_t>(rng() % 26);
        // Track words that point into the data most of the time.
        for (int t = 0; t < 10; ++t) {
            const uint32_t word = rng() % 4 == 0 ? rng() & 0xFFFF : stored_address(rng() % size);
            if (2 * t + 1 < static_cast<int>(size)) {
                bytes[2 * t] = static_cast<uint8_t>(word);
                bytes[2 * t + 1] = static_cast<uint8_t>(word >> 8);
            }
        }
        if (size > 31 && rng() % 2) bytes[30] = bytes[31] = 0xFF;  // ten tracks
        SCOPED_TRACE(n);
        TestSong s(bytes, rng() % 3, rng() % 2 ? 44100 : 8000);
        exercise(s);
    }
}

TEST(FmBadInput, TrackThatNeverYieldsKeepsTheSongGoingForTheWholeMeasure) {
    // Track 1 jumps to itself for ever; track 0 halves the tempo after 100 ticks. The song
    // never ends, so it is measured over 200000 ticks, the tempo change included.
    FmSongBuilder b;
    b.add_track(0, {10, 0, 100, 9, 0x90, 0x65, 3, 0xF0, 0x10});
    const uint32_t self = b.block().size();
    b.add_track(1, {3, lo(stored_address(self)), hi(stored_address(self))});
    TestSong s(b.build());
    uint64_t expected = 0, acc = 0;
    for (uint32_t tick = 1; tick <= 200000; ++tick) {
        acc += (tick <= 101 ? 13000ull : 26000ull) * 44100;
        expected += acc / 1248000;
        acc %= 1248000;
    }
    EXPECT_EQ(s.player.length(), expected);
    // In playback the track stays active (stuck, no longer stepped) and the song plays on.
    std::vector<int16_t> buf(2 * 4096);
    EXPECT_EQ(s.player.render(buf.data(), 4096), 4096u);
    EXPECT_TRUE(s.track(1).active);
}

namespace {

// A track at the builder's next position: a count loop (255 passes) whose end goes back to
// its own start command, so that it restarts for ever.
void add_restarting_loop(FmSongBuilder& b, int track, std::vector<uint8_t> body) {
    const uint32_t at = b.block().size();
    std::vector<uint8_t> commands = {13, 255, 0};
    commands.insert(commands.end(), body.begin(), body.end());
    commands.insert(commands.end(), {14, lo(stored_address(at)), hi(stored_address(at))});
    b.add_track(track, commands);
}

}  // namespace

// Songs that never end and never loop twice are measured over 200000 ticks. Tracks that
// wait inside count loops restarting themselves come back to the same state again and
// again; the measurement passes those repetitions over, and the length must still be
// the frames of every tick at the tempo it had, as counted tick by tick here.
TEST(FmBadInput, RepeatingTracksAreMeasuredOverTheWholeTickLimit) {
    struct Case {
        const char* name;
        void (*build)(FmSongBuilder& b);
        uint32_t (*tempo_of_tick)(uint32_t tick);
    };
    const Case cases[] = {
        {"slower tempo set before the loop",
         [](FmSongBuilder& b) {
             b.add_track(0, {9, 0x90, 0x65, 3, 0xF0, 0x10});  // tempo 26000, then the end
             add_restarting_loop(b, 1, {10, 0, 3});
         },
         [](uint32_t tick) { return tick <= 1 ? 13000u : 26000u; }},
        {"periods of 3 and 7 ticks beside a stuck track",
         [](FmSongBuilder& b) {
             add_restarting_loop(b, 0, {10, 0, 3});
             add_restarting_loop(b, 1, {10, 0, 7});
             const uint32_t self = b.block().size();
             b.add_track(2, {3, lo(stored_address(self)), hi(stored_address(self))});
         },
         [](uint32_t) { return 13000u; }},
        {"tempo 26000 for two ticks, 13000 for three, in the loop",
         [](FmSongBuilder& b) {
             add_restarting_loop(b, 0, {9, 0x90, 0x65, 10, 0, 2, 9, 0xC8, 0x32, 10, 0, 3});
         },
         [](uint32_t tick) { return tick % 5 == 2 || tick % 5 == 3 ? 26000u : 13000u; }},
        {"a repeating track beside one that waits 500 ticks, slows the tempo and ends",
         [](FmSongBuilder& b) {
             add_restarting_loop(b, 0, {10, 0, 3});
             b.add_track(1, {10, 0, 250, 10, 0, 250, 9, 0x90, 0x65, 3, 0xF0, 0x10});
         },
         [](uint32_t tick) { return tick <= 501 ? 13000u : 26000u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FmSongBuilder b;
        c.build(b);
        for (uint32_t rate : {44100u, 8000u}) {
            TestSong s(b.build(), 2, rate);
            uint64_t expected = 0, acc = 0;
            for (uint32_t tick = 1; tick <= 200000; ++tick) {
                acc += uint64_t{c.tempo_of_tick(tick)} * rate;
                expected += acc / 1248000;
                acc %= 1248000;
            }
            EXPECT_EQ(s.player.length(), expected) << rate;
            EXPECT_FALSE(s.player.loop().loops());
        }
    }
}
