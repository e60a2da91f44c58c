#include "kestrel/kestrel-timeline/realize_graph/value_edits.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"

namespace kestrel::realize_graph {

namespace {

template <typename Write>
KestrelResult<void> unset_writes(const std::shared_ptr<INode>& node, const std::vector<Write>& writes,
                                 std::string_view label) {
    auto addresses = graph_mutations::resolve_control_addresses_onto_retained_node(node, writes, label);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    return unset_resolved_controls(addresses->controllable, addresses->addresses);
}

template <typename Write>
KestrelResult<void> set_writes(const std::shared_ptr<INode>& node, const std::vector<Write>& writes,
                               std::string_view label) {
    auto resolution = resolve_controls_onto_retained_node(node, writes, label);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    return set_resolved_controls(resolution->controllable, resolution->resolved);
}

const authoring::Filter* find_filter(const std::vector<authoring::Filter>& filters,
                                     const element_ids::FilterId& id) {
    auto found =
        std::ranges::find_if(filters, [&](const authoring::Filter& filter) { return filter.id == id; });
    return found == filters.end() ? nullptr : &*found;
}

}  // namespace

KestrelResult<void> apply_span_value_edits(
    const std::shared_ptr<INode>& mixer,
    const std::map<element_ids::FilterId, std::shared_ptr<INode>>* filter_nodes, const ClipDescriptor& clip,
    const std::optional<AudioChainSpec>& spec, const SpanValueEdits& edits) {
    const std::string label = clip.source_label();
    if (edits.clip_audio) {
        if (mixer) {
            if (edits.clip_audio_removed && spec && !spec->controls.empty())
                if (auto done = unset_writes(mixer, spec->controls, label); !done) return done;
            if (!clip.controls.empty()) {
                if (auto done = graph_mutations::reject_keyframed_clip_gates(clip.controls, label); !done)
                    return done;
                if (auto done = set_writes(mixer, clip.controls, label); !done) return done;
            }
        } else if (is_checked_build() && !clip.controls.empty()) {
            velmora::invariant_broken(
                "a ChangeClipAudio entry landed on a span with no retained secondary mixer — the rung fold "
                "admitted a batch its landing-site check must reject");
        }
    }
    for (const element_ids::FilterId& id : edits.filters) {
        const authoring::Filter* filter = find_filter(clip.filters, id);
        if (filter == nullptr) continue;
        std::shared_ptr<INode> node;
        if (filter_nodes != nullptr)
            if (auto found = filter_nodes->find(id); found != filter_nodes->end()) node = found->second;
        if (!node) {
            if (is_checked_build())
                velmora::invariant_broken(fmt::format(
                    "a ChangeFilterControl entry names filter {}, which has no retained node on its "
                    "realized chain — the rung fold admitted a batch its landing-site check must reject",
                    id.text()));
            continue;
        }
        if (std::ranges::find(edits.removed_filter_controls, id) != edits.removed_filter_controls.end() &&
            spec)
            if (const authoring::Filter* before = find_filter(spec->filters, id);
                before != nullptr && !before->controls.empty())
                if (auto done = unset_writes(node, before->controls, label); !done) return done;
        if (auto done = set_writes(node, filter->controls, label); !done) return done;
    }
    return {};
}

KestrelResult<void> apply_track_value_edits(SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& edits,
                                            const TracksContext& context) {
    std::vector<std::pair<std::size_t, bool>> affected;  // (track position, removed)
    for (const auto& [key, span_edits] : edits) {
        if (!span_edits.track_audio || key.kind != SpanKey::Kind::Clip) continue;
        auto owner = std::ranges::find_if(context.tracks, [&](const authoring::Track& track) {
            return std::ranges::any_of(track.clips,
                                       [&](const ClipDescriptor& clip) { return clip.id == key.clip; });
        });
        if (owner == context.tracks.end()) {
            if (is_checked_build())
                velmora::invariant_broken(
                    fmt::format("a ChangeTrackAudio entry names clip span {}, which no authoring track owns "
                                "— the rung fold "
                                "admitted a batch over a vanished span",
                                key.clip.text()));
            continue;
        }
        const auto position = static_cast<std::size_t>(owner - context.tracks.begin());
        auto listed = std::ranges::find(affected, position, &std::pair<std::size_t, bool>::first);
        if (listed == affected.end())
            affected.emplace_back(position, span_edits.track_audio_removed);
        else
            listed->second = listed->second || span_edits.track_audio_removed;
    }
    for (const auto& [position, removed] : affected) {
        const authoring::Track& track = context.tracks[position];
        const std::string label = fmt::format("Track {}", track.index);
        std::vector<TrackControlWrite> previous;
        const auto record = map.applied_track_controls.find(track.id);
        const bool recorded = record != map.applied_track_controls.end();
        if (removed && recorded) previous = record->second;
        const bool lands = track.enabled && !track.controls.empty();
        // Every slice's mixer already holds the recorded controls: after a removal all are set
        // again, otherwise only those whose value changed.
        std::vector<TrackControlWrite> changed;
        if (lands)
            for (const TrackControlWrite& write : track.controls)
                if (removed || !recorded || std::ranges::find(record->second, write) == record->second.end())
                    changed.push_back(write);
        for (const SliceLocus& locus : map.audio_slice_loci) {
            const auto& members = locus.slice.members;
            auto member = std::ranges::find(members, track.index, &SliceMember::track_index);
            if (member == members.end() || !locus.mixer || (previous.empty() && changed.empty())) continue;
            const auto lane = static_cast<std::uint32_t>(member - members.begin());
            auto controllable = query_retained_controllable(locus.mixer, label);
            if (!controllable) return std::unexpected(std::move(controllable.error()));
            for (const TrackControlWrite& write : previous) {
                auto address = write.control.get_control_address(lane);
                if (!address) return std::unexpected(std::move(address.error()));
                if (auto done = (*controllable)->remove_control(*address); !done) return done;
            }
            if (changed.empty()) continue;
            auto sets = build_track_control_sets(lane, changed, label, locus.slice.start, context.timebase);
            if (!sets) return std::unexpected(std::move(sets.error()));
            if (auto done = set_resolved_controls(*controllable, *sets); !done) return done;
        }
        if (lands)
            map.applied_track_controls.insert_or_assign(track.id, track.controls);
        else
            map.applied_track_controls.erase(track.id);
    }
    return {};
}

}  // namespace kestrel::realize_graph
