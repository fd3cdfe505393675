// Publishing monitor frames must not allocate: frames are written from the render path,
// after every tick that changed a register. This program counts every allocation made
// through the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "tests/fmplayer/fm_test_song.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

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
    const long before = g_allocations.load();
    for (int i = 0; i < 200; ++i) s.player.render(out, 1024);
    s.player.seek(50000);
    const long during = g_allocations.load() - before;
    EXPECT_GT(s.impl().monitor.ring_count, 200u);
    EXPECT_EQ(during, 0);

    std::filesystem::remove_all(pattern);
}

}  // namespace
