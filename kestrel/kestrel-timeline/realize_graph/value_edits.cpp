/*
 * Lands changed control values on nodes a graph already has, in two separate passes: one for a
 * clip span's mixer and filters, one across the audio slice mixers for tracks. Both clear the
 * earlier writes an edit took away before setting the current ones, so a control in both lists
 * ends with its new value. The span pass reads those earlier writes from the span's spec. The
 * track pass reads them from the map's applied_track_controls, which it then renews for the next
 * call.
 */
#include "kestrel/kestrel-timeline/realize_graph/value_edits.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"

namespace kestrel::realize_graph {

namespace {

// Every address is resolved before the first control is removed, so a write that cannot be
// resolved returns its error with the node still untouched.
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

// Returns a pointer into the given vector, or null when no filter has the id; it holds only while
// that vector stays unchanged.
const authoring::Filter* find_filter(const std::vector<authoring::Filter>& filters,
                                     const element_ids::FilterId& id) {
    auto found =
        std::ranges::find_if(filters, [&](const authoring::Filter& filter) { return filter.id == id; });
    return found == filters.end() ? nullptr : &*found;
}

}  // namespace

// `spec` holds the chain as it was before the edit and `clip` the clip as it is now. Without a
// spec nothing is unset, but the sets still run.
KestrelResult<void> apply_span_value_edits(
    const std::shared_ptr<INode>& mixer,
    const std::map<element_ids::FilterId, std::shared_ptr<INode>>* filter_nodes, const ClipDescriptor& clip,
    const std::optional<AudioChainSpec>& spec, const SpanValueEdits& edits) {
    const std::string label = clip.source_label();
    if (edits.clip_audio) {
        if (mixer) {
            // Every control in the spec is unset, even one the clip still has, since the clip's
            // whole list is set again below. With gain and mute in the spec and only gain in the
            // clip, both are cleared and gain is set, which leaves mute unset.
            if (edits.clip_audio_removed && spec && !spec->controls.empty())
                if (auto done = unset_writes(mixer, spec->controls, label); !done) return done;
            if (!clip.controls.empty()) {
                // Refuses the clip before any of its controls is set, but after the unset above,
                // whose effect remains when this returns an error.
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
        // A filter the clip does not list is skipped without a report, unlike a listed one that
        // has no node, which a checked build reports below.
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

// Folds the edited clip spans into one plan per track, compares each track with its record, writes
// slice by slice, then renews the records. `plans` stops growing after the first step, so the
// later ones can keep indexes and references into it.
KestrelResult<void> apply_track_value_edits(SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& edits,
                                            const TracksContext& context) {
    // Which track owns each clip, looked up once rather than per edited span.
    std::unordered_map<Uuid, std::size_t, UuidHash> owners;
    const auto owner_of = [&](const element_ids::ClipId& clip) -> std::optional<std::size_t> {
        // Filled on the first lookup, so edits without track audio cost no scan. If a clip id
        // occurs twice, try_emplace keeps the first track.
        if (owners.empty())
            for (std::size_t t = 0; t < context.tracks.size(); ++t)
                for (const ClipDescriptor& c : context.tracks[t].clips) owners.try_emplace(c.id.uuid, t);
        auto found = owners.find(clip.uuid);
        if (found == owners.end()) return std::nullopt;
        return found->second;
    };

    // One affected track: what its lanes lose and gain, and the sets resolved per lane.
    struct Plan {
        std::size_t position = 0;
        bool removed = false;
        bool lands = false;
        std::string label;
        std::vector<TrackControlWrite> previous;
        std::vector<TrackControlWrite> changed;
        // A write that is neither constant nor keyframeable is evaluated at each slice's start.
        bool per_slice = false;
        // Checked once and shared by every slice mixer that gives the track this lane.
        std::vector<std::shared_ptr<const CheckedControlSets>> by_lane;
        std::vector<std::optional<std::vector<ControlAddress>>> previous_by_lane;
    };
    std::vector<Plan> plans;
    for (const auto& [key, span_edits] : edits) {
        if (!span_edits.track_audio || key.kind != SpanKey::Kind::Clip) continue;
        const std::optional<std::size_t> position = owner_of(key.clip);
        if (!position) {
            if (is_checked_build())
                velmora::invariant_broken(
                    fmt::format("a ChangeTrackAudio entry names clip span {}, which no authoring track owns "
                                "— the rung fold "
                                "admitted a batch over a vanished span",
                                key.clip.text()));
            continue;
        }
        // Edited clips on the same track share one plan, and a removal on any of them marks the
        // whole plan.
        auto listed = std::ranges::find(plans, *position, &Plan::position);
        if (listed == plans.end()) {
            plans.push_back(Plan{});
            plans.back().position = *position;
            plans.back().removed = span_edits.track_audio_removed;
        } else {
            listed->removed = listed->removed || span_edits.track_audio_removed;
        }
    }

    // Keyed by the track's own index, because slice members name tracks that way, and not by its
    // position in context.tracks. Tracks with nothing to remove or set stay out.
    std::unordered_map<std::int32_t, std::size_t> by_index;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        Plan& plan = plans[p];
        const authoring::Track& track = context.tracks[plan.position];
        plan.label = fmt::format("Track {}", track.index);
        const auto record = map.applied_track_controls.find(track.id);
        const bool recorded = record != map.applied_track_controls.end();
        // With gain 0.5 and mute on recorded, and gain 0.25 and mute on authored, `changed` holds
        // only the gain. After a removal `previous` takes both recorded writes and `changed` both
        // authored ones, because mute is cleared too and must be set again.
        if (plan.removed && recorded) plan.previous = record->second;
        plan.lands = track.enabled && !track.controls.empty();
        // Every slice's mixer already holds the recorded controls: after a removal all are set
        // again, otherwise only those whose value changed.
        if (plan.lands)
            for (const TrackControlWrite& write : track.controls)
                if (plan.removed || !recorded ||
                    std::ranges::find(record->second, write) == record->second.end())
                    plan.changed.push_back(write);
        for (const TrackControlWrite& write : plan.changed)
            if (!write.value.as_constant())
                if (auto key = write.control.get_control_key(); !key || !key->is_keyframeable())
                    plan.per_slice = true;
        if (!plan.previous.empty() || !plan.changed.empty()) by_index.try_emplace(track.index, p);
    }

    // Slice by slice, so each mixer is resolved once and takes all of its lanes' writes together.
    // A track lands on the first lane a slice gives it.
    std::vector<std::size_t> seen(plans.size(), map.audio_slice_loci.size());
    // `seen` starts at the slice count, a value `s` never reaches in the loop, so no track counts
    // as already visited in slice 0.
    for (std::size_t s = 0; s < map.audio_slice_loci.size() && !by_index.empty(); ++s) {
        const SliceLocus& locus = map.audio_slice_loci[s];
        if (!locus.mixer) continue;
        std::shared_ptr<IControllable> controllable;
        const auto& members = locus.slice.members;
        for (std::size_t j = 0; j < members.size(); ++j) {
            auto found = by_index.find(members[j].track_index);
            // With members on track indexes 2, 5, 2, track 2 takes lane 0, track 5 takes lane 1
            // and the third member is passed over.
            if (found == by_index.end() || seen[found->second] == s) continue;
            seen[found->second] = s;
            Plan& plan = plans[found->second];
            const auto lane = static_cast<std::uint32_t>(j);
            if (!controllable) {
                auto queried = query_retained_controllable(locus.mixer, plan.label);
                if (!queried) return std::unexpected(std::move(queried.error()));
                controllable = std::move(*queried);
            }
            if (!plan.previous.empty()) {
                // Grows on demand: if lane 3 comes first, the vector gets four entries and only
                // the last is filled. Later slices that give the track the same lane reuse its
                // addresses.
                if (plan.previous_by_lane.size() <= lane) plan.previous_by_lane.resize(lane + 1);
                auto& addresses = plan.previous_by_lane[lane];
                if (!addresses) {
                    addresses.emplace();
                    for (const TrackControlWrite& write : plan.previous) {
                        auto address = write.control.get_control_address(lane);
                        if (!address) return std::unexpected(std::move(address.error()));
                        addresses->push_back(std::move(*address));
                    }
                }
                for (const ControlAddress& address : *addresses)
                    if (auto done = controllable->remove_control(address); !done) return done;
            }
            if (plan.changed.empty()) continue;
            // These sets depend on the slice's start, so they are built anew for each slice and
            // set at once instead of being kept in by_lane.
            if (plan.per_slice) {
                auto sets = build_track_control_sets(lane, plan.changed, plan.label, locus.slice.start,
                                                     context.timebase);
                if (!sets) return std::unexpected(std::move(sets.error()));
                if (auto done = set_resolved_controls(controllable, *sets); !done) return done;
                continue;
            }
            if (plan.by_lane.size() <= lane) plan.by_lane.resize(lane + 1);
            auto& sets = plan.by_lane[lane];
            // The start passed here is that of the first slice to use the lane. Sharing the result
            // still holds, since no write in this branch is evaluated at a slice's start.
            if (!sets) {
                auto built = build_track_control_sets(lane, plan.changed, plan.label, locus.slice.start,
                                                      context.timebase);
                if (!built) return std::unexpected(std::move(built.error()));
                sets = std::make_shared<const CheckedControlSets>(std::move(*built));
            }
            if (auto done = controllable->defer_control_sets(lane, sets); !done) return done;
        }
    }
    // Stores the full authored list, not just `changed`, since the next call compares against all
    // of it. A track that does not land loses its record, so when it lands later every control
    // counts as changed.
    for (const Plan& plan : plans) {
        const authoring::Track& track = context.tracks[plan.position];
        if (plan.lands)
            map.applied_track_controls.insert_or_assign(track.id, track.controls);
        else
            map.applied_track_controls.erase(track.id);
    }
    return {};
}

}  // namespace kestrel::realize_graph
