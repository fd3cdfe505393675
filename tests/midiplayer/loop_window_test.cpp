// The loop window of a MIDI song in frames: where playing wraps and where seeks land.
#include "midiplayer/loop_window.h"

#include <gtest/gtest.h>

namespace midiplayer {
namespace {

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

}  // namespace
}  // namespace midiplayer
