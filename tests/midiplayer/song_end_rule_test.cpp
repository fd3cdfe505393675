// The end of MIDI songs without a loop: half a second of quiet, or five seconds in all,
// once the events are over.
#include "midiplayer/song_end_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace midiplayer {
namespace {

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

}  // namespace
}  // namespace midiplayer
