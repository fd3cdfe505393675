// Playing must not allocate: the render loop calls play_until for every block. This
// program counts every allocation made through the global operator new.

#include <gtest/gtest.h>

#include "sequencer/smf_sequencer.h"
#include "tests/sequencer/smf_bytes.h"
#include "tests/support/allocation_counter.h"

using namespace sequencer;

using namespace smf_test;

namespace {

// The callbacks do nothing, so an allocation counted in the measured stretch comes from the
// sequencer side and not from the receiver.
struct NullOutput : sequencer::output {
    void on_short_message(uint32_t, uint32_t) override {}
    void on_sysex(uint32_t, const uint8_t*, size_t) override {}
    void on_meta(uint8_t, const uint8_t*, size_t) override {}
    void on_reset() override {}
};

TEST(SmfAllocation, PlayingSeekingAndQueriesAllocateNothing) {
    Bytes events;
    // Each round advances 8 ticks, so 200 rounds end at tick 1600. At 96 ticks a second that is
    // about 16.7 s, inside the 20 s played below.
    for (int i = 0; i < 200; ++i)
        append(events, {0x08, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x02, 0x01, 0xF7});
    append(events, {0x00, 0xFF, 0x06, 0x07, 'l', 'o', 'o', 'p', 'E', 'n', 'd'});
    append(events, kEndOfTrack);
    const Bytes bytes = file(48, {events});
    SmfSequencer seq;
    ASSERT_TRUE(seq.load(bytes.data(), bytes.size()));
    NullOutput out;

    // Counting starts after the file is built and loaded, since those steps fill vectors. The
    // checks come after the second reading, so whatever GoogleTest allocates for them is not
    // counted.
    const long before = test_support::allocations_so_far();
    for (double t = 0; t < 20.0; t += 0.05) seq.play_until(t, out);
    seq.seek(0.0, out);
    seq.seek(3.0, out);
    seq.set_position(1.0);
    seq.play_until(100.0, out);
    const double loop_end = seq.find_marker_time("loopEnd");
    const int32_t ports = seq.port_count();
    const long after = test_support::allocations_so_far();

    EXPECT_EQ(after, before);
    EXPECT_GT(loop_end, 0.0);
    EXPECT_EQ(ports, 1);
    EXPECT_TRUE(seq.at_end());
}

}  // namespace
