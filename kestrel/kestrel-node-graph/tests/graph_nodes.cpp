/*
 * Builds the nodes and converters the graph tests run against and registers those converters with
 * ranks. GraphNode::make gives a node its pins and executor; the request hooks then log their call
 * and, apart from completion, move the request's state for that node. Converter constructors read
 * the shared script when called and append the node they made to its built list, so a test fills
 * in the script before it negotiates and looks at the built nodes afterwards.
 */
#include "kestrel/kestrel-node-graph/tests/graph_nodes.hpp"

#include <array>

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-node-graph/tests/node_pins.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/converter_registry.hpp"

namespace kestrel::graph_test {

namespace {

// Listed while drives_state is true. INodeStateDriver is the one entry kPassiveIds lacks, so any
// other interface added here belongs there too.
constexpr std::array<const InterfaceId*, 6> kIds{&IID_IMockNode,         &IID_INode,
                                                 &IID_IConverter,        &IID_INodeStateDriver,
                                                 &IID_IRequestProcessor, &IID_INodePropertyPolicy};
constexpr std::array<const InterfaceId*, 5> kPassiveIds{&IID_IMockNode, &IID_INode, &IID_IConverter,
                                                        &IID_IRequestProcessor, &IID_INodePropertyPolicy};

constexpr std::array<PropertyId, 1> kRate{PropertyId::AudioSampleRate};
constexpr std::array<PropertyId, 1> kDomainOnly{PropertyId::Domain};
constexpr std::array<PropertyId, 2> kScaled{PropertyId::VideoDimensions, PropertyId::VideoPixelFormat};
constexpr std::array<PropertyId, 1> kFrameRate{PropertyId::VideoNominalFrameRate};
constexpr std::array<PropertyId, 1> kPacking{PropertyId::AudioChannelPacking};

// Discards the result, so a transition the request refuses does not fail the hook that asked for
// it.
void move(LocalRequest& request, const Uuid& node, RequestState state) {
    (void)request.write_request()->update_state_for_node(node, state);
}

// The rate converter: its output can produce any sample rate.
std::shared_ptr<IUnknown> make_rate_converter(const char* name) {
    auto node = GraphNode::make(name, NodeType::Filter, 1, 1);
    (void)node->outputs[0]->set_available_property_values(PropertyId::AudioSampleRate,
                                                          AvailablePropertyValues::any());
    // Read at construction, so both settings affect converters built later, not those already
    // built. A setting the pin refuses is dropped without a sign.
    if (script().converter_accepts)
        (void)node->inputs[0]->set_accepted_domains({*script().converter_accepts});
    if (script().converter_input_requires)
        (void)node->inputs[0]->set_property_value(*script().converter_input_requires);
    // Shares ownership with the script, so a test can reach the concrete GraphNode and it stays
    // alive until the list is cleared.
    script().built.push_back(node);
    return node;
}

// The flag is checked on each call, not at registration, so a test can switch this converter off
// without registering anything again.
std::shared_ptr<IUnknown> construct_high() {
    if (script().high_rank_missing) return nullptr;
    return make_rate_converter("high");
}
std::shared_ptr<IUnknown> construct_low() {
    if (script().low_rank_missing) return nullptr;
    return make_rate_converter("low");
}
// The domain converter: takes any domain, produces the FFmpeg host domain.
std::shared_ptr<IUnknown> construct_domain() {
    auto node = GraphNode::make("domain", NodeType::Filter, 1, 1);
    (void)node->outputs[0]->set_produced_domains({IID_IFfmpegHostDomain});
    script().built.push_back(node);
    return node;
}

// A converter whose output can produce any value of its converted properties.
std::shared_ptr<IUnknown> make_any_converter(const char* name, std::span<const PropertyId> converted) {
    auto node = GraphNode::make(name, NodeType::Filter, 1, 1);
    for (PropertyId id : converted)
        (void)node->outputs[0]->set_available_property_values(id, AvailablePropertyValues::any());
    script().built.push_back(node);
    return node;
}
std::shared_ptr<IUnknown> construct_scaler() { return make_any_converter("scaler", kScaled); }
std::shared_ptr<IUnknown> construct_frame_rate() { return make_any_converter("frame rate", kFrameRate); }
std::shared_ptr<IUnknown> construct_packing_first() {
    return script().packing_missing ? nullptr : make_any_converter("packing first", kPacking);
}
std::shared_ptr<IUnknown> construct_packing_second() {
    return script().packing_missing ? nullptr : make_any_converter("packing second", kPacking);
}

}  // namespace

// The header declares these four extern, which gives the const objects external linkage. The
// registrations below hold their addresses, so they need static lifetime.
const InterfaceId kScalerId{"ITestVideoScaler", uuid_literal("0c5b1d7e-3a41-4f7e-9d12-6a0e5b8c4f01")};
const InterfaceId kFrameRateId{"ITestFrameRateConverter",
                               uuid_literal("0c5b1d7e-3a41-4f7e-9d12-6a0e5b8c4f02")};
const InterfaceId kPackingFirstId{"ITestPackingFirst", uuid_literal("0c5b1d7e-3a41-4f7e-9d12-6a0e5b8c4f03")};
const InterfaceId kPackingSecondId{"ITestPackingSecond",
                                   uuid_literal("0c5b1d7e-3a41-4f7e-9d12-6a0e5b8c4f04")};

// One object for the whole process, created on first use; changes carry over to the next test
// until something resets them.
ConverterScript& script() {
    static ConverterScript s;
    return s;
}

void register_graph_test_nodes() {
    register_casts<GraphNode, INode, IRequestProcessor, IConverter, INodeStateDriver, INodePropertyPolicy>();
    // Interfaces borrowed as converter class identifiers: rank 50 first, then rank 100, then an
    // equal-rank pair, so rank order and registration order both show.
    static const ConstructorRegistration low{&IID_IAudioFormatConverter, &construct_low};
    static const ConstructorRegistration high{&IID_IVideoFrameRateConverter, &construct_high};
    static const ConstructorRegistration domain{&IID_IHostToFfmpegDomainConverter, &construct_domain};
    register_constructor(low);
    register_constructor(high);
    register_constructor(domain);
    register_converter_entry(PropertyId::AudioSampleRate, IID_IAudioFormatConverter, kRate, 0, 50);
    // Registered second but with rank 100 against 50: going by registration order would put low
    // first, going by rank puts high first.
    register_converter_entry(PropertyId::AudioSampleRate, IID_IVideoFrameRateConverter, kRate, 0, 100);
    register_converter_entry(PropertyId::Domain, IID_IHostToFfmpegDomainConverter, kDomainOnly, 0, 100);
    // The video scaler (two properties) and the frame-rate converter, as the engine registers them.
    static const ConstructorRegistration scaler{&kScalerId, &construct_scaler};
    static const ConstructorRegistration frame_rate{&kFrameRateId, &construct_frame_rate};
    register_constructor(scaler);
    register_constructor(frame_rate);
    // The scaler is entered once per property, with the full kScaled list both times, so a search
    // for dimensions or for pixel format can reach it.
    register_converter_entry(PropertyId::VideoDimensions, kScalerId, kScaled, 0, 100);
    register_converter_entry(PropertyId::VideoPixelFormat, kScalerId, kScaled, 0, 100);
    register_converter_entry(PropertyId::VideoNominalFrameRate, kFrameRateId, kFrameRate, 0, 100);
    // Two channel-packing converters of equal rank.
    static const ConstructorRegistration first{&kPackingFirstId, &construct_packing_first};
    static const ConstructorRegistration second{&kPackingSecondId, &construct_packing_second};
    register_constructor(first);
    register_constructor(second);
    register_converter_entry(PropertyId::AudioChannelPacking, kPackingFirstId, kPacking, 0, 100);
    // Ties at rank 100 with the entry above, so registration order is what separates the two.
    register_converter_entry(PropertyId::AudioChannelPacking, kPackingSecondId, kPacking, 0, 100);
}

std::shared_ptr<GraphNode> GraphNode::make(std::string name, NodeType kind, int inputs, int outputs,
                                           bool initialize) {
    // The constructor is private, so std::make_shared cannot be used. equip_node needs the node
    // already owned by a shared_ptr, and must run before the state change, which goes through the
    // executor.
    std::shared_ptr<GraphNode> node(new GraphNode(std::move(name), kind));
    equip_node(node, kind, inputs, outputs);
    if (initialize) (void)node->executor->set_state(NodeState::Initialized);
    return node;
}

KestrelResult<void> GraphNode::set_input_property_value(const Uuid&, const Property& value) {
    // An unset veto accepts everything, and the pin id plays no part. With a veto on a sample rate
    // of 48000, 48000 is refused and 44100 passes.
    if (veto && *veto == value) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("{} refuses {}", name_, value.display()), "test"));
    }
    return {};
}

KestrelResult<void> GraphNode::set_output_property_value(const Uuid& pin, const Property& value) {
    return set_input_property_value(pin, value);
}

IUnknown* GraphNode::query_interface(const InterfaceId& iid) {
    // Chosen on each query, so changing drives_state takes effect at once.
    // get_supported_interface_ids must make the same choice or the two would disagree.
    return drives_state ? answer_query(this, kIds, iid) : answer_query(this, kPassiveIds, iid);
}

std::span<const InterfaceId* const> GraphNode::get_supported_interface_ids() const {
    // The arrays differ in size and so in type, which rules out a conditional expression here. The
    // span stays valid because both arrays are static.
    if (drives_state) return kIds;
    return kPassiveIds;
}

void GraphNode::note(std::string_view hook, const LocalRequest& request) {
    // For a node named mix and a request whose counter is 3, preparing logs "mix.prepare 3".
    log_.push_back(fmt::format("{}.{} {}", name_, hook, request.read_request()->counter()));
}

// Empties the log as it returns it, so a second call gives just the entries made in between.
std::vector<std::string> GraphNode::take_log() { return std::exchange(log_, {}); }

KestrelResult<void> GraphNode::prepare_range(const Sender&, LocalRequest& request, const TimeRange&) {
    note("prepare", request);
    move(request, id_, RequestState::AwaitingResources);
    return {};
}

KestrelResult<void> GraphNode::reserve(const Sender&, LocalRequest& request) {
    note("reserve", request);
    move(request, id_, RequestState::Resourced);
    return {};
}

KestrelResult<bool> GraphNode::execute(const Sender&, LocalRequest& request) {
    note("execute", request);
    // Passes through AwaitingInputs and stops at Executing; the hook does not mark the request
    // finished. With prepare_range and reserve before it, the sequence is AwaitingResources,
    // Resourced, AwaitingInputs, Executing.
    move(request, id_, RequestState::AwaitingInputs);
    move(request, id_, RequestState::Executing);
    return false;
}

KestrelResult<void> GraphNode::complete_range(const Sender&, const LocalRequest& request) {
    note("complete", request);
    return {};
}

KestrelResult<void> GraphNode::cancel(const Sender&, LocalRequest& request) {
    note("cancel", request);
    move(request, id_, RequestState::Canceled);
    return {};
}

}  // namespace kestrel::graph_test
