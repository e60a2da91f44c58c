// A global allocator that counts, for tests that prove code allocates nothing.
//
// Linking velmora_counting_allocator replaces operator new and delete for the whole binary with
// malloc-based ones that count the calling thread's allocations while a probe is open:
//
//   EXPECT_EQ(velmora::testing::allocations_of([&] { mix(block); }), 0u);
//
// Keep binaries that use it apart from other tests, so nothing else runs under it.
#pragma once

#include <cstddef>
#include <utility>

namespace velmora::testing {

// Opens the calling thread's probe with a count of zero.
void start_counting_allocations();
// Closes the probe and answers how many allocations the thread made while it was open.
std::size_t stop_counting_allocations();

// The frees the calling thread made while its last probe was open.
std::size_t frees_counted();

// The allocations `f` makes on the calling thread.
template <class F>
std::size_t allocations_of(F&& f) {
    start_counting_allocations();
    std::forward<F>(f)();
    return stop_counting_allocations();
}

struct AllocationCounts {
    std::size_t allocations = 0;
    std::size_t frees = 0;
    friend bool operator==(const AllocationCounts&, const AllocationCounts&) = default;
};

// The allocations and frees `f` makes on the calling thread.
template <class F>
AllocationCounts allocations_and_frees_of(F&& f) {
    start_counting_allocations();
    std::forward<F>(f)();
    const std::size_t allocations = stop_counting_allocations();
    return {allocations, frees_counted()};
}

}  // namespace velmora::testing
