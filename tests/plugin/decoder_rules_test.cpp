// The decoder's rules that hold whatever the road: requested rate, loop window and the end
// of songs without a loop, and the names it derives from the host's file object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/decoder.h"
#include "plugin/loop_window.h"
#include "plugin/song_end_rule.h"
#include "plugin/song_paths.h"

namespace {

TEST(OutputRate, IsTheRequestedRateWithinLimitsElse44100) {
    const struct {
        uint32_t requested;
        uint32_t expected;
    } cases[] = {{7999, 44100},    {8000, 8000},    {48000, 48000},
                 {192000, 192000}, {192001, 44100}, {0, 44100}};
    for (const auto& c : cases) {
        uint8_t record[100] = {};
        std::memcpy(record + 16, &c.requested, 4);
        EXPECT_EQ(QzVestraDecoder::output_rate_from_format(record), c.expected) << c.requested;
    }
    EXPECT_EQ(QzVestraDecoder::output_rate_from_format(nullptr), 44100u);
}

TEST(LoopWindow, WrapsAndFoldsSeeksAtRateR) {
    const uint32_t rate = 1000;
    const LoopWindow w = LoopWindow::from_markers(1.0, 3.0, rate);
    ASSERT_TRUE(w.in_use);
    EXPECT_EQ(w.start_frame, 1000u);
    EXPECT_EQ(w.end_frame, 3000u);
    EXPECT_EQ(w.fold_seek_target(3400), 1400u);
    EXPECT_EQ(w.fold_seek_target(3000), 1000u);
    EXPECT_EQ(w.fold_seek_target(2999), 2999u);
    // A pass ends before the loop end frame: a block reaching it is cut there, and at the
    // end frame itself playing wraps.
    EXPECT_EQ(w.clip_block(2990, 100), 10u);
    EXPECT_FALSE(w.wraps_at(2999));
    EXPECT_TRUE(w.wraps_at(3000));
    EXPECT_EQ(w.clip_block(0, 100), 100u);
}

TEST(LoopWindow, IsNotUsedWithoutTwoOrderedMarkers) {
    const struct {
        double start, end;
    } cases[] = {{-1.0, 3.0}, {3.0, 3.0}, {3.0, 1.0}, {1.0, -1.0}, {1.0, 1.0000001}};
    for (const auto& c : cases) {
        const LoopWindow w = LoopWindow::from_markers(c.start, c.end, 1000);
        EXPECT_FALSE(w.in_use) << c.start << " .. " << c.end;
        EXPECT_EQ(w.fold_seek_target(5000), 5000u);
        EXPECT_EQ(w.clip_block(5000, 64), 64u);
    }
}

TEST(SongEndRule, EndsAfterHalfASecondOfQuiet) {
    const uint32_t rate = 1000;
    std::vector<int16_t> quiet(2 * rate, 32);  // within +-0.001 of full scale
    SongEndRule rule;
    EXPECT_EQ(rule.frames_to_keep(quiet.data(), rate, rate), rate / 2);
    EXPECT_EQ(rule.frames_to_keep(quiet.data(), rate, rate), 0u);
    rule.reset();
    EXPECT_EQ(rule.frames_to_keep(quiet.data(), 100, rate), 100u);
}

TEST(SongEndRule, EndsAfterFiveSecondsOfSound) {
    const uint32_t rate = 1000;
    std::vector<int16_t> loud(2 * rate, 1000);
    SongEndRule rule;
    for (int second = 0; second < 5; ++second) {
        EXPECT_EQ(rule.frames_to_keep(loud.data(), rate, rate), rate) << second;
    }
    EXPECT_EQ(rule.frames_to_keep(loud.data(), rate, rate), 0u);
}

TEST(SongEndRule, ASoundOnEitherSideRestartsTheQuietCount) {
    const uint32_t rate = 1000;
    std::vector<int16_t> frames(2 * rate, 0);
    frames[2 * 400 + 1] = -100;  // right channel of frame 400
    SongEndRule rule;
    EXPECT_EQ(rule.frames_to_keep(frames.data(), rate, rate), 401u + rate / 2);
}

TEST(SongPaths, ChooseNameAndSampleFolder) {
    EXPECT_EQ(choose_song_name(u"C:\\m\\a.fpy", u"a.fpy"), u"C:\\m\\a.fpy");
    EXPECT_EQ(choose_song_name(u"", u"a.fpy"), u"a.fpy");
    EXPECT_EQ(choose_song_name(nullptr, u"a.fpy"), u"a.fpy");

    const struct {
        const char16_t* name;
        const char16_t* folder;
    } cases[] = {
        {u"C:\\music\\a.fpy", u"C:\\music"},
        {u"/home/u/a.fpy", u"/home/u"},
        // The last backslash decides even when slashes follow it.
        {u"C:\\music/sub/a.fpy", u"C:"},
        {u"a.fpy", u"/plugin"},
        {u"", u"/plugin"},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_folder_for(c.name, u"/plugin"), c.folder);
}

}  // namespace
