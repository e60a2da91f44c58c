/*
 * Brings a timeline's intermediate form up to date by one of two paths and records the touched
 * spans in a change set. The full path derives a new form, records the transition from the old
 * one, then replaces it. The lane path places one track again, finds the first tick that differs,
 * swaps that track's layer and cuts each slice lane again from there, carrying on the fill
 * numbering of the kept slices. Its fallbacks and error returns come before the first write to the
 * form, so a fallback still sees the old state. A checked build compares the result with a fresh
 * derivation.
 */
#include "kestrel/kestrel-timeline/ir/incremental.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-timeline/ir/placement.hpp"

namespace kestrel::incremental {

namespace {

// In a checked process a broken rule stops the program; otherwise the caller falls back.
void stop_if_checked(std::string_view rule) {
    if (is_checked_build()) velmora::invariant_broken(rule);
}

// Turns clip entries back into placements that can be compared with freshly resolved ones. The
// trim is recovered as start minus anchor: an entry at 50 with anchor 0 gives 50.
std::vector<placement::Placement> placements_of(const Layer& layer) {
    std::vector<placement::Placement> out;
    for (const LayerEntry& entry : layer.elements)
        if (const LayerEntry::Clip* clip = entry.clip())
            out.push_back(placement::Placement{clip->clip_index, clip->start, clip->start + clip->duration,
                                               clip->start - clip->anchor, clip->has_video, clip->has_audio});
    return out;
}

// The first tick at which two start-ordered placement lists differ.
std::int64_t first_changed_tick(const std::vector<placement::Placement>& before,
                                const std::vector<placement::Placement>& after) {
    // The lists must differ; with equal lists the final return would index past the end.
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
        const placement::Placement& a = before[i];
        const placement::Placement& b = after[i];
        if (a == b) continue;
        if (a.start != b.start) return std::min(a.start, b.start);
        // If the end is the only difference, everything before the nearer end is unchanged: [0,
        // 100) against [0, 80) gives 80. Another difference, such as the trim, dirties the piece
        // from its start.
        placement::Placement a_end = a;
        a_end.end = b.end;
        if (a.end != b.end && a_end == b) return std::min(a.end, b.end);
        return a.start;
    }
    return before.size() > common ? before[common].start : after[common].start;
}

// Entries are in time order and pieces do not overlap, so the last clip has the greatest end. A
// trailing gap is skipped, and a layer without clips counts as 0.
std::int64_t last_clip_end(const Layer& layer) {
    for (auto it = layer.elements.rbegin(); it != layer.elements.rend(); ++it)
        if (const LayerEntry::Clip* clip = it->clip()) return clip->start + clip->duration;
    return 0;
}

// The layer's trailing gap ends at the new extent.
void refit_layer_end(Layer& layer, std::int64_t extent) {
    // Handles growth and shrinkage. A gap on [100, 150) becomes 80 ticks long for an extent of
    // 180, and is removed for an extent of 100 because no empty gap may remain.
    auto& elements = layer.elements;
    if (!elements.empty() && elements.back().clip() == nullptr) {
        auto& gap = std::get<LayerEntry::Gap>(elements.back().value);
        if (gap.start < extent) {
            gap.duration = extent - gap.start;
            return;
        }
        elements.pop_back();
    }
    // Without a trailing gap the last clip reached the old extent: one ending at 150 under a new
    // extent of 200 gets a gap of 50.
    const std::int64_t end = elements.empty() ? 0 : elements.back().start() + elements.back().duration();
    if (end < extent) elements.push_back(LayerEntry{LayerEntry::Gap{end, extent - end}});
}

void add_fill_geometries(const std::vector<Slice>& slices, std::size_t from,
                         std::map<SpanKey, SpanGeometry>& out) {
    for (std::size_t i = from; i < slices.size(); ++i)
        if (slices[i].fill)
            out[*slices[i].fill].extents.emplace_back(slices[i].start, slices[i].end - slices[i].start);
}

// No before means an addition, no after a removal. If both exist and classification finds no
// change, nothing is recorded, so unchanged spans stay out of the change set.
void record_transitions(ChangeSet& changes, const std::vector<GeometryTransition>& transitions) {
    for (const GeometryTransition& t : transitions) {
        if (!t.before) {
            changes.record_span_edit(t.key, SpanEdit::added());
        } else if (!t.after) {
            changes.record_span_edit(t.key, SpanEdit::removed());
        } else if (auto kinds = classify_geometry_changes(*t.before, *t.after); !kinds.empty()) {
            changes.record_span_edit(t.key, SpanEdit::changed(std::move(kinds)));
        }
    }
}

// The trunk groups of the clips whose pieces differ between the two placements of one track.
std::set<TrunkGroupKey> changed_trunk_groups(const authoring::Track& track,
                                             const std::vector<placement::Placement>& before,
                                             const std::vector<placement::Placement>& after,
                                             const Timebase& timebase) {
    std::map<std::size_t, std::pair<std::vector<placement::Placement>, std::vector<placement::Placement>>>
        pieces;
    for (const placement::Placement& p : before) pieces[p.clip_index].first.push_back(p);
    for (const placement::Placement& p : after) pieces[p.clip_index].second.push_back(p);
    std::set<TrunkGroupKey> groups;
    for (const auto& [index, lists] : pieces) {
        if (lists.first == lists.second) continue;
        const ClipDescriptor& clip = track.clips[index];
        const std::string* path = clip.source.as_uri();
        if (path == nullptr) continue;
        // Any piece from either side will do. A cut moves start and trim by the same amount, and
        // appending a clip does not move earlier ones. A piece at 150 with trim 50 and an in point
        // of 30 gives 150 - 50 - 30 = 70.
        const placement::Placement& any = lists.first.empty() ? lists.second.front() : lists.first.front();
        const std::int64_t in_point = Timestamp{static_cast<double>(clip.start), clip.timebase}
                                          .convert_to_timebase(timebase)
                                          .whole_samples();
        groups.insert(TrunkGroupKey{*path, any.start - any.trim - in_point});
    }
    return groups;
}

}  // namespace

std::map<SpanKey, SpanGeometry> layer_clip_geometries(const Layer& layer) {
    std::map<SpanKey, SpanGeometry> out;
    for (const LayerEntry& entry : layer.elements)
        if (const LayerEntry::Clip* clip = entry.clip()) {
            SpanGeometry& g = out[SpanKey::of_clip(clip->clip_id)];
            g.extents.emplace_back(clip->start, clip->duration);
            g.track_index = layer.track_index;
        }
    return out;
}

std::vector<GeometryTransition> collect_geometry_transitions(const std::map<SpanKey, SpanGeometry>& before,
                                                             const std::map<SpanKey, SpanGeometry>& after) {
    std::vector<GeometryTransition> out;
    out.reserve(before.size() + after.size());
    for (const auto& [key, geometry] : before) {
        auto found = after.find(key);
        out.push_back(GeometryTransition{key, geometry,
                                         found == after.end() ? std::nullopt : std::optional(found->second)});
    }
    for (const auto& [key, geometry] : after)
        if (!before.contains(key)) out.push_back(GeometryTransition{key, std::nullopt, geometry});
    return out;
}

KestrelResult<void> bring_current_full(std::optional<TimelineIr>& form, ChangeSet& changes,
                                       const std::vector<authoring::Track>& tracks, OverlapPolicy policy,
                                       const std::optional<TimelineFormat>& format) {
    std::optional<TimelineIr> next;
    const bool derivable = [&] {
        if (!placement::validate_tracks(tracks)) return false;
        return true;
    }();
    if (derivable) {
        const bool video = authoring::timeline_has_video(tracks);
        const bool audio = authoring::timeline_has_audio(tracks);
        auto timebase = authoring::resolve_timeline_timebase(video, audio, format);
        const bool any_clip = std::any_of(tracks.begin(), tracks.end(),
                                          [](const authoring::Track& t) { return !t.clips.empty(); });
        if (timebase && any_clip) {
            auto derived =
                TimelineIr::derive(tracks, policy, timebase->first, timebase->second == MediaType::Video);
            if (!derived) return std::unexpected(derived.error());
            next = std::move(*derived);
        }
    }
    // Must run before the move, while `form` still holds the old state. An absent `next` is
    // recorded too, as a transition to no form.
    changes.record_ir_transition(form, next);
    form = std::move(next);
    return {};
}

KestrelResult<void> bring_current_for_lane_edit(std::optional<TimelineIr>& form, ChangeSet& changes,
                                                const std::vector<authoring::Track>& tracks,
                                                OverlapPolicy policy,
                                                const std::optional<TimelineFormat>& format,
                                                std::size_t track_position) {
    const auto full = [&] { return bring_current_full(form, changes, tracks, policy, format); };
    if (!form) return full();
    TimelineIr& ir = *form;
    const bool video = authoring::timeline_has_video(tracks);
    const bool audio = authoring::timeline_has_audio(tracks);
    // A derivation creates a lane only for media the timeline has, so a mismatch means a lane must
    // appear or vanish. The re-cut below can only update lanes that exist.
    if (ir.slice_lanes.contains(MediaType::Video) != video ||
        ir.slice_lanes.contains(MediaType::Audio) != audio)
        return full();
    if (track_position >= tracks.size()) {
        stop_if_checked("lane maintenance addressed a track position out of bounds");
        return full();
    }
    // Layers are sorted by track index, so the position in the track list cannot be used to index
    // them.
    auto layer_it = std::find_if(ir.layers.begin(), ir.layers.end(),
                                 [&](const Layer& l) { return l.position == track_position; });
    if (layer_it == ir.layers.end()) {
        stop_if_checked("a track has no layer — the retained IR is out of sync with the tree");
        return full();
    }

    const auto began = std::chrono::steady_clock::now();
    const authoring::Track& track = tracks[track_position];
    auto placed = placement::resolve_track_lane(track, policy, ir.timebase);
    if (!placed) return std::unexpected(placed.error());
    std::vector<placement::Placement> after = std::move(*placed);
    // Placement order is not time order under Overwrite. Without this sort, equal lanes could
    // compare as different from the retained layer, which is in start order.
    std::stable_sort(after.begin(), after.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    const std::vector<placement::Placement> before = placements_of(*layer_it);
    // Equal pieces leave layers and slice lanes as they are and record no span; the trunks alone
    // are derived again.
    if (before == after) {
        ir.trunks = derive_trunks(tracks, ir.layers, ir.timebase);
        return {};
    }
    std::int64_t dirty_from = first_changed_tick(before, after);

    // Measured from clip ends, because the other layers' trailing gaps still reach the old extent
    // and would keep the timeline from shrinking.
    std::int64_t extent = 0;
    for (const placement::Placement& p : after) extent = std::max(extent, p.end);
    for (const Layer& layer : ir.layers)
        if (&layer != &*layer_it) extent = std::max(extent, last_clip_end(layer));
    if (extent < 1) {
        stop_if_checked("a lane edit left the timeline with no content");
        return full();
    }
    const std::int64_t old_extent = ir.extent;
    // The last slice of a lane ends at the old extent and may have to change with it. Take a video
    // lane ending in a fill on [80, 100) when an audio-only clip arrives on [120, 150): starting
    // at 120 would keep that fill and add a second from 100, while starting at 100 re-cuts it into
    // one fill on [80, 150).
    if (extent != old_extent) dirty_from = std::min(dirty_from, std::min(old_extent, extent));
    // The re-cut below only asks whether a lane is video, so any other media would get silence
    // keys. This has to be settled before the first write to the form.
    for (const auto& [media, lane] : ir.slice_lanes)
        if (media != MediaType::Video && media != MediaType::Audio) {
            stop_if_checked("the IR carries no metadata slice lane");
            return full();
        }

    // Nothing fails from here on: the form is changed in place.
    const std::map<SpanKey, SpanGeometry> clips_before = layer_clip_geometries(*layer_it);
    *layer_it = Layer::create(track, track_position, after, extent);
    const std::map<SpanKey, SpanGeometry> clips_after = layer_clip_geometries(*layer_it);
    // Slicing ignores gaps, but the other layers must still end at the new extent for the form to
    // equal a fresh derivation.
    if (extent != old_extent)
        for (Layer& layer : ir.layers)
            if (&layer != &*layer_it) refit_layer_end(layer, extent);

    std::map<SpanKey, SpanGeometry> fills_before;
    std::map<SpanKey, SpanGeometry> fills_after;
    for (auto& [media, lane] : ir.slice_lanes) {
        const FillKeyConstructor fill_key =
            media == MediaType::Video ? &SpanKey::video_fill : &SpanKey::audio_silence;
        // A slice ending exactly on the dirty tick is not kept, since that boundary may vanish. If
        // a piece grows from [0, 100) to [0, 120), the dirty tick is 100 and the slice [0, 100)
        // must become [0, 120).
        std::size_t kept = 0;
        while (kept < lane.size() && lane[kept].end < dirty_from) ++kept;
        const std::int64_t recut_from = kept == 0 ? 0 : lane[kept - 1].end;
        std::uint64_t first_fill = 0;
        // Fills are numbered consecutively along a lane, so the tail goes on from the last kept
        // one: kept fills 0 and 1 make it start at 2. With no fill kept it starts at 0.
        for (std::size_t i = kept; i-- > 0;)
            if (lane[i].fill) {
                if (lane[i].fill->kind == SpanKey::Kind::Clip)
                    velmora::invariant_broken(
                        "internal error: entered unreachable code: a slice's fill is always a fill-run key");
                first_fill = lane[i].fill->count + 1;
                break;
            }
        // Must come before the resize that drops these slices. Fills in the kept part do not
        // change and need no comparison.
        add_fill_geometries(lane, kept, fills_before);
        lane.resize(kept);
        std::vector<Slice> tail =
            slice_media_lane_from(media, fill_key, ir.layers, recut_from, extent, first_fill);
        add_fill_geometries(tail, 0, fills_after);
        lane.insert(lane.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    }
    record_transitions(changes, collect_geometry_transitions(fills_before, fills_after));
    record_transitions(changes, collect_geometry_transitions(clips_before, clips_after));

    ir.extent = extent;
    if (track.enabled)
        refresh_trunk_groups(ir.trunks, tracks, ir.layers, ir.timebase,
                             changed_trunk_groups(track, before, after, ir.timebase));
    ir.derive_elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);

    // The comparison leaves out the elapsed time, which varies between runs. A fresh derivation
    // that fails also counts as divergence.
    if (is_checked_build()) {
        auto scratch = TimelineIr::derive(tracks, policy, ir.timebase, ir.timebase_is_video);
        if (!scratch || !(*scratch == ir))
            velmora::invariant_broken(
                "incremental lane maintenance diverged from the from-scratch derivation");
    }
    return {};
}

}  // namespace kestrel::incremental
