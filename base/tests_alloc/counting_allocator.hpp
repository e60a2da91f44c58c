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

// The allocations `f` makes on the calling thread.
template <class F>
std::size_t allocations_of(F&& f) {
    start_counting_allocations();
    std::forward<F>(f)();
    return stop_counting_allocations();
}

}  // namespace velmora::testing
