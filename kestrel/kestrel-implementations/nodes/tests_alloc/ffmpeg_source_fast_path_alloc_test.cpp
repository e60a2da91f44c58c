// The media-file source's audio fast path: a request whose samples are decoded is served straight
// from the accumulator into the request's reserved memory; the only allocations on the way are the
// accumulator's copy of the samples and the buffer object (and what frees them again).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

namespace kestrel {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

TEST(FfmpegSourceAllocation, TheFastPathCopiesOnlyTheSamplesIntoTheReservedMemory) {
    testing::register_engine_once();
    const auto path = std::filesystem::temp_directory_path() /
                      ("velmora-fast-path-alloc-" + std::to_string(::getpid()) + ".wav");
    testing::TestMediaSpec spec;
    spec.container = "wav";
    spec.audio.push_back({.samples = testing::test_ramp(48000)});
    ASSERT_TRUE(testing::write_test_media(path, spec));
    auto node = make_ffmpeg_source(nullptr);
    ASSERT_TRUE(node->open_path(path.string()));
    auto consumer = testing::TestConsumer::connect(node, node->get_output_pins()[0], {});
    ASSERT_TRUE(consumer);
    const Uuid pin = node->get_output_pins()[0]->get_pin_id();
    const std::optional<TimeRange> playable = node->get_detail()->get().playable_range;

    // A request admitted and executed until it is Executing; `serve` runs the fast path for it.
    struct Admitted {
        SharedRequest shared;
        LocalRequest local;
    };
    auto admit = [&](std::int64_t first, std::uint64_t duration) {
        SharedRequest shared =
            Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1,
                                Timestamp{static_cast<double>(first), {1, 48000}}, duration);
        Admitted made{shared, LocalRequest(shared)};
        made.local.requesting_pin_id = pin;
        EXPECT_TRUE(node->prepare_request(made.local, playable));
        for (int pass = 0; pass < 8; ++pass)
            if (auto pending = node->reserve_request(nullptr, made.local); pending && !*pending) break;
        return made;
    };
    // Decode every sample the fast-path requests below ask for through one real pull, so they are
    // held however far the decode task has run ahead.
    {
        Admitted first = admit(0, 4096);
        for (int pass = 0; pass < 5000; ++pass) {
            auto pending = node->execute_request(first.local);
            ASSERT_TRUE(pending);
            if (!*pending) break;
            (void)first.shared->read()->semaphore()->wait_with_timeout(2);
        }
        ASSERT_EQ(first.local.get_produced_resources().size(), 1u);
    }
    for (std::int64_t first : {1024, 2048, 3072}) {
        Admitted request = admit(first, 1024);
        ASSERT_TRUE(
            request.shared->write()->update_state_for_node(node->get_node_id(), RequestState::Executing));
        const auto counts = allocations_and_frees_of([&] {
            auto served = node->try_audio_fast_path(request.local, 0);
            ASSERT_TRUE(served);
            EXPECT_EQ(*served, FfmpegSource::FastPath::Produced);
        });
        // The buffer object and the produced list's entry: the samples go straight from the held
        // ring into the reserved memory, with no copy between.
        EXPECT_LE(counts.allocations, 2u) << first;
        EXPECT_EQ(request.local.get_produced_resources().size(), 1u);
    }
    consumer->reset();
    node.reset();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrel
