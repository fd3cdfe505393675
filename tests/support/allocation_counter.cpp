/*
 * Replaces the global operators new and delete with versions over malloc and free, and passes each
 * allocation through one counter that can also make a chosen one fail. The counters are atomic, so
 * threads may allocate at once.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_failing_number{0};

void* counted_malloc(std::size_t size) {
    // The failing allocation is counted too, and later ones succeed again because the count has
    // moved past the number.
    if (++g_allocations == g_failing_number.load()) return nullptr;
    // malloc(0) may return null, which would look like exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

long test_support::allocations_so_far() {
    return g_allocations.load();
}

void test_support::fail_allocation_number(long number) {
    g_failing_number = number;
}

// Every form of the global operator new is counted, and every form of delete frees.
void* operator new(std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
