// Skipping frames leaves the chip exactly where generating them does: after any skip, the
// frames that follow, the timer flags and the interrupt line are those of a chip that
// generated every frame.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opna/busy_stream.h"
#include "tests/opna/chip_harness.h"

using namespace opna_test;

namespace {

TEST(FastForward, SkippedFramesLeaveTheChipAsGeneratedOnesDo) {
    // Skips shorter than an FM sample, around the chunk sizes and up to seconds.
    const uint32_t lengths[] = {1,   2,    5,    17,    18,        19,    37,     100,
                                459, 1024, 4000, 10400, 18 * 1025, 30000, 100000, 1000000};
    IrqOwner owner_generated = memory_owner(), owner_skipped = memory_owner();
    opna::Ym2608 generated(owner_generated), skipped(owner_skipped);
    BusyStream stream(2026);
    std::vector<opna::Frame> frames;
    std::vector<opna::Frame> after_generated(300), after_skipped(300);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Write> writes = stream.burst();
        apply(generated, writes);
        apply(skipped, writes);
        uint32_t n = lengths[stream.pick(std::size(lengths))];
        if (n == 1000000 && stream.pick(8) != 0) n = 777;  // the longest only now and then
        frames.resize(n);
        generated.generate(frames.data(), n);
        skipped.skip(n);
        ASSERT_EQ(skipped.read_status(), generated.read_status());
        ASSERT_EQ(owner_skipped.irq, owner_generated.irq);
        // Writes right after the skip, as a song's next tick makes them, see what the
        // skip left (a new feedback level takes the last outputs of operator 1).
        const std::vector<Write> next = stream.burst();
        apply(generated, next);
        apply(skipped, next);
        const uint32_t listen = 1 + stream.pick(300);
        generated.generate(after_generated.data(), listen);
        skipped.generate(after_skipped.data(), listen);
        for (uint32_t i = 0; i < listen; ++i) {
            ASSERT_EQ(after_skipped[i].fm_left, after_generated[i].fm_left) << i;
            ASSERT_EQ(after_skipped[i].fm_right, after_generated[i].fm_right) << i;
            ASSERT_EQ(after_skipped[i].ssg, after_generated[i].ssg) << i;
        }
    }
}

}  // namespace
