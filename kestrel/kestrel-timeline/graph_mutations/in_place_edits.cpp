/*
 * Lands changed control values on nodes that already exist, so that a value edit need not rebuild
 * the graph. One function checks beforehand, without changing anything, that each edit has a node
 * to land on; another then walks the same edits with the same skips and writes them. The remaining
 * functions turn authored writes into addresses checked against one node, and refuse keyframes on
 * clip gates. Clips are looked up in the authored tracks by id.
 */
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/realize_graph/value_edits.hpp"

namespace kestrel::graph_mutations {

namespace {

// Shared by both public overloads. A clip write has its address derived from its control, while a
// plain control write already carries one. The result keeps the order of the writes, one address
// each, and the first failure returns no addresses at all.
template <typename Write>
KestrelResult<RetainedAddresses> resolve_addresses(const std::shared_ptr<INode>& node,
                                                   const std::vector<Write>& writes, std::string_view label) {
    auto controllable = query_retained_controllable(node, label);
    if (!controllable) return std::unexpected(std::move(controllable.error()));
    // The root id is read before the controllable is moved into the result, since the local is
    // empty afterwards.
    const ControlRootId root = (*controllable)->get_root_control_id();
    RetainedAddresses result{std::move(*controllable), {}};
    result.addresses.reserve(writes.size());
    for (const Write& write : writes) {
        ControlAddress address;
        if constexpr (std::is_same_v<Write, ClipControlWrite>) {
            auto made = write.control.get_control_address();
            if (!made) return std::unexpected(std::move(made.error()));
            address = std::move(*made);
        } else {
            address = write.address;
        }
        if (auto checked = check_address_for_node(address, root, label); !checked)
            return std::unexpected(std::move(checked.error()));
        result.addresses.push_back(std::move(address));
    }
    return result;
}

bool filter_carried(const std::vector<authoring::Filter>& filters, const element_ids::FilterId& id) {
    return std::ranges::any_of(filters, [&](const authoring::Filter& filter) { return filter.id == id; });
}

}  // namespace

// The pointer refers into the caller's tracks and is valid only while they stay unchanged. Null
// means that no track holds the clip.
const ClipDescriptor* find_authoring_clip(const std::vector<authoring::Track>& tracks,
                                          const element_ids::ClipId& id) {
    for (const authoring::Track& track : tracks)
        for (const ClipDescriptor& clip : track.clips)
            if (clip.id == id) return &clip;
    return nullptr;
}

bool value_edits_land_surgically(const SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& edits,
                                 const std::vector<authoring::Track>& tracks,
                                 const std::map<SpanKey, std::vector<element_ids::FilterId>>& filter_adds) {
    for (const auto& [key, span_edits] : edits) {
        auto found = map.span_loci.find(key);
        // Skipped entries do not count against the answer: a span without a record, a span that is
        // not a clip, a span without an audio switch, or a clip no longer authored. The apply step
        // skips the same ones, so the two must be changed together.
        if (found == map.span_loci.end() || key.kind != SpanKey::Kind::Clip) continue;
        const SpanLocus& locus = found->second;
        if (!locus.audio_switch) continue;
        const ClipDescriptor* clip = find_authoring_clip(tracks, key.clip);
        if (clip == nullptr) continue;
        // Changed clip controls need a mixer only if the clip still has controls. If the last one
        // was removed, a missing mixer is no obstacle.
        if (span_edits.clip_audio && !clip->controls.empty() && !locus.secondary_mixer) return false;
        auto added = filter_adds.find(key);
        for (const element_ids::FilterId& id : span_edits.filters) {
            // Suppose the clip carries filters F1, F2 and F3, with a node for F1 and F2 among this
            // batch's additions. Edits to F1 and F2 pass, an edit to F3 returns false, and an edit
            // to a filter no longer on the clip is ignored.
            if (!filter_carried(clip->filters, id) || locus.filter_nodes.contains(id)) continue;
            if (added != filter_adds.end() && std::ranges::find(added->second, id) != added->second.end())
                continue;
            return false;
        }
    }
    return true;
}

KestrelResult<void> apply_value_edits_to_surgery(SurgeryMap& map,
                                                 const std::map<SpanKey, SpanValueEdits>& edits,
                                                 const TracksContext& context) {
    for (const auto& [key, span_edits] : edits) {
        auto found = map.span_loci.find(key);
        if (found == map.span_loci.end() || key.kind != SpanKey::Kind::Clip) continue;
        SpanLocus& locus = found->second;
        if (!locus.audio_switch) continue;
        const ClipDescriptor* clip = find_authoring_clip(context.tracks, key.clip);
        if (clip == nullptr) continue;
        // The chain record passed here still describes the clip before this edit; it is replaced
        // only after the call succeeds. If a later span fails, earlier spans keep both their new
        // values and their new records.
        if (auto landed = realize_graph::apply_span_value_edits(locus.secondary_mixer, &locus.filter_nodes,
                                                                *clip, locus.audio_chain_spec, span_edits);
            !landed)
            return landed;
        locus.audio_chain_spec = AudioChainSpec::from_clip(*clip);
    }
    return realize_graph::apply_track_value_edits(map, edits, context);
}

KestrelResult<RetainedAddresses> resolve_control_addresses_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label) {
    return resolve_addresses(node, writes, label);
}

KestrelResult<RetainedAddresses> resolve_control_addresses_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ControlWrite>& writes, std::string_view label) {
    return resolve_addresses(node, writes, label);
}

KestrelResult<void> reject_keyframed_clip_gates(const std::vector<ClipControlWrite>& writes,
                                                std::string_view label) {
    for (const ClipControlWrite& write : writes) {
        // A null result means a constant value, which any control may take here.
        if (write.value.as_keyframes() == nullptr) continue;
        const bool mute = write.control.kind == MixerControl::Kind::AudioMute;
        // Keyframes on controls other than mute and solo pass through. The first keyframed gate
        // ends the check, so the error names one gate even if several are wrong.
        if (!mute && write.control.kind != MixerControl::Kind::AudioSolo) continue;
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_timeline::graph_mutations::reject_keyframed_clip_gates",
            fmt::format(
                "Clip {}: '{}' takes no keyframes — clip gates are constant; a keyframed gate belongs on "
                "the track's clause",
                label, mute ? "mute" : "solo")));
    }
    return {};
}

}  // namespace kestrel::graph_mutations
