// The routing nodes under two threads: shape operations and re-publications on one thread while
// another maps, hashes and reads, as the realizer's thread and a pipeline thread do. Run under
// ThreadSanitizer to check the locking; here each run must finish with consistent answers.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/timeline_delegate/timeline_delegate.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::seconds;

constexpr int kRounds = 200;

// 24 requests of 20 ms, back to back: the last starts at 22080 and ends at 23040 samples, 0.48 s.
SharedRequestList many_requests() {
    std::vector<SharedRequest> requests;
    for (int i = 0; i < 24; ++i) requests.push_back(test::make_request(test::samples48k(960.0 * i), 960));
    return test::list_of(requests);
}

TEST(RoutingThreads, UpstreamSwitchRetimesWhileAnotherThreadMaps) {
    test::UpstreamSwitchRig rig;
    const Uuid first = rig.add(seconds(0.25));
    rig.add(seconds(1));
    SharedRequestList list = many_requests();
    std::thread shaper([&] {
        // At 0.25 s the first branch ends at sample 12000, inside the request that starts at
        // 11520; at 0.5 s it outlasts the whole list. The mapping must have two entries in both
        // cases.
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(rig.sw->set_branch_duration(first, seconds(i % 2 ? 0.25 : 0.5)));
    });
    for (int i = 0; i < kRounds; ++i) {
        auto mapped = rig.sw->map_requests(Uuid{}, list);
        ASSERT_EQ(mapped.size(), 2u);
        KEHasher hasher;
        // The request covers 0.2 s to 0.22 s, so it lies in the first branch under either
        // duration.
        LocalRequest request = LocalRequest::new_with_global(test::make_request(seconds(0.2), 960));
        ASSERT_TRUE(rig.sw->hash_request(nullptr, request, hasher));
        ASSERT_TRUE(rig.sw->query_branch_range(first));
    }
    shaper.join();
}

TEST(RoutingThreads, DownstreamSwitchReRangesWhileAnotherThreadMaps) {
    auto node = construct_from<INode>(IID_IDownstreamSwitch);
    auto* ds = dynamic_cast<DownstreamSwitch*>(node.get());
    test::MockUpstream head{test::mono_format()};
    auto input = ds->query_input_pin();
    ASSERT_TRUE(head.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(head.output));
    auto a = *ds->create_output();
    auto b = *ds->create_output();
    ASSERT_TRUE(ds->attach_output(a, TimeRange{seconds(0), seconds(10)}));
    ASSERT_TRUE(ds->attach_output(b, TimeRange{seconds(5), seconds(10)}));
    SharedRequestList list = many_requests();
    std::thread shaper([&] {
        // The range of b starts at 5 s or at 0, while the requests end at 0.48 s: b covers none of
        // them or all of them, and its mapping must have one entry either way.
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(
                ds->set_output_range(b->get_pin_id(), TimeRange{seconds(i % 2 ? 5 : 0), seconds(10)}));
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(ds->map_requests(a->get_pin_id(), list).size(), 1u);
        ASSERT_EQ(ds->map_requests(b->get_pin_id(), list).size(), 1u);
    }
    shaper.join();
    // All 24 requests lie in a's range, so the input must hold each of them once, wherever b's
    // range stood last.
    EXPECT_EQ(ds->query_input_requests()->read()->size(), 24u);
}

TEST(RoutingThreads, DelegateRepublishesWhileAnotherThreadReadsItsPins) {
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    TimelineAudioFormat format;
    ASSERT_TRUE(delegate->set_delivery(format));
    // Taken before the format changes, to show at the end that republishing keeps the pin's
    // identity.
    const Uuid output = delegate->query_output_pin()->get_pin_id();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            auto pin = delegate->query_output_pin();
            ASSERT_TRUE(pin);
            ASSERT_TRUE(pin->query_property_value(PropertyId::AudioSampleRate));
            ASSERT_TRUE(delegate->query_delivered_format());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The rate alternates, so from the second round on each call changes what the output pin
        // publishes while the reader looks at it.
        format.sample_rate = i % 2 ? 44100 : 48000;
        ASSERT_TRUE(delegate->set_delivery(format));
    }
    // Must come before join(), since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(delegate->query_output_pin()->get_pin_id(), output);
}

}  // namespace
}  // namespace kestrel
