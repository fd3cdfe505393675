// Publishing monitor frames must not allocate: frames are written from the render path,
// after every tick that changed a register. This program counts every allocation made
// through the global operator new.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fmplayer/fm_test_song.h"
#include "tests/support/allocation_counter.h"

using namespace song;
using namespace fmplayer;

namespace {

using namespace fm_test;

TEST(MonitorAllocation, RenderingAndSeekingWithTheMonitorOnAllocateNothing) {
    char pattern[] = "/tmp/qz_monitor_alloc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_RUNTIME_DIR", pattern, 1);

    // A note every other tick for ever: frames keep coming.
    FmSongBuilder builder;
    const uint32_t start = builder.add_track(
        0, {0x02, 0x00, 0x09, 0x0B, 0x00, 0x00, 0x00, 0x45, 0x01, 0x03, 0x00, 0x00});
    builder.block().put_u16(start + 10, static_cast<uint16_t>(stored_address(start + 6)));
    TestSong s(builder.build());
    s.impl().write_log = nullptr;  // the test's own log grows as it likes
    s.player.set_monitor(true, u"/music/song.fpy");

    int16_t out[2 * 1024];
    const long before = test_support::allocations_so_far();
    for (int i = 0; i < 200; ++i) s.player.render(out, 1024);
    s.player.seek(50000);
    const long during = test_support::allocations_so_far() - before;
    EXPECT_GT(s.impl().monitor.ring_count, 200u);
    EXPECT_EQ(during, 0);

    std::filesystem::remove_all(pattern);
}

}  // namespace
