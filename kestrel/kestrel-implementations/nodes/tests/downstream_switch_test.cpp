// The downstream switch: its interfaces and mirrored properties, output attachment, ranges and
// removal in the shape window, request mapping shared between outputs, execution handing the
// input's results to every asking output, the two-sided cancel and state propagation.
#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::entries_of;
using test::list_of;
using test::make_request;
using test::MockUpstream;
using test::seconds;

// Takes a start and a length in seconds, not a start and an end: range_s(5, 10) covers 5 s up to
// 15 s.
TimeRange range_s(double start, double duration) { return TimeRange{seconds(start), seconds(duration)}; }

// Holds a switch with a mock upstream in front of it. `node` owns the object and `ds` is a raw
// view of that same object, so `node` has to be declared first: `ds` is initialised from it and is
// valid for as long as it lives.
struct DownstreamRig {
    std::shared_ptr<INode> node = construct_from<INode>(IID_IDownstreamSwitch);
    DownstreamSwitch* ds = dynamic_cast<DownstreamSwitch*>(node.get());
    MockUpstream head{test::mono_format()};

    // Wires the head to the input from both ends, since each pin is told of its peer by a call of
    // its own. With `wire` false the input stays unconnected, for the tests of what the switch
    // does without an upstream. The checks are EXPECT because GoogleTest's ASSERT returns from the
    // function, which a constructor does not allow.
    explicit DownstreamRig(bool wire = true) {
        if (!wire) return;
        auto input = ds->query_input_pin();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
    }
    // Creates an output and attaches it behind those already there. Creating and attaching are
    // separate steps, and the range, given on the input's timeline, belongs to the second. Local
    // time 0 of the output is the start of that range.
    std::shared_ptr<IOutputPin> add(const TimeRange& range) {
        auto pin = ds->create_output();
        EXPECT_TRUE(pin);
        auto attached = ds->attach_output(*pin, range);
        EXPECT_TRUE(attached) << (attached ? "" : attached.error().message());
        return *pin;
    }
    // Reads the order from the node's own pin list rather than from the switch interface, so the
    // tests check what a user of INode sees.
    std::vector<Uuid> order() const {
        std::vector<Uuid> ids;
        for (const auto& pin : node->get_output_pins()) ids.push_back(pin->get_pin_id());
        return ids;
    }
};

TEST(DownstreamSwitchShape, ConstructedWithOneInputAndSevenInterfaces) {
    DownstreamRig rig(false);
    ASSERT_TRUE(rig.ds);
    EXPECT_EQ(rig.node->get_node_type(), NodeType::DownstreamSwitch);
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(rig.node->get_input_pins().size(), 1u);
    // The vectors hold pointers, so the comparison below checks the addresses of the interface id
    // constants as well as their order.
    const std::vector<const InterfaceId*> ids(rig.node->get_supported_interface_ids().begin(),
                                              rig.node->get_supported_interface_ids().end());
    const std::vector<const InterfaceId*> expected{&IID_IDownstreamSwitch, &IID_INode,
                                                   &IID_IRequestProcessor, &IID_INodePropertyPolicy,
                                                   &IID_IRequestMapper,    &IID_IStatePropagator,
                                                   &IID_INodeStateDriver};
    EXPECT_EQ(ids, expected);
    // The opposite switch and the timeline delegate are near relatives, and asking for either must
    // give null, not this object under another interface.
    EXPECT_EQ(rig.node->query_interface(IID_IUpstreamSwitch), nullptr);
    EXPECT_EQ(rig.node->query_interface(IID_ITimelineDelegate), nullptr);
    // With nothing wired there is no upstream to mirror, so the property object is empty. Setting
    // a value on the node itself is refused as well, because its properties come from the
    // connected upstream.
    EXPECT_TRUE(rig.node->get_properties().get_object().empty());
    auto refused = rig.ds->set_property_value(Property::of<PropertyId::AudioChannels>(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "a downstream switch is a delegate — it mirrors the upstream it connects, not a node-level "
              "set_property_value");
}

TEST(DownstreamSwitchShape, OutputsMirrorTheUpstreamAndKeepTheirOrder) {
    DownstreamRig rig;
    // No property was set on the switch, so these values can come from the wired head alone.
    EXPECT_EQ(rig.node->get_properties(), test::mono_format());
    // No output exists yet and the pin id is nil, so the answer rests on the value: 48000 is what
    // the head delivers and is accepted, 44100 differs and is refused with both values in the
    // message.
    EXPECT_TRUE(rig.ds->set_output_property_value(Uuid{}, Property::of<PropertyId::AudioSampleRate>(48000)));
    auto mirror = rig.ds->set_output_property_value(Uuid{}, Property::of<PropertyId::AudioSampleRate>(44100));
    ASSERT_FALSE(mirror);
    EXPECT_EQ(
        mirror.error().message(),
        fmt::format("DownstreamSwitch output pins mirror their upstream: {} was proposed but the upstream "
                    "delivers {}; all output pins must stay identical (negotiate a converter for a "
                    "divergent value)",
                    Property::of<PropertyId::AudioSampleRate>(44100).display(),
                    Property::of<PropertyId::AudioSampleRate>(48000).display()));

    auto a = rig.add(range_s(0, 1));
    auto b = rig.add(range_s(1, 1));
    auto c = rig.add(range_s(2, 1));
    EXPECT_EQ(a->get_properties(), test::mono_format());
    // A created pin has no place in the order until it is attached. Attaching `d` at position 0
    // moves the others back by one, which turns a, b, c into d, a, b, c.
    auto d = *rig.ds->create_output();
    ASSERT_TRUE(rig.ds->attach_output_at(d, range_s(3, 1), 0));
    EXPECT_EQ(rig.order(),
              (std::vector<Uuid>{d->get_pin_id(), a->get_pin_id(), b->get_pin_id(), c->get_pin_id()}));
    // A pin attaches once, even when the range is the same as before. The refusal leaves the order
    // at four outputs, as the count in the next message shows.
    auto twice = rig.ds->attach_output(d, range_s(3, 1));
    ASSERT_FALSE(twice);
    EXPECT_EQ(
        twice.error().message(),
        fmt::format("DownstreamSwitch::attach_output: output pin {} is already attached (each pin attaches "
                    "exactly once)",
                    uuid_to_string(d->get_pin_id())));
    // Position 5 lies beyond an order of four. `e` stays unattached, and the order checked at the
    // end of the test does not contain it.
    auto e = *rig.ds->create_output();
    auto past = rig.ds->attach_output_at(e, range_s(0, 1), 5);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(),
              "DownstreamSwitch::attach_output_at: position 5 is past the end of the 4-output order");

    // A range is replaced in place: `b` goes from 1 s with length 1 s to 7 s with length 2 s and
    // keeps its slot, since the order follows attachment and not time.
    ASSERT_TRUE(rig.ds->set_output_range(b->get_pin_id(), range_s(7, 2)));
    EXPECT_EQ(rig.ds->query_output_range(b->get_pin_id()), range_s(7, 2));
    // A new random id belongs to no output. Changing a range and removing an output both refuse
    // it, each naming itself in the message.
    const Uuid unknown = new_v4_uuid();
    EXPECT_EQ(rig.ds->set_output_range(unknown, range_s(0, 1)).error().message(),
              fmt::format("DownstreamSwitch::set_output_range: pin {} is not an attached output",
                          uuid_to_string(unknown)));
    EXPECT_EQ(rig.ds->remove_output(unknown).error().message(),
              fmt::format("DownstreamSwitch::remove_output: pin {} is not an attached output",
                          uuid_to_string(unknown)));
    // Taking `a` out closes the gap without reordering the rest, and its range is forgotten, so
    // the last query finds nothing.
    ASSERT_TRUE(rig.ds->remove_output(a->get_pin_id()));
    EXPECT_EQ(rig.order(), (std::vector<Uuid>{d->get_pin_id(), b->get_pin_id(), c->get_pin_id()}));
    EXPECT_FALSE(rig.ds->query_output_range(a->get_pin_id()));
}

TEST(DownstreamSwitchShape, AttachingNeedsAWiredInputAndTheShapeWindow) {
    DownstreamRig unwired(false);
    auto pin = unwired.ds->create_output();  // outside checked mode: an unmirrored pin
    ASSERT_TRUE(pin);
    // Creating a pin works without an upstream, attaching it does not: an attached output has to
    // mirror something. The error is InvalidState, because the same call can succeed once the
    // input is wired.
    auto attached = unwired.ds->attach_output(*pin, range_s(0, 1));
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(attached.error().message(),
              "DownstreamSwitch::attach_output: the input is not wired to an upstream sub-graph to mirror");
    // Mirroring again has the same precondition, even with no output attached.
    EXPECT_EQ(
        unwired.ds->remirror_outputs().error().message(),
        "DownstreamSwitch::remirror_outputs: the input is not wired to an upstream sub-graph to mirror");

    DownstreamRig rig;
    // Attached while the node is still Initialized, so that there is an existing output to change
    // and to remove once the shape window has closed.
    auto out = rig.add(range_s(0, 1));
    // The states are walked one at a time up to Prepared, the first state of this walk in which
    // the shape is fixed.
    ASSERT_TRUE(rig.ds->set_state(NodeState::Negotiating));
    ASSERT_TRUE(rig.ds->set_state(NodeState::Connected));
    ASSERT_TRUE(rig.ds->set_state(NodeState::Prepared));
    // The four refusals below share this ending and differ in the method name put in front of it.
    const std::string text =
        "is a shape mutation — valid at Initialized, Negotiating, or Connected; current state: Prepared";
    // Creating a pin still succeeds at Prepared; the window guards the attaching.
    auto late = *rig.ds->create_output();
    EXPECT_EQ(rig.ds->attach_output(late, range_s(1, 1)).error().message(),
              "DownstreamSwitch::attach_output " + text);
    EXPECT_EQ(rig.ds->set_output_range(out->get_pin_id(), range_s(1, 1)).error().message(),
              "DownstreamSwitch::set_output_range " + text);
    EXPECT_EQ(rig.ds->remirror_outputs().error().message(), "DownstreamSwitch::remirror_outputs " + text);
    EXPECT_EQ(rig.ds->remove_output(out->get_pin_id()).error().message(),
              "DownstreamSwitch::remove_output " + text);
}

TEST(DownstreamSwitchMapping, OverlappingOutputsShareOneInputRequest) {
    DownstreamRig rig;
    // The ranges are [0, 10) and [5, 15), so they overlap from 5 s to 10 s and input time 7 s lies
    // in both.
    auto first = rig.add(range_s(0, 10));
    auto second = rig.add(range_s(5, 10));
    SharedRequest shared = make_request(seconds(7), 1);
    auto a = rig.ds->map_requests(first->get_pin_id(), list_of({shared}));  // local 7 s on [0, 10)
    SharedRequestList asked_late = RequestList::new_shared();
    LocalRequest at2 = LocalRequest::new_with_global(shared);
    at2.local_timestamp = seconds(2);  // local 2 s on [5, 15) is input 7 s
    asked_late->write()->insert(std::move(at2));
    auto b = rig.ds->map_requests(second->get_pin_id(), asked_late);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // This compares the list pointers: both outputs are given the same input list, as the switch
    // has a single input to ask.
    EXPECT_EQ(a[0].request_list, b[0].request_list);
    EXPECT_EQ(a[0].input_pin_id, rig.ds->query_input_pin()->get_pin_id());
    // Two outputs asked, yet the input holds one entry at 7 s, the time both local timestamps map
    // to: 0 + 7 and 5 + 2. Two entries here would make the upstream produce the same data twice.
    auto input = entries_of(rig.ds->query_input_requests());
    ASSERT_EQ(input.size(), 1u);
    EXPECT_EQ(input[0].first, seconds(7));
    EXPECT_EQ(input[0].second, shared);
    // The pin ids are random, so creation order says nothing about id order. The expected ids are
    // sorted to match the answer of query_subscribers, unlike RequestSubscribers::of, which keeps
    // the order of asking.
    std::vector<Uuid> both{first->get_pin_id(), second->get_pin_id()};
    std::sort(both.begin(), both.end());
    // The request's lock is let go before the node is asked: the node takes it under its own.
    const RequestId shared_id = shared->read()->request_id();
    EXPECT_EQ(rig.ds->query_subscribers(shared_id), both);
    // The mapped range spans the outputs together, from the earliest start, 0 s, to the latest
    // end, 5 + 10 = 15 s. It is not the range of the asking output.
    EXPECT_EQ(b[0].time_range, range_s(0, 15));

    // Mapped again without it, one output lets go; the other keeps it in the input list.
    rig.ds->map_requests(first->get_pin_id(), RequestList::new_shared());
    EXPECT_EQ(entries_of(rig.ds->query_input_requests()).size(), 1u);
    // Removing an output also ends its asking. `second` was the last asker, so the request leaves
    // the input list with it.
    ASSERT_TRUE(rig.ds->remove_output(second->get_pin_id()));
    EXPECT_TRUE(entries_of(rig.ds->query_input_requests()).empty());
}

// The asking outputs of each request: an output asks once per request, in the order it first
// asked, and adding or taking off an asker answers how many ask then; taking an output away names
// the requests it was the last asker of, in the order they were first asked for.
TEST(DownstreamSwitchMapping, SubscribersAreKeptPerRequestAndOutput) {
    // The bookkeeping works on ids alone, so the ids are copied out and the requests are not kept.
    // Likewise the pins below are plain ids with no switch behind them.
    const RequestId r1 = make_request(seconds(1), 1)->read()->request_id();
    const RequestId r2 = make_request(seconds(2), 1)->read()->request_id();
    const RequestId r3 = make_request(seconds(3), 1)->read()->request_id();
    const Uuid a = new_v4_uuid();
    const Uuid b = new_v4_uuid();
    RequestSubscribers subscribers;
    EXPECT_EQ(subscribers.add(r1, b), 1u);
    EXPECT_EQ(subscribers.add(r2, a), 1u);
    EXPECT_EQ(subscribers.add(r1, a), 2u);
    // Zero marks a repeat and cannot be mistaken for a count, because an add that takes effect
    // leaves at least one asker.
    EXPECT_EQ(subscribers.add(r1, b), 0u) << "an output asks once";
    EXPECT_EQ(subscribers.add(r3, b), 1u);
    EXPECT_EQ(subscribers.count(r1), 2u);
    EXPECT_EQ(subscribers.count(r2), 1u);
    // `b` asked first and stays first; its repeated add neither moved it nor listed it twice.
    EXPECT_EQ(subscribers.of(r1), (std::vector<Uuid>{b, a}));
    // `b` never asked for r2, so nothing is removed and the answer is nullopt. That differs from
    // 0, which says that the last asker has just left.
    EXPECT_EQ(subscribers.remove(r2, b), std::nullopt);
    EXPECT_EQ(subscribers.add(r2, b), 2u);
    EXPECT_EQ(subscribers.remove(r2, a), std::optional<std::size_t>(1));
    EXPECT_EQ(subscribers.of(r2), (std::vector<Uuid>{b})) << "the other asker stays";
    EXPECT_EQ(subscribers.remove(r2, b), std::optional<std::size_t>(0));
    // Once its last asker has gone, a request reads like one never asked for: a count of zero and
    // an empty list.
    EXPECT_EQ(subscribers.count(r2), 0u);
    EXPECT_TRUE(subscribers.of(r2).empty());

    std::vector<RequestId> last;
    // At this point r1 has the askers b and a, and r3 has b alone. Taking `b` away therefore
    // reports r3, while r1 lives on with `a`.
    subscribers.remove_pin(b, [&](const RequestId& id) { last.push_back(id); });
    EXPECT_EQ(last, (std::vector<RequestId>{r3})) << "r1 is still asked for by a";
    EXPECT_EQ(subscribers.of(r1), (std::vector<Uuid>{a}));
    // `last` is not cleared between the calls, so the expected r3, r1 shows that this call added
    // r1 and nothing else.
    subscribers.remove_pin(a, [&](const RequestId& id) { last.push_back(id); });
    EXPECT_EQ(last, (std::vector<RequestId>{r3, r1}));
    EXPECT_TRUE(subscribers.empty());
}

TEST(DownstreamSwitchMapping, RequestsOutsideTheOutputRangeAreDroppedWithAWarning) {
    DownstreamRig rig;
    auto output = rig.add(range_s(5, 10));
    // The second output ends at 20 + 5 = 25 s, so the mapped range runs from 5 s for 20 s. It
    // includes the gap between 15 s and 20 s and does not depend on whether a request was kept.
    rig.add(range_s(20, 5));
    // Has to exist before the first mapping, because it collects the messages logged from here on.
    velmora::log::Capture capture;
    struct Case {
        double local;
        bool kept;
    };
    // The output is 10 s long in its local time and its end is exclusive: 10 falls out, 0 and
    // 9.999 stay in.
    for (const Case& c : {Case{10, false}, Case{0, true}, Case{9.999, true}}) {
        SharedRequestList list = RequestList::new_shared();
        LocalRequest request = LocalRequest::new_with_global(make_request(seconds(0), 1));
        // The global request sits at 0 s in each case. The local timestamp is what varies, and it
        // decides whether the request is kept.
        request.local_timestamp = seconds(c.local);
        list->write()->insert(std::move(request));
        auto mapped = rig.ds->map_requests(output->get_pin_id(), list);
        // Each mapping replaces what this output asked for before. The third case would otherwise
        // count two entries, its own and the one kept from the second.
        EXPECT_EQ(entries_of(mapped[0].request_list).size(), c.kept ? 1u : 0u) << c.local;
        EXPECT_EQ(mapped[0].time_range, range_s(5, 20));
    }
    const auto lines = capture.messages();
    // One line for three mappings: the dropped request warns and the two kept ones are silent.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find(fmt::format("DownstreamSwitch::map_requests: dropping request at local_timestamp {} "
                                  "outside output {}'s covered range",
                                  seconds(10).display(), uuid_to_string(output->get_pin_id()))),
        std::string::npos);
}

TEST(DownstreamSwitchRequests, TwoConsumersOfOneRequestPullItOnceAndShareItsBuffers) {
    DownstreamRig rig;
    // The head's samples follow a known ramp, so a sample's value tells which position of the
    // input it came from. The head's 60 s range makes 7 s a time it can deliver.
    test::produce_ramp(rig.head, 0);
    ASSERT_TRUE(rig.head.mock->set_time_range(range_s(0, 60)));
    auto first = rig.add(range_s(0, 10));
    auto second = rig.add(range_s(5, 10));
    // The outputs are attached above because the walk to Prepared closes the shape window.
    ASSERT_TRUE(rig.ds->set_state(NodeState::Negotiating));
    ASSERT_TRUE(rig.ds->set_state(NodeState::Connected));
    ASSERT_TRUE(rig.ds->set_state(NodeState::Prepared));

    SharedRequest shared = make_request(seconds(7), 480);
    SharedRequestList list_a = list_of({shared});
    // The second list holds the same shared request at local 2 s, which on an output starting at 5
    // s is input time 7 s again.
    SharedRequestList list_b = RequestList::new_shared();
    LocalRequest at2 = LocalRequest::new_with_global(shared);
    at2.local_timestamp = seconds(2);
    list_b->write()->insert(std::move(at2));
    const TimeRange phase = range_s(0, 20);
    for (auto [pin, list] : {std::pair{first, list_a}, std::pair{second, list_b}})
        ASSERT_TRUE(pin->prepare_range(nullptr, phase, PlayRate::unity(), list));
    // Reserving is repeated until the resources are there, and each call is preceded by a new pass
    // on the ledger of the list it is given. Four rounds must be enough to bring the request to
    // Resourced.
    for (int pass = 0; pass < 4; ++pass) {
        list_a->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(first->reserve(nullptr, list_a));
        list_b->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(second->reserve(nullptr, list_b));
    }
    const Uuid node = rig.node->get_node_id();
    // The state is stored on the shared request per node, not per output, so the switch has one
    // state here for both consumers.
    EXPECT_EQ(shared->read()->query_request_state_for_node(node), RequestState::Resourced);
    ASSERT_TRUE(first->execute(nullptr, list_a));
    ASSERT_TRUE(second->execute(nullptr, list_b));
    const RequestId id = shared->read()->request_id();
    // Looks the request up in the list the pin itself holds. A missing list or entry gives an
    // empty vector, so the size check below fails instead of a null pointer being followed.
    auto produced_at = [&](const std::shared_ptr<IOutputPin>& pin) {
        SharedRequestList held = pin->query_request_list(id);
        const LocalRequest* local = held ? held->read()->find_request(id) : nullptr;
        return local ? local->get_produced_resources() : std::vector<std::shared_ptr<IResourceReservation>>{};
    };
    auto produced_a = produced_at(first);
    auto produced_b = produced_at(second);
    ASSERT_EQ(produced_a.size(), 1u);
    EXPECT_EQ(produced_a, produced_b);                              // the same buffer objects
    EXPECT_EQ(rig.ds->query_input_requests()->read()->size(), 1u);  // pulled from upstream once
    auto buffer = std::dynamic_pointer_cast<IHostAudioBuffer>(produced_a[0]);
    ASSERT_TRUE(buffer);
    // The first float must be the ramp at sample 7 * 48000 = 336,000, which shows that the buffer
    // starts at the input time and not at the local 2 s of the second output.
    EXPECT_EQ(reinterpret_cast<const float*>(buffer->realize_for_read(0).data.data())[0],
              test::ramp_value(0, 7 * 48000));
}

TEST(DownstreamSwitchRequests, CancelWaitsForBothSides) {
    DownstreamRig rig;
    auto output = rig.add(range_s(0, 10));
    rig.add(range_s(20, 5));
    // Even an empty list is answered with the joint range of the outputs, [0, 10) and [20, 25), so
    // 0 s to 25 s.
    EXPECT_EQ(rig.ds->map_requests(output->get_pin_id(), RequestList::new_shared())[0].time_range,
              range_s(0, 25));
    // A mock sink is wired to the output from both ends. The switch can then find a downstream
    // node whose state on the request it has to wait for.
    auto consumer = construct_from<IMockNode>(IID_IMockNode);
    auto consumer_node = query_interface_from_shared<INode>(consumer);
    auto consumer_pin = construct_from<IMockInputPin>(IID_IMockInputPin);
    ASSERT_TRUE(consumer->initialize(NodeType::Sink, new_v4_uuid(), {}));
    ASSERT_TRUE(consumer->add_input_pin(consumer_pin));
    auto consumer_input = query_interface_from_shared<IInputPin>(consumer_pin);
    ASSERT_TRUE(output->connect_to_input_pin(consumer_input));
    ASSERT_TRUE(consumer_input->connect_to_output_pin(output));

    SharedRequest request = make_request(seconds(1), 1);
    LocalRequest local = LocalRequest::new_with_global(request);
    // Prepare and reserve bring the switch to Resourced. From there a cancel has resources to wait
    // for, unlike the early cancel at the end of this test.
    ASSERT_TRUE(rig.ds->prepare_range(nullptr, local, TimeRange{}));
    ASSERT_TRUE(rig.ds->reserve(nullptr, local));
    ASSERT_TRUE(rig.ds->reserve(nullptr, local));  // stays Resourced
    const Uuid node = rig.node->get_node_id();
    ASSERT_TRUE(rig.ds->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);

    const Uuid consumer_id = consumer_node->get_node_id();
    // The consumer is led through the states in sequence up to Executing. It is still working on
    // the request, so another cancel leaves the switch at Canceling.
    for (RequestState s : {RequestState::AwaitingResources, RequestState::Resourced,
                           RequestState::AwaitingInputs, RequestState::Executing})
        ASSERT_TRUE(request->write()->update_state_for_node(consumer_id, s));
    ASSERT_TRUE(rig.ds->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    // Now the consumer has finished, but the upstream is given an unfinished state. One finished
    // side is not enough.
    ASSERT_TRUE(request->write()->update_state_for_node(consumer_id, RequestState::Completed));
    const Uuid upstream = rig.head.node->get_node_id();
    ASSERT_TRUE(request->write()->update_state_for_node(upstream, RequestState::AwaitingResources));
    ASSERT_TRUE(rig.ds->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    // With the consumer Completed and the upstream Canceled, both sides have ended, and either way
    // of ending counts. The switch itself reaches Canceled through the next cancel call, so cancel
    // has to be called again until it does.
    ASSERT_TRUE(request->write()->update_state_for_node(upstream, RequestState::Canceled));
    ASSERT_TRUE(rig.ds->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceled);

    // A new request is needed, as the first has already ended. This one is prepared but never
    // reserved, so a single cancel takes it straight to Canceled.
    SharedRequest fresh = make_request(seconds(1), 1);
    LocalRequest early = LocalRequest::new_with_global(fresh);
    ASSERT_TRUE(rig.ds->prepare_range(nullptr, early, TimeRange{}));
    ASSERT_TRUE(rig.ds->cancel(nullptr, early));
    EXPECT_EQ(fresh->read()->query_request_state_for_node(node), RequestState::Canceled);
    EXPECT_EQ(rig.ds->execute(nullptr, early), true);  // never resourced: pending, nothing done
}

TEST(DownstreamSwitchRequests, StateWalksSkipAnUpstreamAlreadyThere) {
    DownstreamRig rig;
    const Uuid input = rig.ds->query_input_pin()->get_pin_id();
    // The head is still Initialized, so a walk to Prepared has to go through the input pin.
    EXPECT_EQ(rig.ds->input_pin_ids_for_state_propagation(NodeState::Prepared), (std::vector<Uuid>{input}));
    // Completed is not passed on to the upstream, although the head is not in that state.
    EXPECT_TRUE(rig.ds->input_pin_ids_for_state_propagation(NodeState::Completed).empty());
    EXPECT_TRUE(
        rig.ds->input_pin_ids_for_state_propagation(NodeState::Initialized).empty());  // head is Initialized
}

TEST(DownstreamSwitchRequests, AnUpstreamSwitchAttachesADownstreamHeadAnywhere) {
    // A downstream switch refuses every non-zero offset; as a branch head that refusal is ignored.
    DownstreamRig trunk;
    auto output = trunk.add(range_s(0, 10));
    test::UpstreamSwitchRig rig;
    // This first branch is 2 s long, so the branch added next starts at 2 s.
    rig.add(seconds(2));
    ASSERT_TRUE(rig.sw->add_branch(output, seconds(3)));
    EXPECT_EQ(rig.sw->query_branch_range(rig.node->get_input_pins().back()->get_pin_id()),
              (TimeRange{seconds(2), seconds(3)}));
    // The branch starts at 2 s in the upstream switch, yet the trunk's own offset is still zero,
    // so its outputs keep their local times.
    EXPECT_EQ(trunk.node->get_local_temporal_offset().nanosecond_key(), 0);
}

}  // namespace
}  // namespace kestrel
