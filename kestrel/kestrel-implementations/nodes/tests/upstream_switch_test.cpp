// The upstream switch: the routing-node scaffolding it shares, branch geometry and shape
// operations, request mapping with splitting and arming, the coverage check, execution and
// retirement, and a real graph of mock sources pulled through it end to end.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::entries_of;
using test::list_of;
using test::make_request;
using test::MockUpstream;
using test::samples48k;
using test::seconds;
using test::UpstreamSwitchRig;

// Timebase takes ticks per sample first and ticks per second second, so one sample of kNs lasts 1
// ns and one of k25 lasts 1/25 s. Timestamp{-1.0, kNs} below is therefore one nanosecond before
// zero.
constexpr Timebase kNs{1, 1'000'000'000u};
constexpr Timebase k25{1, 25};

// ------------------------------------------------------------------ scaffolding

TEST(RoutingScaffold, AnswersItsFiveInterfacesByNameAndIdentifierOnly) {
    UpstreamSwitchRig rig;
    const std::vector<const InterfaceId*> ids(rig.node->get_supported_interface_ids().begin(),
                                              rig.node->get_supported_interface_ids().end());
    // The vectors hold pointers, so the comparison is by address and order: the node has to hand
    // out these very identifier objects in this sequence, and equal copies of them would not
    // match.
    const std::vector<const InterfaceId*> expected{&IID_IUpstreamSwitch, &IID_INode, &IID_IRequestProcessor,
                                                   &IID_IRequestMapper, &IID_IStatePropagator};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(rig.node->get_primary_interface_id(), IID_IUpstreamSwitch);
    // Each half of this identifier belongs to an interface the node does support, but the name is
    // INode's and the uuid is the mapper's. A null answer shows that both must agree before a
    // query succeeds.
    const InterfaceId wrong{"INode", IID_IRequestMapper.uuid};
    EXPECT_EQ(rig.node->query_interface(wrong), nullptr);
    EXPECT_EQ(rig.node->query_interface(IID_IDownstreamSwitch), nullptr);
    EXPECT_EQ(rig.node->query_interface(IID_ITimelineDelegate), nullptr);
    EXPECT_EQ(rig.node->get_version(), (IHashable::Version{1, 0, 0}));
    EXPECT_EQ(rig.node->query_type_identity(), std::nullopt);
    EXPECT_EQ(rig.node->get_node_type(), NodeType::UpstreamSwitch);
}

TEST(RoutingScaffold, OnlyAZeroLocalTemporalOffsetIsStored) {
    UpstreamSwitchRig rig;
    // Zero is accepted in whichever timebase it is written, so the check concerns the instant and
    // not the timebase that comes with it.
    for (const Timebase base : {Timebase{1, 48000}, kNs, kRoutingDefaultTimebase})
        EXPECT_TRUE(rig.sw->set_local_temporal_offset_checked(Timestamp{0.0, base}));
    auto refused = rig.sw->set_local_temporal_offset_checked(Timestamp{1.0, kRoutingDefaultTimebase});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              "set_local_temporal_offset must be zero — this node owns its own coordinate system; a non-zero "
              "offset would silently misroute requests");
    // The refused call must leave the earlier zero in place. The slice offset set next is a
    // separate value and may be non-zero.
    EXPECT_EQ(rig.node->get_local_temporal_offset().nanosecond_key(), 0);
    rig.node->set_slice_offset(seconds(3));
    EXPECT_EQ(rig.node->get_slice_offset(), seconds(3));
    auto property = rig.sw->set_property_value(Property::of<PropertyId::AudioChannels>(2));
    ASSERT_FALSE(property);
    EXPECT_EQ(property.error().message(), "Cannot set property values on UpstreamSwitch");
}

// Run by the kestrel_nodes_checked test, in a process started with KESTREL_PLAYER_CHECKED.
TEST(RoutingCheckedDeathTest, ANodeWithTwoEqualOutputPinsStopsAtPrepare) {
    if (!is_checked_build()) GTEST_SKIP() << "needs a process started with KESTREL_PLAYER_CHECKED";
    MockUpstream twin{test::mono_format()};
    auto second = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    ASSERT_TRUE(twin.mock->add_output_pin(second));
    // Giving the added pin the format of the mock's own output is what makes the two equal. The
    // message then counts two output pins, one of them non-unique.
    second->set_properties(test::mono_format());
    LocalRequest asked = LocalRequest::new_with_global(make_request(seconds(0), 1));
    // EXPECT_DEATH runs the call in a child process and matches the text against that child's
    // stderr, so the stop does not end this test and the routing-node half below still runs.
    EXPECT_DEATH((void)twin.node->prepare_range(nullptr, asked, TimeRange{seconds(0), seconds(1)}),
                 "has 2 output pins, 1 of them non-unique");
    // A routing node's own pins pass.
    UpstreamSwitchRig rig;
    rig.add(seconds(1));
    LocalRequest request = LocalRequest::new_with_global(make_request(seconds(0), 1));
    EXPECT_TRUE(rig.sw->prepare_range(nullptr, request, TimeRange{}));
}

// ------------------------------------------------------------------ branches

TEST(UpstreamSwitchBranches, LookupFollowsTheHalfOpenBranchRanges) {
    // Laid end to end, these durations give the ranges [0, 2), [2, 5) and [5, 6) seconds. A start
    // belongs to its branch and an end does not: 2 s goes to branch 1, while 6 s, the end of the
    // last range, goes to none.
    const std::vector<Timestamp> durations{seconds(2), seconds(3), seconds(1)};
    struct Case {
        Timestamp t;
        std::optional<std::size_t> branch;
        double start_seconds;
    };
    for (const Case& c :
         {Case{seconds(0), 0, 0}, Case{seconds(1.999), 0, 0}, Case{seconds(2), 1, 2}, Case{seconds(5), 2, 5},
          Case{seconds(6), std::nullopt, 0}, Case{Timestamp{-1.0, kNs}, std::nullopt, 0}}) {
        auto hit = find_branch_for(durations, c.t);
        // A wrong presence has to stop the test here, because the lines after it dereference both
        // hit and c.branch. Cases that expect no branch leave the loop at the continue, so their
        // start_seconds is never compared.
        ASSERT_EQ(hit.has_value(), c.branch.has_value()) << c.t.display();
        if (!hit) continue;
        EXPECT_EQ(hit->index, *c.branch) << c.t.display();
        EXPECT_EQ(hit->start, seconds(c.start_seconds)) << c.t.display();
    }
    // Zero-length branches are never chosen.
    const std::vector<Timestamp> with_empty{seconds(0), seconds(1), seconds(0)};
    // The ranges are [0, 0), [0, 1) and [1, 1). The first contains no instant, so time 0 falls
    // through to branch 1, and 1 s finds nothing although a third branch begins there.
    EXPECT_EQ(find_branch_for(with_empty, seconds(0))->index, 1u);
    EXPECT_FALSE(find_branch_for(with_empty, seconds(1)));
}

TEST(UpstreamSwitchBranches, ABoundaryAnHourInIsFoundExactly) {
    // 3,600.0001 s then 1 s: the frame at 3,600 s is still branch 0's, at local 3,600 s.
    const std::vector<Timestamp> durations{Timestamp{3'600'000'100'000.0, kNs}, seconds(1)};
    // The branch outlasts the hour by only 100,000 ns. If its length were rounded to milliseconds,
    // 3,600 s would land on the boundary and be given to branch 1 at local time 0.
    auto hit = find_branch_for(durations, seconds(3600));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->index, 0u);
    EXPECT_EQ(Timestamp::compare_exact(seconds(3600) - hit->start, seconds(3600)),
              std::strong_ordering::equal);
}

TEST(UpstreamSwitchBranches, AttachingPlacesBranchesAndTellsOnlyTheNewHead) {
    UpstreamSwitchRig rig;
    const Uuid a = rig.add(seconds(2));
    const Uuid b = rig.add(seconds(3));
    const Uuid c = rig.add(seconds(1));
    EXPECT_EQ(rig.sw->query_coverage(), seconds(6));
    // A TimeRange pairs a start with a duration, not with an end: this branch starts at 2 s, after
    // a, and lasts 3 s. That puts c at 5 s, the offset its head was given on attaching.
    EXPECT_EQ(rig.sw->query_branch_range(b), (TimeRange{seconds(2), seconds(3)}));
    EXPECT_EQ(rig.heads[2].node->get_local_temporal_offset(), seconds(5));

    auto input = rig.sw->create_branch_input();
    ASSERT_TRUE(input);
    // A created input is not yet part of the sequence. The node still lists three input pins, and
    // the pin takes up time only once attach_branch_at succeeds.
    EXPECT_EQ(rig.node->get_input_pins().size(), 3u);
    // The pin is unwired in this call as well, yet the refusal speaks of the position, so the
    // position is checked before the wiring. The next call uses a valid position to reach the
    // wiring check.
    auto past = rig.sw->attach_branch_at(*input, seconds(1), 4);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(
        past.error().message(),
        "UpstreamSwitch::attach_branch_at: position 4 is past the end of the 3-branch temporal sequence");
    auto unwired = rig.sw->attach_branch_at(*input, seconds(1), 0);
    ASSERT_FALSE(unwired);
    EXPECT_EQ(
        unwired.error().message(),
        "UpstreamSwitch::attach_branch_at: branch input pin is not connected to a head output pin (wire its "
        "negotiated head before attaching)");

    // The link is made from both ends, first on the output and then on the input, before
    // attaching. The switch needs the connected head because attaching also gives that head its
    // offset.
    MockUpstream head{test::mono_format()};
    ASSERT_TRUE(head.output->connect_to_input_pin(*input));
    ASSERT_TRUE((*input)->connect_to_output_pin(head.output));
    // Inserting 4 s at the front moves a from 0 to 4 s and c from 5 to 9 s, and the coverage grows
    // from 6 to 10 s. The head of c keeps the 5 s it was told earlier, so the current layout must
    // be read from query_branch_range and not from the heads.
    ASSERT_TRUE(rig.sw->attach_branch_at(*input, seconds(4), 0));
    EXPECT_EQ(rig.sw->query_branch_range(a), (TimeRange{seconds(4), seconds(2)}));
    EXPECT_EQ(rig.sw->query_branch_range(c), (TimeRange{seconds(9), seconds(1)}));
    EXPECT_EQ(rig.heads[2].node->get_local_temporal_offset(), seconds(5));  // not told
    EXPECT_EQ(rig.sw->query_coverage(), seconds(10));
    // Position 0 in time is also the front of the pin list: input pins are kept in the order in
    // which their branches play.
    EXPECT_EQ(rig.node->get_input_pins().front()->get_pin_id(), (*input)->get_pin_id());

    // A zero-length branch leaves the coverage; removing every branch leaves none.
    rig.add(seconds(0));
    EXPECT_EQ(rig.sw->query_coverage(), seconds(10));
    // An id that matches no branch is an error and removes nothing. The five pins are the three
    // first branches, the 4 s one at the front and the zero-length one.
    auto unknown = rig.sw->remove_branch(new_v4_uuid());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(rig.node->get_input_pins().size(), 5u);
    // The range-for asks for the pin list once and then removes a branch for each entry, so it
    // relies on that list staying unchanged while the node's own pins go away.
    for (const auto& pin : rig.node->get_input_pins()) ASSERT_TRUE(rig.sw->remove_branch(pin->get_pin_id()));
    EXPECT_EQ(rig.sw->query_coverage().nanosecond_key(), 0);
    // Removing a branch also undoes the link on the head's side, which leaves the output free to
    // be connected elsewhere.
    EXPECT_FALSE(head.output->query_connected_input_pin());
}

TEST(UpstreamSwitchBranches, AHeadThatRefusesItsOffsetIsRefused) {
    // An upstream switch refuses every non-zero offset and is no downstream switch: its refusal stands.
    UpstreamSwitchRig rig;
    rig.add(seconds(2));
    UpstreamSwitchRig inner;
    inner.add(seconds(1));
    // As the second branch, the inner switch would start at 2 s and so be given a 2 s offset,
    // which its zero-only rule refuses. The outer call passes that InvalidArgument on.
    auto attached = rig.sw->add_branch(inner.node->get_output_pins().front(), seconds(1));
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().error_type(), ErrorType::InvalidArgument);
    // The failed add leaves no half-attached pin behind: the outer switch has just the one branch
    // it had before.
    EXPECT_EQ(rig.node->get_input_pins().size(), 1u);
}

TEST(UpstreamSwitchBranches, InitializationIsOnceAndBranchInputsNeedIt) {
    UpstreamSwitchRig video(false);
    auto again = video.sw->initialize_for_audio(48000, 2, AudioSampleFormat::F32);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(again.error().message(),
              "UpstreamSwitch already initialized for Video; rejected subsequent initialize_for_Audio "
              "(initialize_for_video / initialize_for_audio are mutually exclusive and may be called exactly "
              "once per switch)");
    // The medium fixed at initialization decides which properties the switch answers for. After
    // the rejected audio call it still has video dimensions and no audio timebase.
    EXPECT_FALSE(video.sw->query_property_value(PropertyId::AudioTimebase));
    EXPECT_TRUE(video.sw->query_property_value(PropertyId::VideoDimensions));

    // Constructed without the rig, this switch has had neither initialize call. It has no
    // properties yet, and branch inputs are refused because there is no medium to create them for.
    auto fresh = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
    auto node = query_interface_from_shared<INode>(fresh);
    EXPECT_EQ(node->get_node_state(), NodeState::Uninitialized);
    EXPECT_TRUE(node->get_properties().get_object().empty());
    auto early = fresh->create_branch_input();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(),
              "UpstreamSwitch::add_branch / create_branch_input called before initialize_for_video/audio");

    UpstreamSwitchRig audio;
    EXPECT_EQ(audio.node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(audio.node->get_output_pins().size(), 1u);
    auto input = audio.sw->create_branch_input();
    ASSERT_TRUE(input);
    // The call above returned a usable pin, but the node does not list it until it is attached,
    // just as for a switch that already has branches.
    EXPECT_TRUE(audio.node->get_input_pins().empty());
    EXPECT_EQ(audio.sw->query_property_value(PropertyId::AudioTimebase),
              Property::of<PropertyId::AudioTimebase>(Timebase{1, 48000}));
}

TEST(UpstreamSwitchBranches, StateWalksGoUpstreamOnlyWhileBuilding) {
    UpstreamSwitchRig rig;
    const Uuid a = rig.add(seconds(1));
    const Uuid b = rig.add(seconds(1));
    // Up to Connected, a state walk visits the head of each branch in order. For Prepared and
    // Completed the list is empty, because those states reach heads branch by branch: mapping arms
    // a branch and takes its head to Prepared, and quiescing takes it to Completed. A general walk
    // would move heads that have no work.
    EXPECT_EQ(rig.sw->input_pin_ids_for_state_propagation(NodeState::Connected), (std::vector<Uuid>{a, b}));
    EXPECT_EQ(rig.sw->input_pin_ids_for_state_propagation(NodeState::Initialized), (std::vector<Uuid>{a, b}));
    EXPECT_TRUE(rig.sw->input_pin_ids_for_state_propagation(NodeState::Prepared).empty());
    EXPECT_TRUE(rig.sw->input_pin_ids_for_state_propagation(NodeState::Completed).empty());
}

TEST(UpstreamSwitchBranches, TheOutputAdvertisesTheHeadsDomainsOnce) {
    UpstreamSwitchRig rig;
    PropertiesMap heap = test::mono_format();
    heap.insert(Property::of<PropertyId::Domain>(IID_IHostHeapAllocatorDomain));
    const Uuid a = rig.add(seconds(1), heap);
    rig.add(seconds(1), heap);
    auto output = query_interface_from_shared<IBaseOutputPin>(rig.node->get_output_pins().front());
    // Both heads advertise the host heap domain, but the output lists it once. The list is a set
    // gathered over the branches, not one entry per head.
    EXPECT_EQ(output->query_produced_domains(), (std::vector<InterfaceId>{IID_IHostHeapAllocatorDomain}));
    ASSERT_TRUE(rig.sw->remove_branch(a));
    // With a gone, b is the only pin left, so the front of the list names it without its id having
    // been kept.
    ASSERT_TRUE(rig.sw->remove_branch(rig.node->get_input_pins().front()->get_pin_id()));
    EXPECT_FALSE(output->query_produced_domains());  // no head left advertising one
}

// ------------------------------------------------------------------ mapping

TEST(UpstreamSwitchMapping, AStraddlingAudioRequestSplitsOnceAndIsReusedWhenMappedAgain) {
    UpstreamSwitchRig rig;
    const Uuid a = rig.add(seconds(1));
    const Uuid b = rig.add(seconds(1));
    // The request covers samples 47,520 to 48,480 and the boundary lies at 48,000. It is cut into
    // 480 samples at local 47,520 for a and 480 samples at local 0 for b.
    SharedRequest parent = make_request(samples48k(47520), 960);
    SharedRequestList list = list_of({parent});
    auto mapped = rig.sw->map_requests(Uuid{}, list);
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].input_pin_id, a);
    EXPECT_EQ(mapped[1].input_pin_id, b);
    EXPECT_EQ(mapped[1].time_range, (TimeRange{seconds(0), seconds(1)}));  // in the branch's own time
    auto first = entries_of(mapped[0].request_list);
    auto second = entries_of(mapped[1].request_list);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].first, samples48k(47520));
    EXPECT_EQ(first[0].second->read()->duration(), 480u);
    EXPECT_EQ(second[0].first, samples48k(0));
    EXPECT_EQ(second[0].second->read()->duration(), 480u);
    EXPECT_EQ(rig.sw->query_live_request_count(a), 1u);
    // The counter is noted after the first pass so that the second can show it arms nothing: both
    // branches are armed already.
    const std::uint64_t armed = rig.sw->query_arm_counter();

    auto again = rig.sw->map_requests(Uuid{}, list);
    // Only the list objects are new. The child requests inside must be the same pointers as
    // before, since a head records its state on the child and execute later reads it there. Fresh
    // children on each pass would lose that progress.
    EXPECT_NE(again[0].request_list, mapped[0].request_list);  // one new list per branch per pass
    EXPECT_EQ(entries_of(again[0].request_list)[0].second, first[0].second);
    EXPECT_EQ(entries_of(again[1].request_list)[0].second, second[0].second);
    EXPECT_EQ(rig.sw->query_arm_counter(), armed);
    const RequestId parent_id = parent->read()->request_id();
    // Children are kept under the parent's request id. Two after two passes, not four, shows that
    // the second pass found the stored split.
    EXPECT_EQ(rig.sw->query_split_children(parent_id)->size(), 2u);
}

TEST(UpstreamSwitchMapping, WholeRequestsShareTheDownstreamRequestAtTheirBranchTime) {
    struct Case {
        bool audio;
        Timestamp start;
        std::uint64_t length;
        std::size_t branch;
        Timestamp local;
    };
    // Branch 0 is [0, 1) s, which is samples 0 to 47,999. A request for 960 samples at 47,040 ends
    // at 48,000, an exclusive end, so it needs no split. One that starts at 48,000 belongs wholly
    // to branch 1 at local time 0.
    for (const Case& c :
         {Case{false, seconds(0.99), 1, 0, seconds(0.99)}, Case{false, seconds(1), 1, 1, seconds(0)},
          Case{true, samples48k(47040), 960, 0, samples48k(47040)},  // ends on the boundary
          Case{true, samples48k(48000), 960, 1, samples48k(0)}}) {
        UpstreamSwitchRig rig(c.audio);
        rig.add(seconds(1));
        rig.add(seconds(1));
        SharedRequest request = make_request(c.start, c.length);
        auto mapped = rig.sw->map_requests(Uuid{}, list_of({request}));
        auto routed = entries_of(mapped[c.branch].request_list);
        ASSERT_EQ(routed.size(), 1u) << c.start.display();
        // Pointer equality: a request that fits one branch is passed on itself, with no child
        // made. Only the local time stored beside it in the list differs.
        EXPECT_EQ(routed[0].second, request);
        EXPECT_EQ(routed[0].first, c.local);
        // A branch with nothing to do still gets its entry, with an empty list. The index 1 -
        // c.branch picks the other branch because there are exactly two.
        EXPECT_TRUE(entries_of(mapped[1 - c.branch].request_list).empty());
    }
}

TEST(UpstreamSwitchMapping, PrepareRefusesRequestsOutsideTheCoverage) {
    UpstreamSwitchRig rig;
    rig.add(seconds(2));
    rig.add(seconds(4));
    struct Case {
        Timestamp t;
        bool accepted;
    };
    // Coverage is [0, 6) s. One nanosecond short of the end is accepted and the end itself
    // refused; zero is accepted and one nanosecond before it refused.
    for (const Case& c : {Case{seconds(6), false}, Case{Timestamp{5'999'999'999.0, kNs}, true},
                          Case{Timestamp{-1.0, kNs}, false}, Case{seconds(0), true}}) {
        LocalRequest request = LocalRequest::new_with_global(make_request(c.t, 1));
        auto prepared = rig.sw->prepare_range(nullptr, request, TimeRange{});
        EXPECT_EQ(prepared.has_value(), c.accepted) << c.t.display();
        // Both conditions are needed: error() may be read only when prepare_range really failed,
        // and the EXPECT above does not stop the test when it wrongly succeeds.
        if (!c.accepted && !prepared) {
            EXPECT_EQ(prepared.error().message(),
                      fmt::format("UpstreamSwitch::prepare_range: request local_timestamp {} outside switch "
                                  "coverage [0, {})",
                                  c.t.display(), rig.sw->query_coverage().display()));
        }
    }
    UpstreamSwitchRig hour;
    hour.add(Timestamp{3'600'000'100'000.0, kNs});
    // This request lies 50,000 ns before the end of a branch that lasts 3,600.0001 s. Rounded to
    // milliseconds the two would be equal and the request would be refused, so the coverage check
    // has to keep the full resolution.
    LocalRequest inside = LocalRequest::new_with_global(make_request(Timestamp{3'600'000'050'000.0, kNs}, 1));
    EXPECT_TRUE(hour.sw->prepare_range(nullptr, inside, TimeRange{}));
}

TEST(UpstreamSwitchMapping, AChildFailedAtItsHeadFailsTheParent) {
    UpstreamSwitchRig rig;
    rig.add(seconds(1));
    rig.add(seconds(1));
    SharedRequest parent = make_request(samples48k(47520), 960);
    // The return value is not needed here. The call is made for its side effect, which is to split
    // the parent and store the children that the later steps look up.
    rig.sw->map_requests(Uuid{}, list_of({parent}));
    LocalRequest local = LocalRequest::new_with_global(parent);
    ASSERT_TRUE(rig.sw->prepare_range(nullptr, local, TimeRange{}));
    ASSERT_TRUE(rig.sw->reserve(nullptr, local));
    const RequestId parent_id = parent->read()->request_id();
    auto children = rig.sw->query_split_children(parent_id);
    ASSERT_TRUE(children);
    // State is recorded per node, so the failure is written on the child under the id of the head
    // that feeds its branch. The second child is left alone: one failed child is enough to fail
    // the parent.
    ASSERT_TRUE((*children)[0]->write()->update_state_for_node(rig.heads[0].node->get_node_id(),
                                                               RequestState::Failed));
    auto executed = rig.sw->execute(nullptr, local);
    // The result has two layers. A value is present because the failure belongs to the request and
    // not to the execute call; the value is false because the request is no longer pending. The
    // failure itself appears in the parent's state for the switch, and the children are dropped.
    ASSERT_TRUE(executed);
    EXPECT_FALSE(*executed);
    EXPECT_EQ(parent->read()->query_request_state_for_node(rig.node->get_node_id()), RequestState::Failed);
    EXPECT_FALSE(rig.sw->query_split_children(parent_id));
    // Already finished: nothing changes.
    EXPECT_EQ(rig.sw->execute(nullptr, local), false);
}

TEST(UpstreamSwitchMapping, RetiringTheLastRequestOfAnOvertakenBranchQuiescesIt) {
    UpstreamSwitchRig rig;
    const Uuid a = rig.add(seconds(1));
    const Uuid b = rig.add(seconds(1));
    ASSERT_TRUE(rig.sw->set_state(NodeState::Negotiating));
    ASSERT_TRUE(rig.sw->set_state(NodeState::Connected));
    SharedRequest early = make_request(seconds(0.5), 1);
    SharedRequest late = make_request(seconds(1.5), 1);
    // The first pass has work only for a, and the second brings b its first request. That gives b
    // the higher stamp, which is how the switch later knows that a has been overtaken.
    rig.sw->map_requests(Uuid{}, list_of({early}));
    rig.sw->map_requests(Uuid{}, list_of({early, late}));
    EXPECT_EQ(rig.heads[0].node->get_node_state(), NodeState::Prepared);  // armed heads walk to Prepared
    EXPECT_EQ(rig.heads[1].node->get_node_state(), NodeState::Prepared);
    // A pipeline call moves a prepared head to Running.
    for (auto& head : rig.heads)
        ASSERT_TRUE(head.output->prepare_range(nullptr, TimeRange{seconds(0), seconds(1)}, PlayRate::unity(),
                                               RequestList::new_shared()));
    EXPECT_EQ(rig.heads[1].output->get_state(), NodeState::Running);
    EXPECT_EQ(rig.sw->query_branch_state(a), BranchPropagationState::Armed);
    EXPECT_EQ(rig.sw->query_branch_state(b), BranchPropagationState::Armed);
    EXPECT_LT(*rig.sw->query_branch_stamp(a), *rig.sw->query_branch_stamp(b));

    // Canceled before it was resourced: retired at once.
    LocalRequest first = LocalRequest::new_with_global(early);
    // The request was never prepared or reserved here, so there is no head to wait for and it goes
    // straight to Canceled. It was a's only live request, although it was mapped twice, and b
    // carries a later stamp, so a is quiesced and its head moves on to Completed.
    ASSERT_TRUE(rig.sw->cancel(nullptr, first));
    EXPECT_EQ(early->read()->query_request_state_for_node(rig.node->get_node_id()), RequestState::Canceled);
    EXPECT_EQ(rig.sw->query_branch_state(a), BranchPropagationState::Quiesced);
    EXPECT_EQ(rig.heads[0].output->get_state(), NodeState::Completed);

    LocalRequest second = LocalRequest::new_with_global(late);
    // Branch b loses its only request exactly as a did. The stamp order alone makes the outcomes
    // differ: the latest armed branch stays armed and its head keeps running.
    ASSERT_TRUE(rig.sw->cancel(nullptr, second));
    EXPECT_EQ(rig.sw->query_branch_state(b), BranchPropagationState::Armed);  // no later branch overtook it
    EXPECT_EQ(rig.heads[1].output->get_state(), NodeState::Running);
}

TEST(UpstreamSwitchMapping, CancelOfAnExecutingRequestWaitsForItsHead) {
    UpstreamSwitchRig rig;
    rig.add(seconds(1));
    SharedRequest request = make_request(seconds(0.5), 1);
    rig.sw->map_requests(Uuid{}, list_of({request}));
    LocalRequest local = LocalRequest::new_with_global(request);
    ASSERT_TRUE(rig.sw->prepare_range(nullptr, local, TimeRange{}));
    ASSERT_TRUE(rig.sw->reserve(nullptr, local));
    // After reserve, a cancel can only be started. The switch records Canceling and leaves the
    // final state to a later call, made once the head has answered.
    ASSERT_TRUE(rig.sw->cancel(nullptr, local));
    const Uuid node = rig.node->get_node_id();
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    // The request was routed whole, so the switch and the head keep their states on the same
    // object under different node ids. The test plays the head's part by writing under the head's
    // id.
    const Uuid head = rig.heads[0].node->get_node_id();
    ASSERT_TRUE(request->write()->update_state_for_node(head, RequestState::AwaitingResources));
    // AwaitingResources is not a final state for the head, so asking again changes nothing. Only
    // after the head reaches Canceled does the next cancel finish the request and release it from
    // the branch's live count.
    ASSERT_TRUE(rig.sw->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    ASSERT_TRUE(request->write()->update_state_for_node(head, RequestState::Canceled));
    ASSERT_TRUE(rig.sw->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceled);
    EXPECT_EQ(rig.sw->query_live_request_count(rig.pins[0]), 0u);
}

TEST(UpstreamSwitchMapping, ExecuteLeavesARequestItHasNotReservedAsItWas) {
    // The executor passes such requests over without asking: the switch's execute must answer
    // each as pending and touch nothing, whether whole or split, whatever its branch holds.
    struct Case {
        const char* name;
        Timestamp start;
        std::uint64_t length;
        std::optional<RequestState> state;  // none: no record for the switch
    };
    // 480 samples from 0.5 s end at 0.51 s, well inside the first branch, while 960 samples from
    // 47,520 cross the boundary at 48,000. The states go from no record at all up to the last one
    // before a reservation.
    const Case cases[] = {
        {"whole, no record", seconds(0.5), 480, std::nullopt},
        {"whole, initial", seconds(0.5), 480, RequestState::Initial},
        {"whole, awaiting resources", seconds(0.5), 480, RequestState::AwaitingResources},
        {"split, awaiting resources", samples48k(47520), 960, RequestState::AwaitingResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpstreamSwitchRig rig;
        rig.add(seconds(1));
        rig.add(seconds(1));
        SharedRequest request = make_request(c.start, c.length);
        rig.sw->map_requests(Uuid{}, list_of({request}));
        const Uuid node = rig.node->get_node_id();
        if (c.state) {
            ASSERT_TRUE(request->write()->update_state_for_node(node, *c.state));
        }
        LocalRequest local = LocalRequest::new_with_global(request);
        auto executed = rig.sw->execute(nullptr, local);
        ASSERT_TRUE(executed);
        EXPECT_TRUE(*executed);
        // Both sides are optional, so in the case with no state this also checks that execute did
        // not create a record for the switch.
        EXPECT_EQ(request->read()->query_request_state_for_node(node), c.state);
        EXPECT_TRUE(local.produced_resources().empty());
    }
}

TEST(UpstreamSwitchMapping, ARequestHashesAsWhatItPulls) {
    // Two switches alike but for their second head: requests routed to the first branch hash alike,
    // requests routed to (or split onto) the second do not.
    PropertiesMap stereo = test::mono_format();
    stereo.insert(Property::of<PropertyId::AudioChannels>(2));
    UpstreamSwitchRig a;
    a.add(seconds(1));
    a.add(seconds(1));
    UpstreamSwitchRig b;
    b.add(seconds(1));
    b.add(seconds(1), stereo);
    // Each call starts with a new hasher, so nothing carries over between requests. No mapping
    // comes first, so the switch must work out from the request alone which branches it would
    // pull.
    auto hash_of = [](UpstreamSwitchRig& rig, const SharedRequest& request) {
        KEHasher hasher;
        LocalRequest local = LocalRequest::new_with_global(request);
        auto hashed = rig.sw->hash_request(nullptr, local, hasher);
        EXPECT_TRUE(hashed);
        return hashed ? *hashed : Hash128{};
    };
    struct Case {
        Timestamp start;
        std::uint64_t length;
        bool alike;
    };
    for (const Case& c : {Case{seconds(0.5), 480, true}, Case{seconds(1.5), 480, false},
                          Case{samples48k(47520), 960, false}}) {
        // One request object is hashed through both switches, which leaves the heads as the only
        // difference. The straddling case counts as different because its second half comes from
        // the branch where the formats differ.
        SharedRequest request = make_request(c.start, c.length);
        EXPECT_EQ(hash_of(a, request) == hash_of(b, request), c.alike) << c.start.display();
    }
    // Past the coverage nothing is pulled: one zero byte stands for it, alike in both.
    SharedRequest outside = make_request(seconds(3), 1);
    EXPECT_EQ(hash_of(a, outside), hash_of(b, outside));
}

// ------------------------------------------------------------------ a real graph

TEST(UpstreamSwitchGraph, RampsCrossBothBoundariesBitExact) {
    UpstreamSwitchRig rig;
    // The boundaries fall at samples 1,000 and 1,700, neither of them a multiple of the 240-sample
    // pull. The pull at 960 takes 40 samples from the first head and 200 from the second; the pull
    // at 1,680 takes 20 from the second and 220 from the third.
    const std::vector<double> lengths{1000, 700, 1300};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        rig.add(samples48k(lengths[i]));
        test::produce_ramp(rig.heads[i], i);
        ASSERT_TRUE(rig.heads[i].mock->set_time_range(TimeRange{samples48k(0), samples48k(lengths[i])}));
    }
    // Asking for a single F32 channel is what allows the loop to read each buffer's bytes as 240
    // consecutive floats.
    auto consumer = testing::TestConsumer::connect(
        rig.node, rig.node->get_output_pins().front(),
        {Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(1),
         Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32)});
    ASSERT_TRUE(consumer) << consumer.error().message();
    std::vector<float> delivered;
    // Twelve pulls reach sample 2,880. A thirteenth would end at 3,120, past the 3,000 samples the
    // three heads cover.
    for (std::int64_t start = 0; start < 2880; start += 240) {
        auto pulled = (*consumer)->pull(samples48k(static_cast<double>(start)), 240);
        ASSERT_TRUE(pulled) << start << ": " << pulled.error().message();
        // A pull that crosses a boundary still delivers one buffer of full length, so the switch
        // has to join the two children's output before handing it on.
        ASSERT_EQ(pulled->size(), 1u) << start;
        auto buffer = std::dynamic_pointer_cast<IHostAudioBuffer>(pulled->front());
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->get_host_audio_buffer_descriptor().sample_count, 240u);
        auto data = buffer->realize_for_read(0).data;
        const auto* samples = reinterpret_cast<const float*>(data.data());
        delivered.insert(delivered.end(), samples, samples + 240);
    }
    std::vector<float> expected;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        for (std::int64_t f = 0; f < static_cast<std::int64_t>(lengths[i]); ++f)
            expected.push_back(test::ramp_value(i, f));
    // The expected ramps run to 3,000 samples and each restarts at local frame 0 of its head. They
    // are cut to the 2,880 pulled, and the comparison then allows no tolerance, so any scaling or
    // shift by one sample fails.
    expected.resize(2880);
    ASSERT_EQ(delivered.size(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) ASSERT_EQ(delivered[f], expected[f]) << "frame " << f;
}

TEST(UpstreamSwitchGraph, AVideoSwitchDeliversEachFrameFromItsBranchUnchanged) {
    UpstreamSwitchRig rig(false);
    PropertiesMap video;
    video.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{64, 48}));
    video.insert(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::RGBA));
    video.insert(Property::of<PropertyId::VideoNominalFrameRate>(Timebase{25, 1}));
    const std::vector<double> frames{2, 3};
    // Every image a head made, with its head and local frame.
    struct Made {
        std::shared_ptr<IResourceReservation> image;
        std::size_t head = 0;
        std::int64_t frame = 0;
    };
    // The list is shared because each handler is stored in its mock and captures it along with its
    // own copy of i. Keeping every image alive here also means that a later image cannot reuse an
    // earlier one's address and pass the pointer comparison by chance.
    auto made = std::make_shared<std::vector<Made>>();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        rig.add(Timestamp{frames[i], k25}, video);
        ASSERT_TRUE(
            rig.heads[i].mock->set_time_range(TimeRange{Timestamp{0.0, k25}, Timestamp{frames[i], k25}}));
        ASSERT_TRUE(
            rig.heads[i].mock->set_execute_handler([made, i](const std::shared_ptr<IRequestListExecutor>&,
                                                             const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                             LocalRequest& request) -> KestrelResult<void> {
                auto image = construct_from<IHostHeapImage>(IID_IHostHeapImage);
                if (auto done =
                        image->initialize(64, 48, NamedPixelFormat::RGBA, ColorSpace::Rgb, ColorRange::Full,
                                          FieldOrder::Progressive, request.local_timestamp, false);
                    !done)
                    return done;
                auto resource = query_interface_from_shared<IResourceReservation>(image);
                // The record is made before the next statement moves the resource into the request
                // and leaves the local pointer empty. The frame number is the head's own time
                // counted in 1/25 s.
                made->push_back(
                    Made{resource, i, request.local_timestamp.convert_to_timebase(k25).whole_samples()});
                request.push_produced_resource(std::move(resource));
                return {};
            }));
    }
    auto consumer = testing::TestConsumer::connect(rig.node, rig.node->get_output_pins().front(), {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    // Two frames then three: output frames 0 and 1 come from head 0, and frames 2, 3 and 4 are
    // frames 0, 1 and 2 of head 1.
    const std::vector<std::pair<std::size_t, std::int64_t>> expected{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}};
    for (std::size_t f = 0; f < expected.size(); ++f) {
        auto pulled = (*consumer)->pull(Timestamp{static_cast<double>(f), k25}, 1);
        ASSERT_TRUE(pulled) << f << ": " << pulled.error().message();
        ASSERT_EQ(pulled->size(), 1u);
        // Each pull must run one head exactly once. This check also makes the last entry the image
        // for this pull, which the comparisons below depend on.
        ASSERT_EQ(made->size(), f + 1);
        EXPECT_EQ(pulled->front(), made->back().image) << f;  // the head's own image
        EXPECT_EQ(made->back().head, expected[f].first) << f;
        EXPECT_EQ(made->back().frame, expected[f].second) << f;
    }
}

}  // namespace
}  // namespace kestrel
