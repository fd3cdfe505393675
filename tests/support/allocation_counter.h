// Counts every allocation made through the global operator new, for tests that check a
// render or playback path allocates nothing. Linking qz_allocation_counter replaces the
// global operators for the whole test program, so such a test is a program of its own.
#pragma once

namespace test_support {

// Allocations made so far through any form of the global operator new.
long allocations_so_far();

// Makes the allocation that brings the count to `number` fail, as when memory runs out:
// the throwing forms throw std::bad_alloc, the nothrow forms return null. 0 fails none.
void fail_allocation_number(long number);

}  // namespace test_support
