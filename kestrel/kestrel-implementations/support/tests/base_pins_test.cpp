// The base input and output pins: links, phase forwarding, committed and resolved property values,
// accepted and produced domains, mirroring, and a source pulled through real pins.

#include <functional>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/node_core.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_node.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {
namespace {

using Lines = std::vector<std::string>;

const InterfaceId kHeap = IID_IHostHeapAllocatorDomain;
const InterfaceId kFfmpeg = IID_IFfmpegHostDomain;
const InterfaceId kNull = IID_INullDomain;

Property rate(std::uint64_t hz) { return Property::of<PropertyId::AudioSampleRate>(hz); }
Property domain(const InterfaceId& id) { return Property::of<PropertyId::Domain>(id); }

// Gives an unwired output pin that carries the listed values, set as one map. An empty list gives
// a pin that carries nothing, which is still a valid upstream to connect to.
std::shared_ptr<BaseOutputPin> output_with(std::vector<Property> values) {
    auto pin = BaseOutputPin::create();
    PropertiesMap map;
    for (auto& v : values) map.insert(std::move(v));
    pin->set_properties(std::move(map));
    return pin;
}

// A link is two halves, one stored on each pin. Phases and upstream lookups go through the input
// pin's half, mirroring goes through the output pin's half, so tests that need one direction
// connect that half alone. ASSERT_TRUE returns from this helper and not from the calling test,
// which goes on after a failure here.
void link(const std::shared_ptr<BaseOutputPin>& out, const std::shared_ptr<BaseInputPin>& in) {
    ASSERT_TRUE(out->connect_to_input_pin(in));
    ASSERT_TRUE(in->connect_to_output_pin(out));
}

// A node with a state, input pins, a property veto and a hash-invalidation counter.
class PolicyNode final : public INode,
                         public testing::InertRequestProcessor,
                         public testing::InertHashable,
                         public INodePropertyPolicy,
                         public INodeHashInvalidation {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IMockNode; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }

    NodeType get_node_type() const override { return NodeType::Filter; }
    NodeState get_node_state() const override { return state; }
    NodeState get_output_pin_state(const Uuid&) const override { return state; }
    Uuid get_node_id() const override { return pin_uuid(200); }
    PropertiesMap get_properties() const override { return {}; }
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override { return {}; }
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override { return inputs; }
    void set_local_temporal_offset(const Timestamp&) override {}
    Timestamp get_local_temporal_offset() const override { return {}; }
    void set_slice_offset(const Timestamp&) override {}
    Timestamp get_slice_offset() const override { return {}; }
    KestrelResult<void> set_execution_mode(const ExecutionMode&) override { return {}; }
    ExecutionMode get_execution_mode() const override { return {}; }

    // A value equal to veto is refused with the scripted error and other values pass. The output
    // setter forwards here, so one veto covers input and output pins alike, and the pin identifier
    // plays no part.
    KestrelResult<void> set_input_property_value(const Uuid&, const Property& value) override {
        if (veto && *veto == value) return std::unexpected(scripted_error());
        return {};
    }
    KestrelResult<void> set_output_property_value(const Uuid&, const Property& value) override {
        return set_input_property_value({}, value);
    }
    // The count lets a test tell a commit that signalled the node from one that was refused or
    // that changed nothing the node's hash depends on.
    void invalidate_node_hash() override { ++invalidations; }

    // Tests assign this directly, with no transition checks. An input pin's upstream lookup
    // behaves differently in Negotiating and in Connected, and the caching test switches between
    // the two through this field.
    NodeState state = NodeState::Initialized;
    // The order matters: an upstream walk that passes through this node tries these pins from the
    // front.
    std::vector<std::shared_ptr<IInputPin>> inputs;
    std::optional<Property> veto;
    int invalidations = 0;

    static constexpr std::array<const InterfaceId*, 4> kIds{
        &IID_IMockNode, &IID_INode, &IID_INodePropertyPolicy, &IID_INodeHashInvalidation};
};

struct RegisterPolicyNode {
    RegisterPolicyNode() {
        register_casts<PolicyNode, INode, IRequestProcessor, INodePropertyPolicy, INodeHashInvalidation>();
    }
};
// Constructed during static initialisation, so the casts from PolicyNode to its interfaces exist
// before a test in this file runs.
const RegisterPolicyNode kRegisterPolicyNode;

// An input pin owned by a PolicyNode.
struct OwnedInput {
    std::shared_ptr<PolicyNode> node = std::make_shared<PolicyNode>();
    std::shared_ptr<BaseInputPin> pin = BaseInputPin::create();
    // Setting the parent is what makes commits on the pin reach the node's veto and its
    // invalidation counter. A pin made by create() alone has no node to ask or to signal.
    OwnedInput() { pin->set_parent_node(node); }
};

// ------------------------------------------------------------------ input pin

TEST(BaseInputPin, AStoredConnectionRefusesASecondOneUntilDisconnected) {
    auto pin = BaseInputPin::create();
    // Nothing is stored yet, and disconnecting is still a success, so teardown code need not ask
    // first whether the pin was linked.
    EXPECT_TRUE(pin->disconnect_from_output_pin()) << "disconnecting an unconnected pin succeeds";
    auto first = BaseOutputPin::create();
    ASSERT_TRUE(pin->connect_to_output_pin(first));
    EXPECT_EQ(pin->query_connected_output_pin(), first);
    // The pin does not own its upstream, so this reset destroys it. The query then answers null
    // while the pin still records that a connection was made, and that record is what blocks the
    // next connect until a disconnect clears it.
    first.reset();
    EXPECT_EQ(pin->query_connected_output_pin(), nullptr);
    auto second = BaseOutputPin::create();
    auto refused = pin->connect_to_output_pin(second);
    ASSERT_FALSE(refused) << "a destroyed upstream still counts as connected";
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused.error().message(), "Input pin is already connected to an output pin");
    EXPECT_EQ(refused.error().file(), "kestrel-implementations/support/base_input_pin");
    ASSERT_TRUE(pin->disconnect_from_output_pin());
    EXPECT_TRUE(pin->connect_to_output_pin(second));
}

TEST(BaseInputPin, EveryPhaseOfAnUnconnectedPinFails) {
    auto pin = BaseInputPin::create();
    auto list = make_list({});
    // All five phases run while this vector is being built, with a null sender and an empty list.
    // The missing connection is reported before either of those matters, with one shared message.
    std::vector<KestrelResult<void>> results{pin->prepare_range(nullptr, kRange, PlayRate::unity(), list),
                                             pin->reserve(nullptr, list), pin->execute(nullptr, list),
                                             pin->cancel(nullptr, list), pin->complete_range(nullptr, list)};
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(r.error().message(), "Input pin is not connected to an output pin");
    }
}

TEST(BaseInputPin, MediaTypesAreTheUpstreamPins) {
    auto pin = BaseInputPin::create();
    EXPECT_TRUE(pin->get_media_types().empty());
    // Media types follow from the stream-index properties the upstream carries. An audio stream
    // index alone gives a list holding just Audio, even though the index itself is 0.
    auto up = output_with({Property::of<PropertyId::AudioStreamIndex>(0)});
    ASSERT_TRUE(pin->connect_to_output_pin(up));
    EXPECT_EQ(pin->get_media_types(), std::vector<MediaType>{MediaType::Audio});
}

TEST(BaseInputPin, AcceptedDomainsFromTheAcceptSetDefaultsOrMirror) {
    auto pin = BaseInputPin::create();
    // nullopt means that no restriction is known, and a Domain commit then passes unchecked. It
    // differs from an empty set, which would accept nothing and is refused a few lines below.
    EXPECT_EQ(pin->query_accepted_domains(), std::nullopt);
    ASSERT_TRUE(pin->set_accepted_domains({kHeap}));
    auto refused = pin->set_accepted_domains({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "an accept set must name at least one domain");
    // The refused call leaves the earlier set in place: the argument is checked before anything is
    // stored.
    EXPECT_EQ(pin->query_accepted_domains(), std::vector<InterfaceId>{kHeap});

    // Defaults: a Video arm and an any-media arm.
    std::vector<PinDomainArm> arms{{{kFfmpeg}, MediaType::Video, PinDomainSide::Accept},
                                   {{kHeap}, std::nullopt, PinDomainSide::Both}};
    struct Case {
        const char* name;
        std::vector<Property> upstream;  // nothing connected when empty
        InterfaceId expected;
    };
    // Traced through the two arms: an upstream with video alone matches the Video arm and gives
    // kFfmpeg. One with video and audio has no single medium, so it falls to the any-media arm and
    // gives kHeap, as does a pin with no upstream. The any-media arm counts for accepting because
    // its side is Both.
    for (const Case& c : std::vector<Case>{
             {"video only", {Property::of<PropertyId::VideoStreamIndex>(0)}, kFfmpeg},
             {"video and audio",
              {Property::of<PropertyId::VideoStreamIndex>(0), Property::of<PropertyId::AudioStreamIndex>(1)},
              kHeap},
             {"no upstream", {}, kHeap}}) {
        auto p = BaseInputPin::create();
        p->set_domain_defaults(arms);
        auto up = output_with(c.upstream);
        // An empty property list stands for no connection here, so the pin is left unlinked
        // instead of being tied to an upstream that carries nothing.
        if (!c.upstream.empty()) {
            ASSERT_TRUE(p->connect_to_output_pin(up));
        }
        EXPECT_EQ(p->query_accepted_domains(), std::vector<InterfaceId>{c.expected}) << c.name;
    }
    // The one arm asks for Video, and without an upstream there is no medium to match it. With no
    // any-media arm to fall back on, the answer stays nullopt.
    auto unmatched = BaseInputPin::create();
    unmatched->set_domain_defaults({{{kFfmpeg}, MediaType::Video, PinDomainSide::Accept}});
    EXPECT_EQ(unmatched->query_accepted_domains(), std::nullopt);

    // Mirroring: through an output pin to the input downstream of it.
    auto downstream = BaseInputPin::create();
    ASSERT_TRUE(downstream->set_accepted_domains({kNull}));
    auto switch_out = BaseOutputPin::create();
    auto branch = BaseInputPin::create();
    // The mirror is set while switch_out still has no downstream. The answer is looked up at query
    // time, so linking switch_out later changes what branch reports with no further call on
    // branch.
    branch->mirror_downstream_of(switch_out);
    EXPECT_EQ(branch->query_accepted_domains(), std::nullopt) << "no downstream input yet";
    link(switch_out, downstream);
    EXPECT_EQ(branch->query_accepted_domains(), std::vector<InterfaceId>{kNull});
    // branch does not keep the mirrored output alive, and neither does downstream, so this
    // destroys it. downstream and its accept set still exist, but the path to them is gone.
    switch_out.reset();
    EXPECT_EQ(branch->query_accepted_domains(), std::nullopt) << "a destroyed mirror mirrors nothing";
}

TEST(BaseInputPin, AnswersOnlyItsThreeInterfacesByNameAndIdentifier) {
    auto pin = BaseInputPin::create();
    EXPECT_NE(pin->query_interface(IID_IInputPin), nullptr);
    EXPECT_NE(pin->query_interface(IID_IRequestListProcessor), nullptr);
    InterfaceId other = IID_IInputPin;
    // One flipped bit in the last uuid byte leaves the rest of the identifier equal to
    // IID_IInputPin, so a lookup that compared less than the whole uuid would wrongly answer.
    other.uuid[15] ^= 1;
    EXPECT_EQ(pin->query_interface(other), nullptr);
    EXPECT_EQ(pin->get_primary_interface_id(), IID_IBaseInputPin);
    auto built = construct_from<IBaseInputPin>(IID_IBaseInputPin);
    ASSERT_NE(built, nullptr) << "the registry builds the real pin";
    // The cast tells BaseInputPin itself from another class that merely implements IBaseInputPin,
    // which the null check above could not do.
    EXPECT_NE(std::dynamic_pointer_cast<BaseInputPin>(built), nullptr);
}

TEST(BaseInputPin, AnUpstreamThatIsNoPhaseProcessorFailsEveryPhase) {
    // The upstream stops answering as a processor before the connection, or after it (the pin
    // keeps the cast from its connection, but asks the upstream again on every phase).
    for (const bool before_connecting : {true, false}) {
        SCOPED_TRACE(before_connecting ? "before connecting" : "after connecting");
        auto pin = BaseInputPin::create();
        auto up = std::make_shared<TestOutputPin>(pin_uuid(1), std::weak_ptr<RequestListExecutor>(),
                                                  std::weak_ptr<INode>());
        if (before_connecting) up->processor = false;
        // Connecting succeeds in both rounds, even when the upstream already refuses to act as a
        // processor. The fault shows up in the phases, not in the connection.
        ASSERT_TRUE(pin->connect_to_output_pin(up));
        up->processor = false;
        auto list = make_list({});
        std::vector<KestrelResult<void>> results{
            pin->prepare_range(nullptr, kRange, PlayRate::unity(), list), pin->reserve(nullptr, list),
            pin->execute(nullptr, list), pin->cancel(nullptr, list), pin->complete_range(nullptr, list)};
        for (const auto& r : results) {
            ASSERT_FALSE(r);
            // InterfaceError separates an upstream that is linked but cannot take phases from a
            // missing link, which gives InvalidState.
            EXPECT_EQ(r.error().error_type(), ErrorType::InterfaceError);
            EXPECT_EQ(r.error().message(), "Connected output pin does not implement IRequestListProcessor");
        }
    }
}

TEST(BaseInputPin, MirroringChainsThroughSeveralPinsAndSurvivesANewPinId) {
    // branch mirrors first_out, which feeds middle; middle mirrors second_out, which feeds sink.
    auto sink = BaseInputPin::create();
    // sink is given three things to look at from afar: an accept set, a sample rate and a
    // committed Domain. The first two are visible through both mirrors; the committed Domain stops
    // at sink.
    ASSERT_TRUE(sink->set_accepted_domains({kNull}));
    ASSERT_TRUE(sink->set_property_value(rate(48000)));
    ASSERT_TRUE(sink->set_property_value(domain(kNull)));
    auto second_out = BaseOutputPin::create();
    link(second_out, sink);
    OwnedInput middle;
    middle.pin->mirror_downstream_of(second_out);
    auto first_out = BaseOutputPin::create();
    link(first_out, middle.pin);
    OwnedInput branch;
    branch.pin->mirror_downstream_of(first_out);

    // Holds the full set of expectations for the wired chain, so the same checks can be repeated
    // after the identifiers change. The two commits it tries on branch are both refused, so
    // running it leaves no value behind that would alter a second run.
    auto check_chain = [&](const char* when) {
        EXPECT_EQ(branch.pin->query_accepted_domains(), std::vector<InterfaceId>{kNull}) << when;
        EXPECT_EQ(branch.pin->query_property_value(PropertyId::AudioSampleRate), rate(48000)) << when;
        EXPECT_EQ(branch.pin->query_property_value(PropertyId::Domain), std::nullopt) << when;
        // One entry, the sample rate: the mirrored map leaves out the Domain that sink has
        // committed.
        EXPECT_EQ(branch.pin->get_properties().get_object().size(), 1u) << when;
        // The proposal is compared with sink's 48000, reached from branch through first_out,
        // middle and second_out. The pins on the way hold no rate of their own.
        auto refused = branch.pin->set_property_value(rate(44100));
        ASSERT_FALSE(refused) << when;
        EXPECT_EQ(refused.error().message(),
                  "input pin mirrors a downstream requirement of AudioSampleRate:(48000) but "
                  "AudioSampleRate:(44100) was proposed")
            << when;
        // A proposed domain is judged against the mirrored accept set and not against sink's
        // committed Domain value, which is why the message speaks of accepted domains here and of
        // a mirrored requirement for the rate.
        auto foreign = branch.pin->set_property_value(domain(kHeap));
        ASSERT_FALSE(foreign) << when;
        EXPECT_EQ(foreign.error().message(),
                  "input pin accepts domain(s) [INullDomain]; IHostHeapAllocatorDomain "
                  "was proposed")
            << when;
    };
    check_chain("as wired");

    // A new identifier changes the identity only: no signal, the chain and the values stay.
    const int signals = branch.node->invalidations;
    branch.pin->set_pin_id(pin_uuid(42));
    middle.pin->set_pin_id(pin_uuid(43));
    EXPECT_EQ(branch.pin->get_pin_id(), pin_uuid(42));
    EXPECT_EQ(branch.node->invalidations, signals);
    EXPECT_EQ(middle.node->invalidations, 0);
    check_chain("after set_pin_id");
    // Links refer to the pin object, not to its identifier, so first_out still finds middle under
    // its new one.
    EXPECT_EQ(first_out->query_connected_input_pin(), middle.pin);

    // A mirror whose output has no downstream input, or is gone, mirrors nothing.
    ASSERT_TRUE(second_out->disconnect_from_input_pin());
    EXPECT_EQ(branch.pin->query_accepted_domains(), std::nullopt);
    EXPECT_EQ(middle.pin->query_property_value(PropertyId::AudioSampleRate), std::nullopt);
    EXPECT_TRUE(middle.pin->get_properties().get_object().empty());
    // These are the two values that branch refused while the chain was whole. With no mirrored
    // rate and no mirrored accept set, nothing is left to compare them with.
    EXPECT_TRUE(middle.pin->set_property_value(rate(44100)));
    EXPECT_TRUE(middle.pin->set_property_value(domain(kHeap)));
    auto lone = BaseInputPin::create();
    auto other_sink = BaseInputPin::create();
    ASSERT_TRUE(other_sink->set_property_value(rate(48000)));
    {
        // The inner scope limits the life of gone. other_sink and its 48000 outlive it, so the
        // nullopt after the block comes from the lost output pin and not from a lost value.
        auto gone = BaseOutputPin::create();
        link(gone, other_sink);
        lone->mirror_downstream_of(gone);
        EXPECT_EQ(lone->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    }
    EXPECT_EQ(lone->query_property_value(PropertyId::AudioSampleRate), std::nullopt);
    EXPECT_EQ(lone->query_accepted_domains(), std::nullopt);
    EXPECT_TRUE(lone->set_property_value(rate(44100)));
}

// A commit on an input pin is a requirement: the same value may be committed again, but a
// different one is refused until the first is removed. An output pin behaves otherwise and lets a
// new value replace the old.
TEST(InputPinPropertyValues, CommittedValuesAreFixedUntilRemoved) {
    OwnedInput in;
    ASSERT_TRUE(in.pin->set_property_value(rate(48000)));
    ASSERT_TRUE(in.pin->set_property_value(rate(48000)));
    EXPECT_EQ(in.node->invalidations, 2) << "an unchanged commit signals too";
    auto refused = in.pin->set_property_value(rate(44100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "input pin requires AudioSampleRate:(48000) but AudioSampleRate:(44100) was proposed");
    // Still 2: the refused commit neither stored a value nor signalled the node.
    EXPECT_EQ(in.node->invalidations, 2);
    EXPECT_EQ(in.pin->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    // Removal hands back the value it took out, and the second call answers nullopt because
    // nothing is stored any more. Once the slot is empty, 44100 is accepted below.
    EXPECT_EQ(in.pin->remove_property_value(PropertyId::AudioSampleRate), rate(48000));
    EXPECT_EQ(in.pin->remove_property_value(PropertyId::AudioSampleRate), std::nullopt);
    EXPECT_EQ(in.node->invalidations, 2) << "removing does not signal";
    EXPECT_TRUE(in.pin->set_property_value(rate(44100)));

    // The pin holds 44100 at this point, so 96000 would also be refused as a conflicting value.
    // Getting the scripted error instead shows that the node's policy is asked before the stored
    // value is compared.
    in.node->veto = rate(96000);
    auto vetoed = in.pin->set_property_value(rate(96000));
    ASSERT_FALSE(vetoed);
    EXPECT_EQ(vetoed.error(), scripted_error()) << "the policy's error passes unchanged";
}

TEST(InputPinPropertyValues, DomainsOutsideTheAcceptSetAreRefused) {
    auto pin = BaseInputPin::create();
    EXPECT_TRUE(pin->set_property_value(domain(kNull))) << "no accept set: every domain passes";
    auto other = BaseInputPin::create();
    // The refusal message lists the domains in the order given here, kHeap and then kFfmpeg, so
    // changing this order changes the expected text.
    ASSERT_TRUE(other->set_accepted_domains({kHeap, kFfmpeg}));
    auto refused = other->set_property_value(domain(kNull));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              "input pin accepts domain(s) [IHostHeapAllocatorDomain, IFfmpegHostDomain]; INullDomain was "
              "proposed");
    // Property::any names no particular domain, so there is nothing to hold against the accept
    // set. An output pin treats the same value differently and refuses to commit it.
    EXPECT_TRUE(other->set_property_value(Property::any(PropertyId::Domain))) << "a non-concrete value skips";
}

TEST(InputPinPropertyValues, AMirroringPinBorrowsDownstreamValuesButNeverItsDomain) {
    auto downstream = BaseInputPin::create();
    ASSERT_TRUE(downstream->set_property_value(rate(48000)));
    ASSERT_TRUE(downstream->set_property_value(domain(kHeap)));
    auto switch_out = BaseOutputPin::create();
    link(switch_out, downstream);
    auto branch = BaseInputPin::create();
    branch->mirror_downstream_of(switch_out);

    // branch has no committed value of its own. The 48000 is read from downstream through
    // switch_out at the time of the query.
    EXPECT_EQ(branch->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    EXPECT_EQ(branch->query_property_value(PropertyId::Domain), std::nullopt);
    PropertiesMap all = branch->get_properties();
    EXPECT_TRUE(all.get_object().contains(PropertyId::AudioSampleRate));
    EXPECT_FALSE(all.get_object().contains(PropertyId::Domain));

    auto refused = branch->set_property_value(rate(44100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "input pin mirrors a downstream requirement of AudioSampleRate:(48000) but "
              "AudioSampleRate:(44100) was proposed");
    // A value equal to the mirrored requirement is no conflict, so it can be committed on branch
    // itself.
    EXPECT_TRUE(branch->set_property_value(rate(48000)));
    // kFfmpeg differs from the kHeap that downstream has committed and still passes. downstream
    // named no accept set, so there is no mirrored set to fail, and its committed Domain is not
    // treated as a requirement on branch.
    EXPECT_TRUE(branch->set_property_value(domain(kFfmpeg))) << "domains are not mirrored as values";
}

TEST(InputPinPropertyValues, UpstreamResolutionIsCachedOnceTheNodeIsWired) {
    OwnedInput in;
    auto up = BaseOutputPin::create();
    ASSERT_TRUE(in.pin->connect_to_output_pin(up));
    in.node->state = NodeState::Negotiating;
    // This miss must not stick. In Negotiating the upstream's values are still changing, so the
    // same query after the next commit has to find 48000.
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::AudioSampleRate), std::nullopt);
    ASSERT_TRUE(up->set_property_value(rate(48000)));
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::AudioSampleRate), rate(48000))
        << "Negotiating walks every time";

    in.node->state = NodeState::Connected;
    // The property has not been asked for before, so this first query in Connected does a real
    // lookup, finds nothing and stores that answer.
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::VideoStreamIndex), std::nullopt);
    // The upstream now carries the index, but its commit does not reach the input pin's cache. The
    // pin goes on answering nullopt until invalidate_upstream_resolution is called, so whoever
    // changes values after wiring has to make that call.
    ASSERT_TRUE(up->set_property_value(Property::of<PropertyId::VideoStreamIndex>(1)));
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::VideoStreamIndex), std::nullopt)
        << "an absent answer is cached too";
    in.pin->invalidate_upstream_resolution();
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::VideoStreamIndex),
              Property::of<PropertyId::VideoStreamIndex>(1));

    up.reset();
    // Needed here too: the query just above left the index 1 in the cache, and a cached answer is
    // given without looking at the upstream, alive or not.
    in.pin->invalidate_upstream_resolution();
    EXPECT_EQ(in.pin->query_input_property_value(PropertyId::VideoStreamIndex), std::nullopt)
        << "a destroyed upstream resolves nothing";
}

TEST(InputPinPropertyValues, TheWalkCrossesPassThroughNodesIntoTheirInputsInOrder) {
    // consumer <- (pass-through node's output, carries nothing) ; its inputs: a (nothing), b (48 kHz)
    auto middle = std::make_shared<PolicyNode>();
    auto a = BaseInputPin::create();
    auto b = BaseInputPin::create();
    // a has no upstream and so yields nothing, which makes the walk go on to b instead of stopping
    // there. The answer of 48000 then comes from up_b, two links away from consumer.
    middle->inputs = {a, b};
    auto up_b = output_with({rate(48000)});
    ASSERT_TRUE(b->connect_to_output_pin(up_b));

    // The executor is what ties middle_out to middle: the walk leaves an output pin that lacks the
    // value through its parent node and goes on with that node's input pins. The executor refers
    // to the node weakly and the pin refers to the executor weakly, so both locals have to live
    // until the query.
    auto executor = RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(middle));
    auto middle_out = BaseOutputPin::create();
    ASSERT_TRUE(middle_out->initialize(executor, std::nullopt));

    auto consumer = BaseInputPin::create();
    ASSERT_TRUE(consumer->connect_to_output_pin(middle_out));
    EXPECT_EQ(consumer->query_input_property_value(PropertyId::AudioSampleRate), rate(48000));
}

// ------------------------------------------------------------------ output pin

TEST(BaseOutputPin, InitializeWiresOnceAndPhasesNameThePinAsSender) {
    auto log = std::make_shared<Log>();
    auto source = ScriptedNode::make("S", NodeType::Source, log);
    // Built through the class registry and used through IBaseOutputPin, so the calls below go
    // through the interface that callers outside the support library would hold.
    auto pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    ASSERT_NE(pin, nullptr);
    pin->set_pin_id(pin_uuid(1));
    auto list = make_list({make_request(1)});

    auto unwired = pin->prepare_range(nullptr, kRange, PlayRate::unity(), list);
    ASSERT_FALSE(unwired);
    EXPECT_EQ(unwired.error().message(), "No RequestListExecutor set on output pin");
    // get_state returns a plain state and has no way to report an error, so an unwired pin reads
    // as Uninitialized. set_state can report one and does.
    EXPECT_EQ(pin->get_state(), NodeState::Uninitialized);
    auto refused_state = pin->set_state(NodeState::Initialized);
    ASSERT_FALSE(refused_state);
    EXPECT_EQ(refused_state.error().message(), "No RequestListExecutor set on output pin");

    ASSERT_TRUE(pin->initialize(source->executor, std::nullopt));
    auto twice = pin->initialize(source->executor, std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(twice.error().message(),
              "BaseOutputPin::initialize called twice — pin is already wired to an executor");
    EXPECT_EQ(pin->query_parent_node(), std::static_pointer_cast<INode>(source));
    // The identifier is freshly made and belongs to no request, yet the executor's own list comes
    // back. The pin does not use the identifier to choose or to filter.
    EXPECT_EQ(pin->query_request_list(RequestId::new_v4()), source->executor->get_request_list());

    walk_to_prepared(*source);
    // The pin was never told of a state change: it reads the state from the executor, which the
    // source node has just been walked through.
    EXPECT_EQ(pin->get_state(), NodeState::Prepared);

    // A consumer's input pin pulls the source through the real output pin, whatever sender it names.
    auto consumer = BaseInputPin::create();
    ASSERT_TRUE(consumer->connect_to_output_pin(pin));
    auto stranger = BaseInputPin::create();
    // The consumer is handed a foreign pin as sender here and null in the later phases. Each hop
    // names itself instead, so the source's executor can file the range under the output pin that
    // asked, pin_uuid(1), as the last check of this test shows.
    ASSERT_TRUE(consumer->prepare_range(stranger, kRange, PlayRate::unity(), list));
    ASSERT_TRUE(consumer->reserve(nullptr, list));
    ASSERT_TRUE(consumer->execute(nullptr, list));
    ASSERT_TRUE(consumer->complete_range(nullptr, list));
    ASSERT_TRUE(consumer->cancel(nullptr, list));
    EXPECT_EQ(log->take(),
              (Lines{"S.prepare 1", "S.reserve 1", "S.execute 1", "S.complete 1", "S.cancel 1"}));
    EXPECT_EQ(source->executor->query_prepared_range(pin_uuid(1)), kRange);
}

// A node's phases pass through its base input pins to the nodes they link to at the time: a
// relink, a disconnection and a pin added between two passes each show on the next pass, and a
// prepare or a reserve reaches the upstream node naming its output pin as the sender, which merges
// the request (and takes the prepared range as that pin's).
TEST(BaseInputPin, EachPassFollowsTheLinksAsTheyAreThen) {
    auto log = std::make_shared<Log>();
    auto a = ScriptedNode::make("A", NodeType::Source, log);
    auto b = ScriptedNode::make("B", NodeType::Source, log);
    auto a_out = BaseOutputPin::create();
    auto b_out = BaseOutputPin::create();
    a_out->set_pin_id(pin_uuid(5));
    b_out->set_pin_id(pin_uuid(6));
    ASSERT_TRUE(a_out->initialize(a->executor, std::nullopt));
    ASSERT_TRUE(b_out->initialize(b->executor, std::nullopt));
    auto node = ScriptedNode::make("W", NodeType::Combiner, log);
    node->add_output(9);
    // This pin is the one moved between the two sources. Its identifier stays 1 throughout, so a
    // pass that kept anything by input pin identifier would go on reaching the old source after a
    // relink.
    auto first = BaseInputPin::create_with_id(pin_uuid(1));
    node->executor->add_input_pin(first);
    ASSERT_TRUE(first->connect_to_output_pin(a_out));
    walk_to_prepared(*node);
    walk_to_prepared(*b);
    for (const auto& n : {a, b, node}) n->execute_pending = true;

    auto request = make_request(1);
    const RequestId id = request->read()->request_id();
    auto list = make_list({request});
    // One full pull from W's output, returning the lines it logged. take() also empties the log,
    // so each pass is compared on its own.
    auto pass = [&] {
        EXPECT_TRUE(node->outputs[0]->prepare_range(nullptr, kRange, PlayRate::unity(), list));
        EXPECT_TRUE(node->outputs[0]->reserve(nullptr, list));
        EXPECT_TRUE(node->outputs[0]->execute(nullptr, list));
        EXPECT_TRUE(node->outputs[0]->complete_range(nullptr, list));
        return log->take();
    };
    // Looks in the node's own request list, not in the list passed along with the phases, so it
    // shows whether the node has merged the request.
    auto holds = [&](const std::shared_ptr<ScriptedNode>& n) {
        return n->executor->get_request_list()->read()->find_request(id) != nullptr;
    };
    // Within a phase the source's line comes before W's: a node's executor takes the phase to its
    // upstream first and then runs its own node.
    const Lines through_a{"A.reserve 1", "W.reserve 1",  "A.execute 1",
                          "W.execute 1", "A.complete 1", "W.complete 1"};
    const Lines through_b{"B.reserve 1", "W.reserve 1",  "B.execute 1",
                          "W.execute 1", "B.complete 1", "W.complete 1"};
    // A request is prepared once at each node, on the first pass that reaches it there.
    auto prepared_first = [](Lines prepares, const Lines& rest) {
        prepares.insert(prepares.end(), rest.begin(), rest.end());
        return prepares;
    };
    EXPECT_EQ(pass(), prepared_first({"A.prepare 1", "W.prepare 1"}, through_a));
    // The same request goes round again and the prepare lines are gone, while reserve, execute and
    // complete still reach both nodes.
    EXPECT_EQ(pass(), through_a);
    EXPECT_TRUE(holds(a));
    EXPECT_FALSE(holds(b));
    EXPECT_EQ(a->executor->query_prepared_range(pin_uuid(5)), kRange);

    // W prepared the request in an earlier pass and B has not seen it, so the next pass logs a
    // single prepare, for B. After that B is in the same position as W and the prepare disappears
    // again.
    ASSERT_TRUE(first->disconnect_from_output_pin());
    ASSERT_TRUE(first->connect_to_output_pin(b_out));
    EXPECT_EQ(pass(), prepared_first({"B.prepare 1"}, through_b));
    EXPECT_EQ(pass(), through_b);
    EXPECT_TRUE(holds(b));
    EXPECT_EQ(b->executor->query_prepared_range(pin_uuid(6)), kRange);

    ASSERT_TRUE(first->disconnect_from_output_pin());
    // The input pin's error travels out unchanged through W's output in all four phases. The empty
    // log below shows that W's own work is skipped as well when its upstream fails.
    for (const auto& refused :
         {node->outputs[0]->prepare_range(nullptr, kRange, PlayRate::unity(), list),
          node->outputs[0]->reserve(nullptr, list), node->outputs[0]->execute(nullptr, list),
          node->outputs[0]->complete_range(nullptr, list)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Input pin is not connected to an output pin");
    }
    EXPECT_EQ(log->take(), Lines{});

    // The second pin is linked before a pass and joins the node after it, with no link changed.
    ASSERT_TRUE(first->connect_to_output_pin(b_out));
    auto second = BaseInputPin::create_with_id(pin_uuid(2));
    ASSERT_TRUE(second->connect_to_output_pin(a_out));
    EXPECT_EQ(pass(), through_b);
    node->executor->add_input_pin(second);
    // Input pins are served in the order they were added: first leads to B and second to A, and W
    // runs once after both. No prepare line appears, because all three nodes have prepared this
    // request in earlier passes.
    EXPECT_EQ(pass(), (Lines{"B.reserve 1", "A.reserve 1", "W.reserve 1", "B.execute 1", "A.execute 1",
                             "W.execute 1", "B.complete 1", "A.complete 1", "W.complete 1"}));
}

// Once taken out of its node, an input pin through which phases went lives on only where it is
// still held.
TEST(BaseInputPin, APinTakenOutOfItsNodeIsNotKeptByThePassesThatWentThroughIt) {
    auto log = std::make_shared<Log>();
    auto source = ScriptedNode::make("A", NodeType::Source, log);
    auto out = BaseOutputPin::create();
    ASSERT_TRUE(out->initialize(source->executor, std::nullopt));
    auto node = ScriptedNode::make("W", NodeType::Filter, log);
    auto pin = BaseInputPin::create_with_id(pin_uuid(1));
    node->executor->add_input_pin(pin);
    ASSERT_TRUE(pin->connect_to_output_pin(out));
    walk_to_prepared(*node);
    // The passes have to go through the pin before it is removed, since a reference kept by the
    // executor for later passes would come into being here.
    ASSERT_TRUE(node->executor->execute(nullptr, nullptr));
    ASSERT_TRUE(node->executor->complete_range(nullptr, nullptr));

    ASSERT_TRUE(node->executor->remove_input_pin(pin_uuid(1)));
    // Watches the pin without owning it. Once the test's own pointer is reset, expiry shows that
    // the node, its executor and the upstream output hold no reference either.
    std::weak_ptr<BaseInputPin> held = pin;
    pin.reset();
    EXPECT_TRUE(held.expired());
}

// An executor that answers a chosen subset of its interfaces.
class PartialExecutor final : public IRequestListExecutor {
public:
    PartialExecutor(bool processor, bool executor) : processor_(processor), executor_(executor) {}
    // The two flags decide the answer, while the registered casts and the reported list name both
    // interfaces. A pin that relied on either of those instead of asking would not notice the
    // missing one.
    IUnknown* query_interface(const InterfaceId& iid) override {
        if (iid == IID_IRequestListProcessor && processor_) return this;
        if (iid == IID_IRequestListExecutor && executor_) return this;
        return nullptr;
    }
    const InterfaceId& get_primary_interface_id() const override { return IID_IRequestListExecutor; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }

    // The phases succeed without looking at their arguments, so the result a pin returns tells
    // whether the pin let the call through.
    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange&, const PlayRate&,
                                      const SharedRequestList&) override {
        return {};
    }
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList&) override {
        return {};
    }
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>&, const SharedRequestList&) override {
        return {};
    }
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList&) override {
        return {};
    }
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>&, const SharedRequestList&) override {
        return {};
    }
    SharedRequestList get_request_list() const override { return list_; }
    KestrelResult<std::shared_ptr<INode>> get_owning_node() const override { return node_; }
    KestrelResult<void> register_output_pin(const std::shared_ptr<IOutputPin>&) override { return {}; }
    KestrelResult<void> set_pin_state(const Uuid&, NodeState) override { return {}; }
    // Answers Running so that a pin which reads Uninitialized cannot have got its state from this
    // executor.
    NodeState get_pin_state(const Uuid&) const override { return NodeState::Running; }
    KestrelResult<void> set_state(NodeState) override { return {}; }
    void invalidate_mapping_cache() override {}
    void drop_branch_from_mapping_cache(const Uuid&) override {}
    KestrelResult<void> set_execution_mode(const ExecutionMode&) override { return {}; }

private:
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_IRequestListExecutor,
                                                            &IID_IRequestListProcessor};
    bool processor_;
    bool executor_;
    std::shared_ptr<INode> node_ = std::make_shared<PolicyNode>();
    SharedRequestList list_ = RequestList::new_shared();
};

struct RegisterPartialExecutor {
    RegisterPartialExecutor() {
        register_casts<PartialExecutor, IRequestListExecutor, IRequestListProcessor>();
    }
};
const RegisterPartialExecutor kRegisterPartialExecutor;

TEST(BaseOutputPin, ExecutorsLackingAnInterfaceAreRefused) {
    // Not a phase processor: initialize refuses and the pin stays unwired.
    auto unwired = BaseOutputPin::create();
    // The first flag is off, so the executor can answer for states and modes but cannot take
    // phases. That is checked when the pin is wired, not at the first phase.
    auto refused = unwired->initialize(std::make_shared<PartialExecutor>(false, true), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InterfaceError);
    EXPECT_EQ(refused.error().message(), "executor does not implement IRequestListProcessor");
    EXPECT_EQ(unwired->query_parent_node(), nullptr);
    EXPECT_EQ(unwired->query_request_list(RequestId::new_v4()), nullptr);
    auto phase = unwired->reserve(nullptr, make_list({}));
    ASSERT_FALSE(phase);
    EXPECT_EQ(phase.error().message(), "No RequestListExecutor set on output pin");
    auto node = std::make_shared<PolicyNode>();
    EXPECT_TRUE(unwired->initialize(RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(node)),
                                    std::nullopt))
        << "a refused initialize leaves the pin free to be wired";

    // A phase processor that does not answer as an executor: state and mode calls are refused,
    // the state reads Uninitialized, phases still pass.
    auto executor = std::make_shared<PartialExecutor>(true, false);
    auto pin = BaseOutputPin::create();
    // Wiring asks for the phase interface alone. The missing executor interface comes to light
    // later, in the calls that need it.
    ASSERT_TRUE(pin->initialize(executor, std::nullopt));
    for (const auto& r : {pin->set_state(NodeState::Negotiating), pin->set_execution_mode(ExecutionMode{})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_type(), ErrorType::InterfaceError);
        EXPECT_EQ(r.error().message(), "output pin's executor does not implement IRequestListExecutor");
    }
    EXPECT_EQ(pin->get_state(), NodeState::Uninitialized);
    // Phases use the processor interface, which this executor does answer, so they pass on the
    // same pin whose state calls are refused.
    EXPECT_TRUE(pin->execute(nullptr, make_list({})));

    // The executor gone: every executor call fails as unwired.
    executor.reset();
    EXPECT_EQ(pin->set_execution_mode(ExecutionMode{}).error().message(),
              "No RequestListExecutor set on output pin");
    EXPECT_EQ(pin->get_state(), NodeState::Uninitialized);
}

TEST(BaseOutputPin, CommittedValuesReplaceAndSignal) {
    // No parent is set on the pin directly. It finds this node through the executor, and both the
    // veto and the invalidation signal take that route.
    auto node = std::make_shared<PolicyNode>();
    auto executor = RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(node));
    auto pin = BaseOutputPin::create();
    ASSERT_TRUE(pin->initialize(executor, std::nullopt));
    EXPECT_EQ(node->invalidations, 0) << "initialize does not signal";
    ASSERT_TRUE(pin->set_property_value(rate(48000)));
    // Taken with 48000 stored and compared after the change to 44100: the hash covers values, not
    // just which properties are present.
    Hash128 first = pin->get_properties_hash();
    ASSERT_TRUE(pin->set_property_value(rate(44100)));
    EXPECT_EQ(node->invalidations, 2);
    EXPECT_NE(pin->get_properties_hash(), first);
    EXPECT_EQ(pin->query_property_value(PropertyId::AudioSampleRate), rate(44100));
    node->veto = rate(96000);
    // The policy is asked before the old value is replaced, so a veto leaves 44100 standing.
    EXPECT_FALSE(pin->set_property_value(rate(96000)));
    EXPECT_EQ(pin->query_property_value(PropertyId::AudioSampleRate), rate(44100));
}

TEST(BaseOutputPin, ProducedDomainsCommitOfferAndRefuse) {
    auto pin = BaseOutputPin::create();
    EXPECT_EQ(pin->set_produced_domains({}).error().message(), "a produce set must name at least one domain");

    // A set with one domain leaves nothing to choose, so the pin commits that domain at once and
    // also offers it as the one available value.
    ASSERT_TRUE(pin->set_produced_domains({kHeap}));
    EXPECT_EQ(pin->query_property_value(PropertyId::Domain), domain(kHeap));
    EXPECT_EQ(pin->get_available_property_values(PropertyId::Domain),
              AvailablePropertyValues::values({domain(kHeap)}));
    auto refused = pin->set_property_value(domain(kFfmpeg));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "output pin produces domain(s) [IHostHeapAllocatorDomain]; IFfmpegHostDomain was proposed");
    // Other properties may be left open, but a committed Domain has to name one domain. An input
    // pin lets the same value pass its accept check.
    auto vague = pin->set_property_value(Property::any(PropertyId::Domain));
    ASSERT_FALSE(vague);
    EXPECT_EQ(vague.error().message(), "output pin: a non-concrete Domain value cannot be committed");

    // With two different domains the choice is open again, so the kHeap committed before is
    // withdrawn. The offer drops the repeated kHeap and keeps the order of first mention, while
    // query_produced_domains returns all three entries as given.
    ASSERT_TRUE(pin->set_produced_domains({kHeap, kFfmpeg, kHeap}));
    EXPECT_EQ(pin->query_property_value(PropertyId::Domain), std::nullopt);
    EXPECT_EQ(pin->get_available_property_values(PropertyId::Domain),
              AvailablePropertyValues::values({domain(kHeap), domain(kFfmpeg)}));

    pin->set_domain_defaults({{{kNull}, std::nullopt, PinDomainSide::Produce}});
    EXPECT_EQ(pin->query_produced_domains(), (std::vector<InterfaceId>{kHeap, kFfmpeg, kHeap}))
        << "defaults do nothing after a produce set";

    pin->clear_produced_domains();
    EXPECT_EQ(pin->query_produced_domains(), std::nullopt);
    EXPECT_EQ(pin->get_available_property_values(PropertyId::Domain), AvailablePropertyValues::not_carried());
    // The same call had no effect while a produce set existed and works now that the set is
    // cleared. The arm holds one domain, so kNull is committed right away, just as for a set of
    // one.
    pin->set_domain_defaults({{{kNull}, std::nullopt, PinDomainSide::Produce}});
    EXPECT_EQ(pin->query_property_value(PropertyId::Domain), domain(kNull));
}

TEST(BaseOutputPin, AvailableValuesMediaTypesAndStreamPins) {
    auto pin = output_with({rate(48000)});
    EXPECT_EQ(pin->get_available_property_values(PropertyId::AudioStreamIndex),
              AvailablePropertyValues::not_carried());
    // With no offer set, the carried value is the one on offer. The explicit offer made next takes
    // its place in the answer.
    EXPECT_EQ(pin->get_available_property_values(PropertyId::AudioSampleRate),
              AvailablePropertyValues::values({rate(48000)}));
    ASSERT_TRUE(
        pin->set_available_property_values(PropertyId::AudioSampleRate, AvailablePropertyValues::any()));
    EXPECT_EQ(pin->get_available_property_values(PropertyId::AudioSampleRate),
              AvailablePropertyValues::any());

    auto none = output_with({});
    // The audio index comes first in this list, yet the media types come out as Video and then
    // Audio: their order is fixed and does not follow insertion.
    auto both = output_with(
        {Property::of<PropertyId::AudioStreamIndex>(1), Property::of<PropertyId::VideoStreamIndex>(0)});
    auto audio = output_with({Property::of<PropertyId::AudioStreamIndex>(0)});
    EXPECT_TRUE(none->get_media_types().empty());
    EXPECT_EQ(both->get_media_types(), (std::vector<MediaType>{MediaType::Video, MediaType::Audio}));
    // The finders take the first match from the front. For video that means passing over none and
    // audio to reach both; for audio the search ends at audio, although both carries an audio
    // stream as well.
    std::vector<std::shared_ptr<IOutputPin>> pins{none, audio, both};
    EXPECT_EQ(find_video_output_pin(pins), both);
    EXPECT_EQ(find_audio_output_pin(pins), audio);
    EXPECT_EQ(find_video_output_pin({none}), nullptr);
}

TEST(BaseOutputPin, ADestroyedDownstreamIsNotConnectedButStillRefusesANewOne) {
    auto pin = BaseOutputPin::create();
    auto first = BaseInputPin::create();
    ASSERT_TRUE(pin->connect_to_input_pin(first));
    EXPECT_TRUE(pin->is_connected());
    first.reset();
    // is_connected asks whether the downstream pin is alive, while connect_to_input_pin asks
    // whether a link is recorded. After the reset the two disagree, and a disconnect is needed
    // before the pin can be linked again.
    EXPECT_FALSE(pin->is_connected());
    auto refused = pin->connect_to_input_pin(BaseInputPin::create());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Output pin is already connected to an input pin");
    ASSERT_TRUE(pin->disconnect_from_input_pin());
    EXPECT_TRUE(pin->connect_to_input_pin(BaseInputPin::create()));
}

TEST(BaseOutputPin, HashRequestNeedsAParentNode) {
    auto pin = BaseOutputPin::create();
    KEHasher hasher;
    // The parent node takes part in hashing a request, and a pin with neither executor nor parent
    // has none to ask, so the call fails with an error instead of producing a partial hash.
    auto refused = pin->hash_request(make_request(1), hasher);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Output pin does not have a parent node assigned");
}

// ------------------------------------------------------------------ node core

TEST(NodeCore, PropertiesAndOutputPins) {
    NodeCore core;
    core.insert_property(rate(44100));
    // Inserting goes by property identifier and overwrites, so 44100 followed by 48000 leaves one
    // entry with the later value.
    core.insert_property(rate(48000));
    EXPECT_EQ(core.properties.get_object().size(), 1u);
    EXPECT_EQ(core.properties.get_object().at(PropertyId::AudioSampleRate), rate(48000));

    Hash128 before = core.properties.content_hash();
    // Setting, unlike inserting, works on properties the core already has. No stream index was
    // inserted, so the call is refused and the content hash stays as it was.
    auto refused = core.set_property_value(Property::of<PropertyId::AudioStreamIndex>(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "Property not offered by node");
    EXPECT_EQ(core.properties.content_hash(), before);
    ASSERT_TRUE(core.set_property_value(rate(96000)));
    EXPECT_NE(core.properties.content_hash(), before);

    std::vector<std::shared_ptr<BaseOutputPin>> pins{BaseOutputPin::create(), BaseOutputPin::create(),
                                                     BaseOutputPin::create()};
    pins[0]->set_pin_id(pin_uuid(1));
    pins[1]->set_pin_id(pin_uuid(2));
    // The core accepts two pins with the same identifier. Removal searches from the front, so
    // pins[0] goes and this one stays.
    pins[2]->set_pin_id(pin_uuid(1));
    for (const auto& p : pins) core.push_output_pin(p);
    EXPECT_EQ(core.remove_output_pin(pin_uuid(9)), nullptr);
    EXPECT_EQ(core.output_pins.size(), 3u);
    EXPECT_EQ(core.remove_output_pin(pin_uuid(1)), pins[0]) << "only the first of two equal ids";
    ASSERT_EQ(core.output_pins.size(), 2u);
    // The remaining pins move up in order. Filling the gap with the last pin would have put
    // pins[2] in front here.
    EXPECT_EQ(core.output_pins[0], pins[1]);
    EXPECT_EQ(core.output_pins[1], pins[2]);
}

TEST(NodeCore, RemovingTheMiddlePinKeepsTheOthersInOrder) {
    NodeCore core;
    std::vector<std::shared_ptr<BaseOutputPin>> pins;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        pins.push_back(BaseOutputPin::create());
        pins.back()->set_pin_id(pin_uuid(n));
        core.push_output_pin(pins.back());
    }
    EXPECT_EQ(core.remove_output_pin(pin_uuid(2)), pins[1]);
    // Pins 1, 2 and 3 without the middle one leave 1 and 3, with the third moved from index 2 to
    // index 1.
    ASSERT_EQ(core.output_pins.size(), 2u);
    EXPECT_EQ(core.output_pins[0], pins[0]);
    EXPECT_EQ(core.output_pins[1], pins[2]);
}

TEST(NodeCore, HandlesOfACoreWithoutPins) {
    auto log = std::make_shared<Log>();
    auto node = ScriptedNode::make("S", NodeType::Source, log);
    NodeCore core;
    core.node_id = pin_uuid(7);
    // Required even for a core without pins, because get_handles stops the process when no
    // executor is set.
    core.executor = node->executor;
    NodeCoreHandles handles = core.get_handles();
    EXPECT_TRUE(handles.input_pins.empty());
    EXPECT_TRUE(handles.output_pins.empty());
    EXPECT_EQ(handles.executor, node->executor);
    EXPECT_EQ(handles.node_id, pin_uuid(7));
}

// A kept snapshot stands for the core until any of its parts changes: a stale one would hand a
// hook the pins or executor the node no longer has.
TEST(NodeCore, HandlesMatchTheCoreUntilAnyOfItsPartsChanges) {
    auto log = std::make_shared<Log>();
    auto node = ScriptedNode::make("S", NodeType::Source, log);
    auto other = ScriptedNode::make("T", NodeType::Source, log);
    // Builds a new core for each change, with the same identifiers but new pin objects, so one
    // change cannot carry over into the next case.
    auto make_core = [&] {
        NodeCore core;
        core.node_id = pin_uuid(7);
        core.executor = node->executor;
        core.input_pins.push_back(BaseInputPin::create_with_id(pin_uuid(1)));
        auto output = BaseOutputPin::create();
        output->set_pin_id(pin_uuid(2));
        core.push_output_pin(output);
        return core;
    };
    struct Change {
        const char* what;
        std::function<void(NodeCore&)> apply;
    };
    // The case that swaps an input pin for another under the same identifier shows that pins are
    // compared as objects. Comparing identifiers alone would take the old snapshot for current.
    const std::vector<Change> changes{
        {"another identifier", [](NodeCore& core) { core.node_id = pin_uuid(8); }},
        {"another executor", [&](NodeCore& core) { core.executor = other->executor; }},
        {"an input pin more",
         [](NodeCore& core) { core.input_pins.push_back(BaseInputPin::create_with_id(pin_uuid(3))); }},
        {"an input pin replaced by another object under its identifier",
         [](NodeCore& core) { core.input_pins[0] = BaseInputPin::create_with_id(pin_uuid(1)); }},
        {"an output pin removed", [](NodeCore& core) { (void)core.remove_output_pin(pin_uuid(2)); }},
        {"an output pin more", [](NodeCore& core) { core.push_output_pin(BaseOutputPin::create()); }},
    };
    // matches is checked three ways: true before the change, false after it, and true again for a
    // new snapshot. An implementation that gave one fixed answer would fail at least one of them.
    for (const Change& change : changes) {
        NodeCore core = make_core();
        const NodeCoreHandles handles = core.get_handles();
        EXPECT_TRUE(core.matches(handles)) << change.what;
        change.apply(core);
        EXPECT_FALSE(core.matches(handles)) << change.what;
        EXPECT_TRUE(core.matches(core.get_handles())) << change.what;
    }
}

TEST(NodeCoreDeathTest, HandlesWithoutAnExecutorStop) {
    NodeCore core;
    // EXPECT_DEATH runs the call in a child process and looks for this text in its error output,
    // so the stop does not end the test program itself. A default-built core has no executor,
    // which is all the case needs.
    EXPECT_DEATH(core.get_handles(), "NodeCore executor must be initialized before use");
}

}  // namespace
}  // namespace kestrel::test
