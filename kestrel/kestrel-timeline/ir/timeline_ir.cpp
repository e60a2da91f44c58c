/*
 * Derives the intermediate form of a timeline from its tracks. Each track is placed on its lane,
 * the greatest piece end becomes the extent, and each lane becomes a layer of clips and gaps
 * reaching that extent. The layers are then cut into slices per media, with boundaries wherever a
 * piece begins or ends, and the trunks are derived last from tracks and layers. The slicing can
 * also start partway along a lane, so an update can replace just the tail.
 */
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace kestrel {

std::string SpanKey::debug() const {
    switch (kind) {
        case Kind::Clip: return fmt::format("Clip({})", clip.text());
        case Kind::VideoFill: return fmt::format("VideoFill({})", count);
        case Kind::AudioSilence: break;
    }
    return fmt::format("AudioSilence({})", count);
}

std::int64_t LayerEntry::start() const noexcept {
    return std::visit([](const auto& e) { return e.start; }, value);
}

std::int64_t LayerEntry::duration() const noexcept {
    return std::visit([](const auto& e) { return e.duration; }, value);
}

// Sorts a copy of the pieces by start and fills the space between them, so the entries cover the
// timeline up to the extent without holes. One piece on [10, 30) with an extent of 50 gives a gap
// of 10, a clip of 20 and a gap of 20. A track without pieces becomes a single gap. The pieces
// must not overlap.
Layer Layer::create(const authoring::Track& track, std::size_t position,
                    const std::vector<placement::Placement>& placements, std::int64_t extent) {
    std::vector<placement::Placement> ordered = placements;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    Layer layer;
    layer.position = position;
    layer.track_index = track.index;
    std::int64_t cursor = 0;
    for (const placement::Placement& p : ordered) {
        if (cursor < p.start) layer.elements.push_back(LayerEntry{LayerEntry::Gap{cursor, p.start - cursor}});
        // The anchor, start minus trim, is the tick where the clip's content would begin if
        // nothing had been cut. A tail at 50 with trim 50 has anchor 0, the same as its head.
        layer.elements.push_back(
            LayerEntry{LayerEntry::Clip{p.start, p.end - p.start, track.clips[p.clip_index].id, position,
                                        p.clip_index, p.start - p.trim, p.has_video, p.has_audio}});
        cursor = p.end;
    }
    if (cursor < extent) layer.elements.push_back(LayerEntry{LayerEntry::Gap{cursor, extent - cursor}});
    return layer;
}

std::vector<Slice> slice_media_lane(MediaType media, FillKeyConstructor fill_key,
                                    const std::vector<Layer>& layers, std::int64_t extent) {
    return slice_media_lane_from(media, fill_key, layers, 0, extent, 0);
}

// Cuts [from, extent) into slices during which the set of playing pieces does not change. `from`
// must lie below `extent`, and `first_fill` is the number given to the first empty slice, so a
// re-cut can continue an existing count.
std::vector<Slice> slice_media_lane_from(MediaType media, FillKeyConstructor fill_key,
                                         const std::vector<Layer>& layers, std::int64_t from,
                                         std::int64_t extent, std::uint64_t first_fill) {
    // Points into `layers`, which stays unmodified for the duration of the call.
    struct Piece {
        const LayerEntry::Clip* entry;
        std::int64_t end;
        std::int32_t track_index;
    };
    std::vector<Piece> pieces;
    for (const Layer& layer : layers) {
        // Video comes from the layer with track index 0 alone, while audio is gathered from all
        // layers.
        if (media == MediaType::Video && layer.track_index != 0) continue;
        if (media != MediaType::Video && media != MediaType::Audio) continue;
        for (const LayerEntry& entry : layer.elements) {
            const LayerEntry::Clip* clip = entry.clip();
            if (clip == nullptr) continue;
            if (media == MediaType::Video ? !clip->has_video : !clip->has_audio) continue;
            const std::int64_t end = clip->start + clip->duration;
            if (end <= from || clip->start >= extent) continue;
            pieces.push_back(Piece{clip, end, layer.track_index});
        }
    }
    // Both ends of the range are boundaries, and piece edges count only strictly inside it.
    // Duplicates are removed because clips that touch share an edge, which would otherwise yield a
    // slice of zero length.
    std::vector<std::int64_t> boundaries{from, extent};
    boundaries.reserve(pieces.size() * 2 + 2);
    for (const Piece& piece : pieces)
        for (const std::int64_t edge : {piece.entry->start, piece.end})
            if (edge > from && edge < extent) boundaries.push_back(edge);
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    // Pieces ordered by start let each slice scan only the pieces that began by its start; the
    // member order stays layer order, then time order (the order pieces were gathered in).
    std::vector<std::size_t> by_start(pieces.size());
    for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
    std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
        return pieces[a].entry->start < pieces[b].entry->start;
    });
    std::vector<std::size_t> open;  // gathered-order indices of pieces begun and not yet ended
    std::size_t next = 0;
    std::vector<Slice> slices;
    slices.reserve(boundaries.size());
    std::uint64_t fill_count = first_fill;
    for (std::size_t b = 0; b + 1 < boundaries.size(); ++b) {
        Slice slice;
        slice.start = boundaries[b];
        slice.end = boundaries[b + 1];
        while (next < by_start.size() && pieces[by_start[next]].entry->start <= slice.start) {
            // Pieces arrive by start time, but inserting at the sorted position keeps `open` in
            // gathered order, which fixes the member order.
            open.insert(std::upper_bound(open.begin(), open.end(), by_start[next]), by_start[next]);
            ++next;
        }
        // Piece ends inside the range are boundaries, so a piece still playing reaches at least
        // the slice's end. One ending at 50 stays for [30, 50) and is dropped for [50, 80).
        std::erase_if(open, [&](std::size_t i) { return pieces[i].end < slice.end; });
        for (const std::size_t i : open) {
            const Piece& piece = pieces[i];
            // Measuring from the anchor gives the content already consumed at the slice's start,
            // even when the slice begins inside a piece or the piece was cut: anchor 0 and a slice
            // at 50 give 50.
            slice.members.push_back(SliceMember{SpanKey::of_clip(piece.entry->clip_id), piece.entry->position,
                                                piece.entry->clip_index, slice.start - piece.entry->anchor,
                                                piece.track_index});
        }
        // The counter advances only on empty slices, so fill numbers have no holes.
        if (slice.members.empty()) slice.fill = fill_key(fill_count++);
        slices.push_back(std::move(slice));
    }
    return slices;
}

KestrelResult<TimelineIr> TimelineIr::derive(const std::vector<authoring::Track>& tracks,
                                             OverlapPolicy policy, const Timebase& timebase,
                                             bool timebase_is_video) {
    const auto began = std::chrono::steady_clock::now();
    if (auto valid = placement::validate_tracks(tracks); !valid) return std::unexpected(valid.error());
    std::vector<std::vector<placement::Placement>> lanes;
    lanes.reserve(tracks.size());
    for (const authoring::Track& track : tracks) {
        auto placed = placement::resolve_track_lane(track, policy, timebase);
        if (!placed) return std::unexpected(placed.error());
        lanes.push_back(std::move(*placed));
    }
    // Layers can be built only once all tracks are placed, since their trailing gaps need the
    // common extent.
    bool any_piece = false;
    std::int64_t extent = 0;
    for (const auto& lane : lanes)
        for (const placement::Placement& p : lane) {
            extent = any_piece ? std::max(extent, p.end) : p.end;
            any_piece = true;
        }
    if (!any_piece || extent <= 0)
        return std::unexpected(KESTREL_ERROR(InvalidArgument, "kestrel_timeline::ir::TimelineIr::derive",
                                             "timeline has no content — every track is empty"));

    TimelineIr ir;
    ir.extent = extent;
    ir.timebase = timebase;
    ir.timebase_is_video = timebase_is_video;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        ir.layers.push_back(Layer::create(tracks[i], i, lanes[i], extent));
    // Runs after `position` was set from the track list, so each layer keeps its original place
    // there. It must precede slicing, where layer order decides the member order.
    std::stable_sort(ir.layers.begin(), ir.layers.end(),
                     [](const Layer& a, const Layer& b) { return a.track_index < b.track_index; });
    // A lane is created only when the timeline has that media; the incremental update compares
    // this presence to decide whether it needs a full derivation.
    if (authoring::timeline_has_video(tracks))
        ir.slice_lanes[MediaType::Video] =
            slice_media_lane(MediaType::Video, &SpanKey::video_fill, ir.layers, extent);
    if (authoring::timeline_has_audio(tracks))
        ir.slice_lanes[MediaType::Audio] =
            slice_media_lane(MediaType::Audio, &SpanKey::audio_silence, ir.layers, extent);
    ir.trunks = derive_trunks(tracks, ir.layers, timebase);
    ir.derive_elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    return ir;
}

// Elapsed time is left out, so two derivations of the same tracks can be equal. Timebases compare
// by ratio: 1 over 25 equals 2 over 50 because 1 * 50 = 2 * 25.
bool operator==(const TimelineIr& a, const TimelineIr& b) {
    // Rational equality in 64-bit products: both terms fit 32 bits.
    const std::int64_t lhs =
        std::int64_t{a.timebase.ticks_per_sample} * std::int64_t{b.timebase.ticks_per_second};
    const std::int64_t rhs =
        std::int64_t{b.timebase.ticks_per_sample} * std::int64_t{a.timebase.ticks_per_second};
    return lhs == rhs && a.timebase_is_video == b.timebase_is_video && a.extent == b.extent &&
           a.layers == b.layers && a.slice_lanes == b.slice_lanes && a.trunks == b.trunks;
}

TimelineIr TimelineIr::clone() const { return *this; }

}  // namespace kestrel
