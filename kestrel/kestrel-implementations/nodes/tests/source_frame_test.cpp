// The frame every source shares, on the three nodes built so far: registration and slots, the start
// offset, the common output policy, prepare, the audio reservation, execute, cancel and the
// checked mode's pin check.
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::at48;
using test::RigRequest;
using test::SourceRig;
using RS = RequestState;

// One row per node under test. The name doubles as the prefix of the error texts the tests
// compare, so it must match what the node prints. Calling make builds a new rig, so no pin or
// request state carries over from one test to the next.
struct NodeKind {
    std::string type_name;
    SourceRig (*make)();
};
// The order matters: the sample format test further down takes the instruments by index, entries 1
// and 2. A new kind goes at the end, or those indexes must move with it.
const std::vector<NodeKind> kKinds = {
    {"PlaceholderSource", &SourceRig::placeholder},
    {"MidiSynthSource", &SourceRig::synth},
    {"SamplerSource", &SourceRig::sampler},
};

// Success maps to the empty string, so a table can hold "" for "accepted" and one comparison
// covers both outcomes. An error whose message is empty would look like success here.
std::string message_of(const KestrelResult<void>& result) {
    return result ? std::string() : result.error().message();
}

// A source with a playable range, for the frame's range check (the three nodes above hold none).
class RangedSource final : public SourceNode {
public:
    // The lambda runs while the base class argument is evaluated, before any part of this object
    // exists, so it may use the parameter but no member. Each instance gets its own random node
    // id, and the range is copied into the detail that the base then receives.
    explicit RangedSource(const TimeRange& range)
        : SourceNode("RangedSource", [&] {
              auto detail = std::make_unique<SourceDetail>();
              detail->core.node_id = new_v4_uuid();
              detail->playable_range = range;
              return detail;
          }()) {}
    const InterfaceId& get_primary_interface_id() const override { return IID_ISource; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }

private:
    // The array is static because the span returned above only points at it; a local array would
    // be gone by the time the caller reads it.
    static constexpr std::array<const InterfaceId*, 3> kIds{&IID_ISource, &IID_INode, &IID_IRequestProcessor};
    // Reports success without writing a sample. That is enough here, because the range test stops
    // at prepare_range and asks for no audio.
    KestrelResult<void> fill_audio(IHostAudioBuffer&, const CommittedAudioFormat&,
                                   const LocalRequest&) override {
        return {};
    }
    bool fills_planes() const override { return false; }
};

// Checks the fixed face of each node: the exact interface list, the primary interface, the state
// after construction, the output pins in order and the parent link of each pin.
TEST(SourceFrame, TheRegistryBuildsEachNodeWithItsInterfacesAndPins) {
    struct Case {
        SourceRig (*make)();
        std::vector<const InterfaceId*> ids;
        std::vector<MediaType> pins;
    };
    // The lists are compared element by element, so the order is part of the expectation. The
    // elements are pointers, which means an equal-looking id at another address would not match.
    const std::vector<const InterfaceId*> common{&IID_ISource,
                                                 &IID_INode,
                                                 &IID_IRequestProcessor,
                                                 &IID_IRequestMapper,
                                                 &IID_INodePropertyPolicy,
                                                 &IID_INodeHashInvalidation};
    // Puts the node's own interface in front of the shared six, giving seven ids. The test later
    // reads the first one back as the primary interface.
    auto with = [&](const InterfaceId* primary) {
        std::vector<const InterfaceId*> ids{primary};
        ids.insert(ids.end(), common.begin(), common.end());
        return ids;
    };
    const std::vector<Case> cases = {
        {&SourceRig::placeholder, with(&IID_IPlaceholderSource), {MediaType::Video, MediaType::Audio}},
        {&SourceRig::synth, with(&IID_IMidiSynthSource), {MediaType::Audio}},
        {&SourceRig::sampler, with(&IID_ISamplerSource), {MediaType::Audio}},
    };
    for (const Case& c : cases) {
        SourceRig rig = c.make();
        ASSERT_TRUE(rig.node);
        const auto supported = rig.node->get_supported_interface_ids();
        EXPECT_EQ(std::vector<const InterfaceId*>(supported.begin(), supported.end()), c.ids);
        EXPECT_EQ(&rig.node->get_primary_interface_id(), c.ids.front());
        for (const InterfaceId* id : c.ids) EXPECT_NE(rig.node->query_interface(*id), nullptr) << id->name;
        // A negative probe: an interface missing from the list must yield null and not some
        // unrelated cast.
        EXPECT_EQ(rig.node->query_interface(IID_IControllable), nullptr);
        EXPECT_EQ(rig.node->get_node_type(), NodeType::Source);
        EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
        EXPECT_TRUE(rig.node->get_input_pins().empty());
        EXPECT_EQ(rig.node->get_version(), (IHashable::Version{1, 0, 0}));
        EXPECT_FALSE(rig.node->query_type_identity());
        auto mapper = query_interface_from_shared<IRequestMapper>(rig.node);
        ASSERT_TRUE(mapper);
        // A source has no inputs to pass requests on to, so mapping gives an empty result, tried
        // here with a pin id that belongs to no pin.
        EXPECT_TRUE(mapper->map_requests(new_v4_uuid(), RequestList::new_shared()).empty());
        std::vector<MediaType> kinds;
        for (const auto& pin : rig.node->get_output_pins()) {
            // This has to be an ASSERT, since the next line indexes element 0 and would read out
            // of bounds on an empty list.
            ASSERT_EQ(pin->get_media_types().size(), 1u);
            kinds.push_back(pin->get_media_types()[0]);
            EXPECT_EQ(rig.node->get_output_pin_state(pin->get_pin_id()), NodeState::Initialized);
            EXPECT_EQ(pin->query_parent_node()->get_node_id(), rig.node->get_node_id());
        }
        // Pin order counts too: the placeholder must list video before audio.
        EXPECT_EQ(kinds, c.pins);
        // Each construction makes a new node with its own identifier.
        EXPECT_NE(c.make().node->get_node_id(), rig.node->get_node_id());
    }
}

// NaN needs its own row because every ordered comparison with it is false, so a plain "less than
// zero" test would let it through. Positive infinity passes such a test as well. Zero is the
// lowest accepted start.
TEST(SourceFrame, AStartOffsetMustBeNonNegativeAndFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Timestamp start;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {Timestamp{-1.0, {1, 1}}, false},       {Timestamp{-48000.0, test::k48k}, false},
        {Timestamp{nan, test::k48k}, false},    {Timestamp{inf, test::k48k}, false},
        {Timestamp{-inf, test::k48k}, false},   {Timestamp{0.0, test::k48k}, true},
        {Timestamp{72000.0, test::k48k}, true},
    };
    for (const NodeKind& kind : kKinds) {
        SourceRig rig = kind.make();
        auto source = query_interface_from_shared<ISource>(rig.node);
        ASSERT_TRUE(source);
        // All rows run on the same node, so the two accepted starts at the end also show that
        // earlier refusals do not block a later valid call.
        for (const Case& c : cases) {
            auto set = source->set_start_offset(c.start);
            if (c.accepted) {
                EXPECT_TRUE(set) << kind.type_name << " " << c.start.debug();
                // An accepted call holds no error, so the checks on the error below must be
                // skipped.
                continue;
            }
            ASSERT_FALSE(set) << kind.type_name << " " << c.start.debug();
            EXPECT_EQ(set.error().error_type(), ErrorType::InvalidArgument);
            // The same wording serves all refusals, including NaN and positive infinity, where the
            // printed value is what tells the reader the cause.
            EXPECT_EQ(
                set.error().message(),
                kind.type_name + "::set_start_offset: start must be non-negative, got " + c.start.debug());
        }
    }
}

TEST(SourceFrame, TheOutputPolicyRefusesAZeroChannelCountOrRate) {
    for (const NodeKind& kind : kKinds) {
        SourceRig rig = kind.make();
        auto policy = query_interface_from_shared<INodePropertyPolicy>(rig.node);
        ASSERT_TRUE(policy);
        const Uuid pin = rig.audio->get_pin_id();
        struct Case {
            Property value;
            std::string error;
        };
        // An empty error text means the value is accepted. A property left open with any() carries
        // no number that could be zero, so it passes even for the channel count.
        const std::vector<Case> cases = {
            {Property::of<PropertyId::AudioChannels>(0),
             kind.type_name + ": audio channel count must be non-zero"},
            {Property::of<PropertyId::AudioSampleRate>(0),
             kind.type_name + ": audio sample rate must be non-zero"},
            {Property::of<PropertyId::AudioChannels>(1), ""},
            {Property::of<PropertyId::AudioSampleRate>(44100), ""},
            {Property::any(PropertyId::AudioChannels), ""},
            {Property::any(PropertyId::AudioSampleFormat), ""},
        };
        for (const Case& c : cases) {
            // Each value goes in twice, first straight to the policy and then through the pin.
            // Both ways must give the same text, which shows that the pin hands on the policy's
            // error unchanged.
            EXPECT_EQ(message_of(policy->set_output_property_value(pin, c.value)), c.error)
                << c.value.display();
            EXPECT_EQ(message_of(rig.audio->set_property_value(c.value)), c.error) << "through the pin";
        }
        // The zero check belongs to the output side: the same zero channel count that was refused
        // above is accepted as an input property.
        EXPECT_TRUE(policy->set_input_property_value(pin, Property::of<PropertyId::AudioChannels>(0)));
    }
}

// Covers two rules: a node without a playable range refuses no timestamp, and preparing a request
// again succeeds without recording a further state.
TEST(SourceFrame, PrepareRunsOnceAndAdmitsEveryTimestampWithoutARange) {
    SourceRig rig = SourceRig::placeholder();
    for (double at : {0.0, -480.0, 1e12}) {
        RigRequest r(at48(at), 480);
        // The phase spans 0 to 480, yet the requests at -480 and 1e12 must still be admitted, so a
        // check against this argument would fail the test.
        const TimeRange phase{at48(0), at48(480)};  // the phase's range is not the node's
        ASSERT_TRUE(rig.node->prepare_range(nullptr, r.local, phase)) << at;
        EXPECT_EQ(rig.state(r.shared), RS::AwaitingResources);
        // The history length is taken between the two calls. Comparing the state alone would miss
        // a second AwaitingResources entry, since the state would read the same. Index 0 is the
        // entry of the one node that touched this request.
        const std::size_t history = r.shared->read()->node_updates()[0].second.history.size();
        ASSERT_TRUE(rig.node->prepare_range(nullptr, r.local, phase)) << "prepared twice";
        EXPECT_EQ(r.shared->read()->node_updates()[0].second.history.size(), history);
    }
}

// The start belongs to the range and the end does not: with 0 to 48000, a request at 47999 is
// admitted and one at 48000 is refused.
TEST(SourceFrame, APlayableRangeIsHalfOpen) {
    // The node type is defined in this test, so its casts are registered here, before the first
    // instance is made.
    register_casts<RangedSource, ISource, INode, IRequestProcessor>();
    auto node = std::make_shared<RangedSource>(TimeRange{at48(0), at48(48000)});
    struct Case {
        double at;
        bool admitted;
    };
    // Only the request's start is held against the range. The request at 47999 is 480 long and so
    // runs past 48000, but it is admitted all the same.
    for (const Case& c : std::vector<Case>{{0, true}, {47999, true}, {48000, false}, {-1, false}}) {
        RigRequest r(at48(c.at), 480);
        // The phase is far wider than any request in the table, so a refusal can come from the
        // node's own range alone.
        auto prepared = node->prepare_range(nullptr, r.local, TimeRange{at48(-1e9), at48(2e9)});
        EXPECT_EQ(prepared.has_value(), c.admitted) << c.at;
        if (c.admitted) continue;
        EXPECT_EQ(prepared.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(prepared.error().message(), "RangedSource::prepare_range: request local_timestamp " +
                                                  at48(c.at).display() + " outside node's playable range");
        // A refused prepare must leave no trace: the shared request has no state for this node,
        // not even a failed one.
        EXPECT_FALSE(r.shared->read()->query_request_state_for_node(node->get_node_id()));
    }
}

// The size is channels times bytes per sample times length. Two F32 channels of 1024 samples need
// 2 * 4 * 1024 = 8192 bytes, and six S32 channels of one sample need 6 * 4 * 1 = 24.
TEST(SourceFrame, TheAudioReservationHoldsEverySampleOfTheRequest) {
    struct Case {
        std::uint64_t channels;
        AudioSampleFormat format;
        std::uint64_t length;
        std::uint64_t bytes;
    };
    const std::vector<Case> cases = {
        {2, AudioSampleFormat::F32, 1024, 8192},
        {1, AudioSampleFormat::S16, 480, 960},
        {3, AudioSampleFormat::U8, 100, 300},
        {6, AudioSampleFormat::S32, 1, 24},
    };
    for (const Case& c : cases) {
        SourceRig rig = SourceRig::placeholder();
        rig.commit_audio(48000, c.channels, c.format, AudioChannelPacking::Interleaved);
        RigRequest r(at48(0), c.length);
        // Prepare has to come first: it records AwaitingResources, the state from which reserve
        // moves the request on to Resourced.
        ASSERT_TRUE(rig.node->prepare_range(nullptr, r.local, {}));
        ASSERT_TRUE(rig.node->reserve(test::as_sender(rig.audio), r.local));
        EXPECT_EQ(rig.state(r.shared), RS::Resourced);
        // Reserve writes the sender's pin into the request. Tests that skip reserve set this field
        // by hand before they call execute.
        EXPECT_EQ(r.local.requesting_pin_id, rig.audio->get_pin_id());
        // The tag is the key under which the memory is found again; the produce step releases the
        // reservation by the same name.
        auto memory = r.local.query_reserved_resource_by_tag("memory");
        ASSERT_TRUE(memory);
        EXPECT_EQ(memory->get_resource_size(), c.bytes) << c.channels << " channels of " << debug(c.format);
        EXPECT_TRUE(query_interface_from_shared<IHostHeapAllocation>(memory));
        EXPECT_EQ(r.shared->read()->query_required_resource_domains_for_node(rig.node->get_node_id()),
                  std::vector<InterfaceId>{IID_IHostHeapAllocatorDomain});
        // A second reserve of a Resourced request reserves nothing more.
        ASSERT_TRUE(rig.node->reserve(test::as_sender(rig.audio), r.local));
        EXPECT_EQ(r.local.reserved_resources().size(), 1u);
    }
}

// An unknown sender is not an error. The request stays in AwaitingResources, reports pending, and
// holds neither reserved nor produced resources.
TEST(SourceFrame, ARequestFromNoPinOfTheNodeWaitsAndReservesNothing) {
    SourceRig rig = SourceRig::synth();
    rig.commit_audio(48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    // A second node of the same kind, so its audio pin differs from the right one by identity and
    // not by type.
    SourceRig other = SourceRig::synth();
    for (const IRequestProcessor::Sender& sender :
         {IRequestProcessor::Sender{}, test::as_sender(other.audio)}) {
        RigRequest r(at48(0), 480);
        auto pending = test::prepare_reserve_execute(*rig.node, sender, r.local);
        ASSERT_TRUE(pending);
        // Two layers are checked: the line above says the call succeeded, this one that the
        // boolean inside it is true, meaning the work is still pending.
        EXPECT_TRUE(*pending);
        EXPECT_EQ(rig.state(r.shared), RS::AwaitingResources);
        EXPECT_TRUE(r.local.reserved_resources().empty());
        EXPECT_TRUE(r.local.produced_resources().empty());
    }
}

// The properties are looked up in a fixed order: rate, channels, sample format, packing. The last
// row commits packing alone and must still be told about the rate, the first gap in that order.
TEST(SourceFrame, TheCommittedFormatNamesTheFirstPropertyMissing) {
    struct Case {
        std::vector<Property> committed;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {{}, "AudioSampleRate"},
        {{Property::of<PropertyId::AudioSampleRate>(48000)}, "AudioChannels"},
        {{Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(2)},
         "AudioSampleFormat"},
        {{Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(2),
          Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32)},
         "AudioChannelPacking"},
        {{Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)}, "AudioSampleRate"},
    };
    for (const NodeKind& kind : kKinds) {
        for (const Case& c : cases) {
            SourceRig rig = kind.make();
            for (const Property& value : c.committed) ASSERT_TRUE(rig.audio->set_property_value(value));
            const std::string text =
                kind.type_name + ": audio pin has no committed " + c.missing + " — negotiate before requests";
            RigRequest r(at48(0), 480);
            ASSERT_TRUE(rig.node->prepare_range(nullptr, r.local, {}));
            auto reserved = rig.node->reserve(test::as_sender(rig.audio), r.local);
            ASSERT_FALSE(reserved) << kind.type_name << " " << c.missing;
            EXPECT_EQ(reserved.error().error_type(), ErrorType::InvalidState);
            EXPECT_EQ(reserved.error().message(), text);
            // The failed reserve did not make the request Resourced. The state is forced here so
            // that execute gets past its state check and reaches the format check, which must give
            // the same text.
            ASSERT_TRUE(r.shared->write()->update_state_for_node(rig.node->get_node_id(), RS::Resourced));
            auto executed = rig.node->execute(nullptr, r.local);
            ASSERT_FALSE(executed);
            EXPECT_EQ(executed.error().message(), text);
        }
    }
}

// The boolean in the result means "still pending". A request that waits, or that has no state for
// this node at all, answers true; a completed one answers false. None of the three is an error.
TEST(SourceFrame, ExecuteAnswersByTheRequestsState) {
    SourceRig rig = SourceRig::placeholder();
    rig.commit_audio(48000, 2, AudioSampleFormat::S16, AudioChannelPacking::Interleaved);
    const Uuid node = rig.node->get_node_id();
    RigRequest waiting(at48(0), 480);
    ASSERT_TRUE(rig.node->prepare_range(nullptr, waiting.local, {}));
    waiting.local.requesting_pin_id = rig.audio->get_pin_id();
    auto pending = rig.node->execute(nullptr, waiting.local);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending) << "AwaitingResources";
    EXPECT_TRUE(waiting.local.produced_resources().empty());

    RigRequest done(at48(0), 480);
    done.local.requesting_pin_id = rig.audio->get_pin_id();
    // Steps through the states one at a time in their normal order, in place of a real prepare and
    // reserve.
    for (RS s : {RS::Resourced, RS::AwaitingInputs, RS::Executing, RS::Completed})
        ASSERT_TRUE(done.shared->write()->update_state_for_node(node, s));
    pending = rig.node->execute(nullptr, done.local);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending) << "Completed";

    RigRequest none(at48(0), 480);
    none.local.requesting_pin_id = rig.audio->get_pin_id();
    pending = rig.node->execute(nullptr, none.local);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending) << "no state";
}

// Cancel succeeds in each case, but it acts only on a request that is still open. One that is
// Completed, Canceled or Failed keeps both its state and its resources.
TEST(SourceFrame, CancelReleasesWhatTheRequestHoldsUnlessItIsOver) {
    const auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    struct Case {
        std::vector<RS> walk;
        bool changes;
    };
    const std::vector<Case> cases = {
        {{RS::AwaitingResources}, true},
        {{RS::Resourced}, true},
        {{RS::Resourced, RS::AwaitingInputs, RS::Executing}, true},
        {{RS::Resourced, RS::AwaitingInputs, RS::Executing, RS::Completed}, false},
        {{RS::Canceled}, false},
        {{RS::Resourced, RS::Failed}, false},
    };
    for (const Case& c : cases) {
        SourceRig rig = SourceRig::placeholder();
        RigRequest r(at48(0), 480);
        // Read before the two allocations below, so a request that keeps them shows 64 + 32 = 96
        // bytes more. The request of the previous row is destroyed by then and no longer counts.
        const std::uint64_t used = heap->get_resource_status().used;
        r.local.push_reserved_resource_tagged("memory", heap->allocate_memory(64));
        r.local.push_produced_resource(heap->allocate_memory(32));
        for (RS s : c.walk) ASSERT_TRUE(r.shared->write()->update_state_for_node(rig.node->get_node_id(), s));
        ASSERT_TRUE(rig.node->cancel(nullptr, r.local));
        // For a request that is already over, the expected state is simply the last one of its
        // walk.
        EXPECT_EQ(rig.state(r.shared), c.changes ? RS::Canceled : c.walk.back()) << debug(c.walk.back());
        EXPECT_EQ(r.local.reserved_resources().empty(), c.changes);
        EXPECT_EQ(r.local.produced_resources().empty(), c.changes);
        EXPECT_EQ(heap->get_resource_status().used, c.changes ? used : used + 96);
    }
}

// The call moves a Resourced or Executing request to Executing, attaches the product and drops the
// tagged reservation. It does not set Completed. From a completed request it returns success but
// changes nothing, and from any other listed state it fails.
TEST(SourceFrame, WalkAndPushProducedTakesARequestThroughTheWalkOnly) {
    SourceRig rig = SourceRig::placeholder();
    // The method under test is called through SourceNode, so the rig's pointer is cast down first.
    auto node = std::dynamic_pointer_cast<SourceNode>(rig.node);
    ASSERT_TRUE(node);
    const auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    struct Case {
        std::vector<RS> walk;
        std::string error;
        bool attached;
    };
    const std::vector<Case> cases = {
        {{}, "PlaceholderSource: unexpected state None on synchronous complete", false},
        {{RS::AwaitingResources},
         "PlaceholderSource: unexpected state Some(AwaitingResources) on synchronous complete",
         false},
        {{RS::Resourced, RS::Failed},
         "PlaceholderSource: unexpected state Some(Failed) on synchronous complete",
         false},
        {{RS::Resourced}, "", true},
        {{RS::Resourced, RS::AwaitingInputs, RS::Executing}, "", true},
        {{RS::Resourced, RS::AwaitingInputs, RS::Executing, RS::Completed}, "", false},
    };
    for (const Case& c : cases) {
        RigRequest r(at48(0), 480);
        for (RS s : c.walk) ASSERT_TRUE(r.shared->write()->update_state_for_node(node->get_node_id(), s));
        // Each row starts with a reservation under the tag, so the checks below can tell whether
        // the push took it away or a refusal left it alone.
        r.local.push_reserved_resource_tagged("memory", heap->allocate_memory(8));
        auto pushed = node->walk_and_push_produced(r.local, heap->allocate_memory(16), "memory");
        EXPECT_EQ(message_of(pushed), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(pushed.error().error_type(), ErrorType::InvalidState);
        }
        EXPECT_EQ(r.local.produced_resources().size(), c.attached ? 1u : 0u);
        EXPECT_EQ(r.local.reserved_resources().empty(), c.attached)
            << "the tagged reservation goes with the push";
        if (c.attached) {
            EXPECT_EQ(rig.state(r.shared), RS::Executing);
        }
    }
}

TEST(SourceFrame, AnInterleavedBufferNeedsItsHeapMemoryReservation) {
    SourceRig rig = SourceRig::placeholder();
    rig.commit_audio(48000, 1, AudioSampleFormat::F32, AudioChannelPacking::Interleaved);
    // Supplies a reservation that has the right size, 480 mono F32 samples * 4 bytes = 1920, but
    // the wrong kind. The refusal must therefore come from its type and not from its size.
    const auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    struct Case {
        std::shared_ptr<IUnknown> memory;
        std::string error;
    };
    const std::vector<Case> cases = {
        {nullptr, "PlaceholderSource: no memory reservation for audio request"},
        {ledger->reserve_memory(1920),
         "PlaceholderSource: audio memory reservation is not an IHostHeapAllocation"},
    };
    for (const Case& c : cases) {
        RigRequest r(at48(0), 480);
        r.local.requesting_pin_id = rig.audio->get_pin_id();
        // The null row pushes nothing, which leaves the tag unknown to the request and leads to
        // the first error text.
        if (c.memory) {
            r.local.push_reserved_resource_tagged(
                "memory", query_interface_from_shared<IResourceReservation>(c.memory));
        }
        // Sets Resourced directly, because a real reserve would add proper heap memory and hide
        // both errors.
        ASSERT_TRUE(r.shared->write()->update_state_for_node(rig.node->get_node_id(), RS::Resourced));
        auto executed = rig.node->execute(nullptr, r.local);
        ASSERT_FALSE(executed);
        EXPECT_EQ(executed.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(executed.error().message(), c.error);
    }
}

TEST(SourceFrame, InstrumentsRefuseAtExecuteASampleFormatThatEscapedThePolicy) {
    // Skips the placeholder, entry 0, which takes S16 in other tests.
    for (const NodeKind& kind : {kKinds[1], kKinds[2]}) {
        SourceRig rig = kind.make();
        EXPECT_EQ(message_of(rig.audio->set_property_value(
                      Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16))),
                  kind.type_name +
                      (kind.type_name == "MidiSynthSource" ? ": cannot synthesize" : ": cannot render") +
                      " sample format S16 (F32 only)");
        auto base = query_interface_from_shared<IBaseOutputPin>(rig.audio);
        // The pin has just refused S16 through its policy. Here the whole property map is copied,
        // filled in and put back in one piece through the base pin, which does not ask the policy,
        // so a second check at execute is the one that must catch it.
        PropertiesMap forced = rig.audio->get_properties();
        forced.insert(Property::of<PropertyId::AudioSampleRate>(48000));
        forced.insert(Property::of<PropertyId::AudioChannels>(2));
        forced.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16));
        forced.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
        base->set_properties(std::move(forced));
        RigRequest r(at48(0), 480);
        auto executed = test::prepare_reserve_execute(*rig.node, test::as_sender(rig.audio), r.local);
        ASSERT_FALSE(executed);
        EXPECT_EQ(executed.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(executed.error().message(),
                  kind.type_name + ": committed sample format S16 escaped the F32-only policy");
    }
}

TEST(SourceFrame, TheConfigurationHashIsKeptUntilAPinChanges) {
    SourceRig rig = SourceRig::synth();
    // A new hasher per call, so each result depends on the node alone and not on what was hashed
    // before.
    auto hash_of = [&] {
        KEHasher hasher;
        EXPECT_TRUE(rig.node->hash(hasher));
        return hasher.finish_u128();
    };
    const Hash128 first = hash_of();
    EXPECT_EQ(hash_of(), first);
    rig.commit_audio(48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    const Hash128 committed = hash_of();
    EXPECT_NE(committed, first);
    // The synthesizer's settings reach the request hash, not the node's own.
    auto synth = query_interface_from_shared<IMidiSynthSource>(rig.node);
    synth->set_config(MidiSynthConfig{0.5f, 0.5f, 0.5f, 4, 2});
    // If the settings did count but the kept hash had not been dropped, this check would still
    // pass. The one after the invalidation closes that gap by forcing a new computation.
    EXPECT_EQ(hash_of(), committed);
    query_interface_from_shared<INodeHashInvalidation>(rig.node)->invalidate_node_hash();
    EXPECT_EQ(hash_of(), committed) << "recomputed to the same value";
}

using SourceFrameDeathTest = ::testing::Test;

TEST(SourceFrameDeathTest, TwoPinsOfOneHashStopTheFirstPrepareOfACheckedProcess) {
    // Both pins belong to one node, so once their properties are equal nothing is left to tell
    // their hashes apart.
    auto make_twins = [] {
        SourceRig rig = SourceRig::placeholder();
        // The video pin made to hold exactly what the audio pin holds.
        query_interface_from_shared<IBaseOutputPin>(rig.video)->set_properties(rig.audio->get_properties());
        return rig;
    };
    // The threadsafe style starts the test program again and runs this test from its top in the
    // child. The variable is set there, so the child skips this block; otherwise it would stop at
    // this prepare, before it reached the death statement.
    if (std::getenv("KESTREL_PLAYER_CHECKED") == nullptr) {
        SourceRig unchecked = make_twins();
        RigRequest r(at48(0), 480);
        EXPECT_TRUE(unchecked.node->prepare_range(nullptr, r.local, {}))
            << "an unchecked process does not look";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must come before the death statement, since the child process inherits the environment as it
    // stands at that moment.
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    // The expected text is a regular expression searched for in the child's error output, hence
    // the escaped parentheses. With two equal pins the count of non-unique ones is 1, not 2: the
    // first is not counted.
    EXPECT_DEATH(
        {
            SourceRig rig = make_twins();
            RigRequest r(at48(0), 480);
            (void)rig.node->prepare_range(nullptr, r.local, {});
        },
        "has 2 output pins, 1 of them non-unique \\(sharing a producing-pin hash with another\\) — a frame "
        "cache "
        "keyed at a pin would serve the wrong pin's frame; declare `fan_out` only if the pins are "
        "intentionally "
        "identical \\(a Tee / DownstreamSwitch\\)");
    // The environment belongs to the whole process, so the variable is removed again to keep later
    // tests in this process from seeing it.
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace kestrel
