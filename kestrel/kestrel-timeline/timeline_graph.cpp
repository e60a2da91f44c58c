#include "kestrel/kestrel-timeline/timeline_graph.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

std::shared_ptr<INode> node_of(const std::shared_ptr<IUnknown>& object, std::string_view broken) {
    auto node = query_interface_from_shared<INode>(object);
    if (!node) velmora::invariant_broken(broken);
    return node;
}

ControlValue constant_of(const EvaluatedValue& evaluated) {
    return std::visit(
        [](const auto& v) -> ControlValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, float>)
                return ControlValue::of_float(v);
            else if constexpr (std::is_same_v<V, std::int32_t>)
                return ControlValue::of_integer(v);
            else if constexpr (std::is_same_v<V, Ratio>)
                return ControlValue::of_rational(v);
            else if constexpr (std::is_same_v<V, bool>)
                return ControlValue::of_bool(v);
            else if constexpr (std::is_same_v<V, std::string>)
                return ControlValue::of_text(v);
            else
                return ControlValue::of_enumerable(v);
        },
        evaluated.value);
}

ControlSet constant_set(const ControlValue& value) {
    ControlSet set(kControlSetTimebase);
    (void)set.set(ControlPoint{value, 0});  // one point into an empty set cannot clash
    return set;
}

template <class Write>
KestrelResult<RetainedResolution> resolve_onto(const std::shared_ptr<INode>& node,
                                               const std::vector<Write>& writes, std::string_view label) {
    auto controllable = query_retained_controllable(node, label);
    if (!controllable) return std::unexpected(controllable.error());
    auto resolved = resolve_control_sets((*controllable)->get_root_control_id(), writes, label);
    if (!resolved) return std::unexpected(resolved.error());
    return RetainedResolution{std::move(*controllable), std::move(*resolved)};
}

}  // namespace

AudioChainSpec AudioChainSpec::from_clip(const ClipDescriptor& clip) {
    return AudioChainSpec{clip.channels, clip.controls, clip.filters, clip.audio_stream};
}

TimelineGraphInner TimelineGraphInner::create(const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                              const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                              std::vector<NamedNode> span_nodes,
                                              const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                              const std::shared_ptr<IUpstreamSwitch>& audio_switch) {
    std::vector<NamedNode> roots;
    if (video_delegate)
        roots.push_back(
            NamedNode{"TimelineDelegate(video)",
                      node_of(video_delegate->shared_self(), "TimelineDelegate must implement INode")});
    if (audio_delegate)
        roots.push_back(
            NamedNode{"TimelineDelegate(audio)",
                      node_of(audio_delegate->shared_self(), "TimelineDelegate must implement INode")});
    std::vector<NamedNode> others = std::move(span_nodes);
    if (video_switch)
        others.push_back(NamedNode{"UpstreamSwitch(video)", node_of(video_switch->shared_self(),
                                                                    "UpstreamSwitch must implement INode")});
    if (audio_switch)
        others.push_back(NamedNode{"UpstreamSwitch(audio)", node_of(audio_switch->shared_self(),
                                                                    "UpstreamSwitch must implement INode")});
    TimelineGraphInner inner;
    if (!roots.empty()) inner.node_graph_ = std::make_unique<NodeGraph>(std::move(roots), std::move(others));
    inner.video_delegate_ = video_delegate;
    inner.audio_delegate_ = audio_delegate;
    inner.video_switch_ = video_switch;
    inner.audio_switch_ = audio_switch;
    return inner;
}

std::optional<NodeState> TimelineGraph::query_non_prepared_root_state() const {
    auto inner = read_inner();
    const NodeGraph* graph = inner->node_graph();
    if (graph == nullptr) return std::nullopt;
    for (const std::shared_ptr<INode>& root : graph->roots())
        if (const NodeState state = root->get_node_state(); state != NodeState::Prepared) return state;
    return std::nullopt;
}

KestrelResult<std::shared_ptr<IControllable>> query_retained_controllable(const std::shared_ptr<INode>& node,
                                                                          std::string_view label) {
    auto controllable = node ? query_interface_from_shared<IControllable>(node->shared_self()) : nullptr;
    if (!controllable)
        return std::unexpected(KESTREL_ERROR(
            InternalError, "kestrel_timeline::realize_graph::query_retained_controllable",
            fmt::format(
                "the retained node for {} does not expose IControllable — it cannot take a control write",
                label)));
    return controllable;
}

KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label) {
    return resolve_onto(node, writes, label);
}

KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(const std::shared_ptr<INode>& node,
                                                                      const std::vector<ControlWrite>& writes,
                                                                      std::string_view label) {
    return resolve_onto(node, writes, label);
}

KestrelResult<std::vector<ResolvedControl>> build_track_control_sets(
    std::uint32_t input, const std::vector<TrackControlWrite>& writes, std::string_view label,
    std::int64_t position, const Timebase& timebase) {
    std::vector<ResolvedControl> resolved;
    resolved.reserve(writes.size());
    for (const TrackControlWrite& write : writes) {
        auto address = write.control.get_control_address(input);
        if (!address) return std::unexpected(address.error());
        if (const ControlValue* constant = write.value.as_constant()) {
            resolved.push_back(ResolvedControl{std::move(*address), constant_set(*constant)});
            continue;
        }
        if (address->control.is_keyframeable()) {
            auto set = build_keyframe_set(*write.value.as_keyframes(), label);
            if (!set) return std::unexpected(set.error());
            resolved.push_back(ResolvedControl{std::move(*address), std::move(*set)});
            continue;
        }
        const Timestamp at{static_cast<double>(position), timebase};
        auto evaluated = write.value.evaluate_at(at, label);
        if (!evaluated) return std::unexpected(evaluated.error());
        resolved.push_back(ResolvedControl{std::move(*address), constant_set(constant_of(*evaluated))});
    }
    return resolved;
}

}  // namespace kestrel
