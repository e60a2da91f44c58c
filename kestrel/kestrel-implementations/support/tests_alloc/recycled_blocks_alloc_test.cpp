// The objects the engine makes and drops on every pass take their bytes from the blocks the thread
// freed before: once one has been dropped the next of its kind allocates nothing, a thread keeps
// at most kKept blocks of a size (thousands of a request's size), and a thread takes only the
// blocks it freed itself. This binary replaces the global allocator with one that counts.
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {
namespace recycled_blocks_alloc_test {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

// A size no other code of this binary uses.
using Blocks = RecycledBlocks<200, 8>;

TEST(RecycledBlocks, AThreadTakesBackTheBlocksItFreedUpToItsBound) {
    void* first = Blocks::take();
    Blocks::give(first);
    void* again = nullptr;
    EXPECT_EQ(allocations_and_frees_of([&] { again = Blocks::take(); }), AllocationCounts{});
    EXPECT_EQ(again, first);
    Blocks::give(again);

    void* on_other_thread = nullptr;
    std::thread([&] {
        on_other_thread = Blocks::take();
        Blocks::give(on_other_thread);
    }).join();
    EXPECT_NE(on_other_thread, first) << "another thread's list is its own";
    EXPECT_EQ(Blocks::take(), first);

    // One more block than the list keeps: the last one given is freed.
    std::vector<void*> taken(Blocks::kKept + 1);
    taken[0] = first;
    for (std::size_t i = 1; i < taken.size(); ++i) taken[i] = Blocks::take();
    EXPECT_EQ(allocations_and_frees_of([&] {
                  for (void* block : taken) Blocks::give(block);
              }),
              (AllocationCounts{0, 1}));
    EXPECT_EQ(allocations_and_frees_of([&] {
                  for (std::size_t i = 0; i < Blocks::kKept; ++i) taken[i] = Blocks::take();
              }),
              AllocationCounts{});
    for (std::size_t i = 0; i < Blocks::kKept; ++i) Blocks::give(taken[i]);
}

// A request, and its local copy's resource table, made after one was dropped.
TEST(RecycledBlocks, ARequestAndItsResourcesMadeAgainAllocateNothing) {
    const std::shared_ptr<Semaphore> semaphore = Semaphore::new_shared(0, 64);
    const std::shared_ptr<IResourceReservation> resource;
    auto make = [&](std::uint64_t counter) {
        LocalRequest local(Request::new_shared(semaphore, counter, {}, 480));
        local.push_produced_resource(resource);
        local.push_reserved_resource_tagged("memory", resource);
        EXPECT_EQ(local.produced_resources().size(), 1u);
        EXPECT_EQ(local.reserved_resources().size(), 1u);
    };
    make(1);
    EXPECT_EQ(allocations_and_frees_of([&] { make(2); }), AllocationCounts{});
}

// A long lookahead over many tracks holds a few thousand requests at once, dropped together: made
// again, they all take their blocks back.
TEST(RecycledBlocks, AFewThousandRequestsMadeAgainAllocateNothing) {
    const std::shared_ptr<Semaphore> semaphore = Semaphore::new_shared(0, 64);
    constexpr std::size_t kAtOnce = 4096;
    std::vector<SharedRequest> held;
    held.reserve(kAtOnce);
    auto make_all = [&] {
        for (std::uint64_t counter = 0; counter < kAtOnce; ++counter)
            held.push_back(Request::new_shared(semaphore, counter, {}, 480));
    };
    make_all();
    held.clear();
    EXPECT_EQ(allocations_and_frees_of(make_all), AllocationCounts{});
    EXPECT_EQ(allocations_and_frees_of([&] { held.clear(); }), AllocationCounts{});
}

}  // namespace
}  // namespace recycled_blocks_alloc_test
}  // namespace kestrel
