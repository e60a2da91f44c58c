#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

namespace kestrel::realize_graph {

namespace {

// The writes resolved against the node's root and set on it, in order.
KestrelResult<void> apply_filter_writes(const std::shared_ptr<IControllable>& controllable,
                                        const std::vector<ControlWrite>& writes, std::string_view label) {
    auto resolved = resolve_control_sets(controllable->get_root_control_id(), writes, label);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return set_resolved_controls(controllable, *resolved);
}

KestrelResult<BuiltFilterNode> build_mixer_filter(const CanonicalAudio& canonical,
                                                  const std::shared_ptr<IOutputPin>& upstream,
                                                  const authoring::Filter& filter, const Timebase& timebase,
                                                  std::string_view filter_label) {
    auto mixer = construct_canonical_mixer(canonical);
    if (!mixer) return std::unexpected(std::move(mixer.error()));
    auto converters = attach_and_negotiate_input(mixer->mixer, upstream, canonical, filter_label);
    if (!converters) return std::unexpected(std::move(converters.error()));
    auto controllable = query_interface_from_shared<IControllable>(mixer->node->shared_self());
    if (!controllable)
        return std::unexpected(internal("build_filter_node", "AudioMixer does not implement IControllable"));
    if (auto done = apply_filter_writes(controllable, filter.controls, filter_label); !done)
        return std::unexpected(std::move(done.error()));
    mixer->node->set_slice_offset(Timestamp{0.0, timebase});
    return BuiltFilterNode{std::move(mixer->node), std::move(mixer->output), std::move(*converters)};
}

}  // namespace

KestrelResult<BuiltFilterNode> build_filter_node(const CanonicalAudio& canonical,
                                                 const std::shared_ptr<IOutputPin>& upstream,
                                                 const authoring::Filter& filter, const Timebase& timebase,
                                                 std::string_view filter_label) {
    if (filter.root_token == "audio_unit" || filter.root_token == "vst3")
        return build_plugin_host(filter.root_token == "audio_unit", canonical, upstream, filter.controls,
                                 timebase, filter_label);
    if (filter.root_token == "audio_mixer")
        return build_mixer_filter(canonical, upstream, filter, timebase, filter_label);
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   fmt::format("Clip {}: filter node '{}' is not a wireable audio filter — only "
                               "audio filters are spliced today (video / metadata filters "
                               "await the compositor)",
                               filter_label, filter.root_token),
                   "kestrel_timeline::realize_graph::build_filter_node"));
}

KestrelResult<BuiltFilterNode> build_plugin_host(bool is_audio_unit, const CanonicalAudio& canonical,
                                                 const std::shared_ptr<IOutputPin>& upstream,
                                                 const std::vector<ControlWrite>& writes,
                                                 const Timebase& timebase, std::string_view filter_label) {
    const std::string_view host = is_audio_unit ? "AudioUnitHost" : "Vst3Host";
    std::shared_ptr<IUnknown> object;
    if (is_audio_unit) {
        if (auto made = construct_from<IAudioUnitHost>(IID_IAudioUnitHost)) object = made->shared_self();
    } else if (auto made = construct_from<IVst3Host>(IID_IVst3Host)) {
        object = made->shared_self();
    }
    if (!object)
        return std::unexpected(internal(
            "build_plugin_host", fmt::format("Failed to construct I{} for clip {}", host, filter_label)));
    auto node = query_interface_from_shared<INode>(object);
    if (!node)
        return std::unexpected(
            internal("build_plugin_host", fmt::format("{} does not implement INode", host)));
    auto outputs = node->get_output_pins();
    if (outputs.empty())
        return std::unexpected(internal("build_plugin_host", fmt::format("{} has no output pin", host)));
    std::shared_ptr<IOutputPin> output = outputs.front();
    for (const Property& property : {Property::of<PropertyId::AudioSampleRate>(canonical.sample_rate),
                                     Property::of<PropertyId::AudioChannels>(10),
                                     Property::of<PropertyId::AudioSampleFormat>(canonical.sample_format),
                                     Property::of<PropertyId::AudioChannelPacking>(canonical.packing)})
        if (auto done = output->set_property_value(property); !done)
            return std::unexpected(std::move(done.error()));
    auto inputs = node->get_input_pins();
    if (inputs.empty())
        return std::unexpected(internal("build_plugin_host", fmt::format("{} has no input pin", host)));
    const std::shared_ptr<IInputPin> input = inputs.front();
    if (auto connected = seed_and_connect_canonical_input(input, upstream, canonical); !connected)
        return std::unexpected(std::move(connected.error()));
    auto spliced = negotiation::negotiate_connection(upstream, input);
    if (!spliced)
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("Clip {} cannot reach the {}'s input audio format: {}",
                                                      filter_label, host, spliced.error().message()),
                                          "kestrel_timeline::realize_graph::build_plugin_host"));
    graph_mutations::record_negotiation();
    BuiltFilterNode built{node, output, {}};
    if (auto done = collect_converter_nodes(*spliced, built.converters); !done)
        return std::unexpected(std::move(done.error()));
    if (const std::shared_ptr<IOutputPin> feeder = input->query_connected_output_pin())
        if (auto done = stamp_channelizer_soundstage_width(feeder, upstream, built.converters.size()); !done)
            return std::unexpected(std::move(done.error()));
    auto controllable = query_interface_from_shared<IControllable>(object);
    if (!controllable)
        return std::unexpected(
            internal("build_plugin_host", fmt::format("{} does not implement IControllable", host)));
    if (auto done = apply_filter_writes(controllable, writes, filter_label); !done)
        return std::unexpected(std::move(done.error()));
    node->set_slice_offset(Timestamp{0.0, timebase});
    return built;
}

KestrelResult<void> walk_chain_head_in(const std::shared_ptr<INode>& node) {
    switch (node->get_node_state()) {
        case NodeState::Connected:
        case NodeState::Prepared:
        case NodeState::Running:
        case NodeState::Completed: return {};
        default: break;
    }
    auto driver = query_interface_from_shared<INodeStateDriver>(node->shared_self());
    if (!driver)
        return std::unexpected(internal("walk_chain_head_in",
                                        "a branch head does not expose INodeStateDriver — it "
                                        "cannot originate the branch walk"));
    if (auto done = driver->set_state(NodeState::Negotiating); !done) return done;
    if (auto done = driver->set_state(NodeState::Connected); !done) return done;
    if (auto done = node->set_execution_mode(ExecutionMode::default_mode()); !done) return done;
    graph_mutations::record_state_walk();
    return {};
}

}  // namespace kestrel::realize_graph
