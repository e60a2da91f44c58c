/*
 * Works out what a drag would do at the place under the pointer. SessionDrag::resolve matches what
 * is dragged with the zone and with the kind of spot, then hands over to a function that returns a
 * Verdict: a refusal with its reason, or a place to show together with a DropPlan. The session is
 * read as const throughout, so a plan only describes the change. Moves along time turn pointer
 * travel into samples and pass through settle, which pulls edges to the grid or to landmarks;
 * moves within lists work with gaps between rows.
 */
#include "model/drag/drag.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/delivery/delivery.hpp"
#include "model/devices/catalog.hpp"
#include "model/drag/landing.hpp"
#include "model/library/library.hpp"
#include "model/time/clock.hpp"

namespace velmora::drag {

namespace {

// A fraction of exactly 0.5 counts as the lower half. A timed spot has no halves and gives false.
bool below(const Spot& spot) {
    const auto* along = std::get_if<Spot::Along>(&spot.value);
    return along != nullptr && along->fraction >= 0.5f;
}

// Null when the spot is of the other kind. The pointer leads into the spot, which must outlive it.
const Spot::Along* along(const Spot& spot) { return std::get_if<Spot::Along>(&spot.value); }
const Spot::Timed* timed(const Spot& spot) { return std::get_if<Spot::Timed>(&spot.value); }

// The pointer time, raised to 0 when negative.
Samples pointer_time(const Spot::Timed& spot) {
    return Samples{spot.time < 0 ? 0 : static_cast<std::uint64_t>(spot.time)};
}

// The name of the device with that id in the chain, inner chains included.
std::optional<std::string> device_name(const devices::Chain& chain, DeviceId id) {
    const devices::Device* d = chain.device(id);
    if (d == nullptr) return std::nullopt;
    return d->name;
}

// The index just past the last device of the spine, used to append. A missing track gives 0; the
// caller passes the same track id on with it.
std::size_t chain_length(const Session& session, TrackId track) {
    const Track* t = session.track(track);
    return t == nullptr ? 0 : t->chain.spine.size();
}

// A track over a track row: refiled above or below it, perhaps into another folder.
Verdict move_track(const Session& session, TrackId dragged, TrackId zone, bool lower) {
    const auto index = session.track_index(dragged);
    const auto landing = session.track_landing(zone, lower);
    const Track* record = session.track(dragged);
    if (!index || !landing || record == nullptr) return Verdict::refused(Refusal::Gone);
    // The output decides the folder here, so a track can stay at its position and still have
    // something to change.
    const bool changes_folder = !(record->output == landing->output);
    if (const auto refusal = session.refile_refusal(dragged, landing->output))
        return Verdict::refused(Refusal::routing(*refusal));
    const std::size_t p = landing->position;
    const std::size_t c = *index;
    // The landing position counts rows with the dragged track still in place; taking it out moves
    // later rows up by one. For a track at 2, positions 2 and 3 both give 2, so neither is a move
    // unless the folder changes, while position 5 gives 4.
    const std::size_t after = p > c ? p - 1 : p;
    if (after == c && !changes_folder) return Verdict::refused(Refusal::AlreadyThere);
    std::string label;
    if (changes_folder) {
        label = fmt::format("{} into {}", record->name, session.output_label(landing->output));
    } else {
        // Looked up in the order before the move. It cannot be the dragged track itself, since
        // without a folder change that case was refused above.
        const Track* there = session.track_at(p);
        const std::string place =
            there == nullptr ? std::string("to the end") : fmt::format("above {}", there->name);
        label = fmt::format("{} {}", record->name, place);
    }
    const auto zone_index = session.track_index(zone);
    // The gap is shown at the edge of the row under the pointer, while the plan carries the
    // landing's own position.
    const std::size_t row = zone_index ? *zone_index + (lower ? 1 : 0) : 0;
    return Verdict::gap(row, DropPlan{DropPlan::Refile{dragged, *landing}, std::move(label)});
}

// A scene over the ruler: its start moved by the travel, settled.
Verdict move_scene(const Session& session, std::size_t index, std::int64_t travel, const Spot::Timed& spot) {
    if (index >= session.scenes.size()) return Verdict::refused(Refusal::Gone);
    const Samples start = session.scenes[index].start;
    // Travel past the beginning stops at sample 0.
    const Samples moved{shifted(start.value, travel)};
    const Samples edges[] = {moved};
    // Names the dragged scene as the landmark to leave out, so that its old start does not hold it
    // back.
    ExcludedLandmark exclude;
    exclude.kind = ExcludedLandmark::Scene;
    exclude.scene = index;
    const Settled s = settle(edges, true, travel, spot.frame, spot.span, exclude, spot.width, session);
    // Settling adds a correction to the moved start. From 48000 with a travel of 1000, moved is
    // 49000; a delta of -1000 brings it back to 48000, which is refused as already there.
    const Samples new_start{shifted(moved.value, s.delta)};
    if (new_start == start) return Verdict::refused(Refusal::AlreadyThere);
    // The scene runs to the nearest later start among the others. All scenes are visited, so their
    // order does not matter, and the dragged one is skipped because its entry still holds the old
    // start. With the others at 100 and 300, a new start of 150 ends at 300 and is 150 long.
    std::optional<Samples> end;
    for (std::size_t i = 0; i < session.scenes.size(); ++i) {
        if (i == index) continue;
        const Samples other = session.scenes[i].start;
        if (other > new_start && (!end || other < *end)) end = other;
    }
    const Samples until = end.value_or(session.length);
    // A start past the session's end gives length 0 instead of wrapping around.
    const std::uint64_t length = num::saturating_sub(until.value, new_start.value);
    const auto landmark = s.landmark ? std::optional<LandmarkKind>(s.landmark->kind) : std::nullopt;
    std::string label =
        caption(fmt::format("{} at {}", scene_name(session, index), timecode(session, new_start)), landmark);
    return Verdict::span(new_start.value, length,
                         DropPlan{DropPlan::Op{op::SetSceneStart{index, new_start}}, std::move(label)});
}

// An artifact over an artifact row: moved above or below it.
Verdict move_artifact(const Session& session, ArtifactId dragged, ArtifactId zone, bool lower) {
    const auto& artifacts = session.delivery.artifacts;
    const auto index_of = [&](ArtifactId id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < artifacts.size(); ++i)
            if (artifacts[i].id == id) return i;
        return std::nullopt;
    };
    const auto d = index_of(dragged);
    const auto z = index_of(zone);
    if (artifacts.empty() || !d || !z) return Verdict::refused(Refusal::Gone);
    // g is the gap in the list as it stands, new_index the place once the dragged artifact is
    // taken out. Dragging index 0 onto the lower half of index 2 gives g = 3 and new_index = 2.
    // The gaps on either side of the artifact give its own index and are refused.
    const std::size_t g = *z + (lower ? 1 : 0);
    const std::size_t new_index = g > *d ? g - 1 : g;
    if (new_index == *d) return Verdict::refused(Refusal::AlreadyThere);
    // Uses g, not new_index, because the list still contains the dragged artifact: the entry at g
    // is the one that will follow it.
    const std::string place =
        g < artifacts.size() ? fmt::format("above {}", artifacts[g].name) : std::string("to the end");
    std::string label = fmt::format("{} {}", artifacts[*d].name, place);
    return Verdict::gap(g, DropPlan{DropPlan::Op{op::MoveArtifact{dragged, new_index}}, std::move(label)});
}

enum class ItemKind : std::uint8_t { Builtin, Media, Plugin };

ItemKind item_kind(const LibraryItem& item) {
    if (std::holds_alternative<LibraryItem::Media>(item.value)) return ItemKind::Media;
    if (std::holds_alternative<LibraryItem::Plugin>(item.value)) return ItemKind::Plugin;
    return ItemKind::Builtin;
}

}  // namespace

std::string Refusal::label() const {
    switch (kind) {
        case Kind::NotATarget: return "not a target for this";
        case Kind::AlreadyThere: return "already there";
        case Kind::WontHoldClips: return "won't hold clips";
        case Kind::WrongDomain: return "wrong signal domain";
        case Kind::NoRoom: return "no room for it";
        case Kind::Gone: return "gone";
        case Kind::NotBuiltYet: return "not built yet";
        case Kind::StillReading: return "still reading it";
        case Kind::CouldNotRead: return "couldn't read it";
        case Kind::TooManyChannels: return "more channels than this track";
        case Kind::NoChannelOrder: return "this file names no channel order";
        // The one kind whose text depends on a second field, the routing reason in route.
        case Kind::Routing: return std::string(route_refusal_text(route));
    }
    return {};
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view landmark_text(LandmarkKind kind) {
    switch (kind) {
        case LandmarkKind::ClipStart: return "a clip's head";
        case LandmarkKind::ClipEnd: return "a clip's tail";
        case LandmarkKind::Scene: return "a scene";
        case LandmarkKind::Marker: return "a marker";
        case LandmarkKind::Playhead: return "the playhead";
        case LandmarkKind::RangeStart: return "the range start";
        case LandmarkKind::RangeEnd: return "the range end";
    }
    return {};
}

// Adds what the edge settled on, as in "Verse · on a marker"; without a landmark the text is
// returned unchanged.
std::string caption(std::string_view text, std::optional<LandmarkKind> landmark) {
    if (!landmark) return std::string(text);
    return fmt::format("{} · on {}", text, landmark_text(*landmark));
}

// Adds a signed travel to an unsigned position and stops at either end of the range: 100 shifted
// by -250 gives 0.
std::uint64_t shifted(std::uint64_t value, std::int64_t by) {
    if (by >= 0) return num::saturating_add(value, static_cast<std::uint64_t>(by));
    // The smallest int64 has no positive counterpart, so negating it would overflow, which is
    // undefined. Its size, 2^63, is written out instead.
    const std::uint64_t back = by == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-by);
    return num::saturating_sub(value, back);
}

// The index must be within session.scenes, as it is not checked here; move_scene and title check
// it before calling.
std::string scene_name(const Session& session, std::size_t index) {
    return Scene::settled_name(session.scenes[index].name, index);
}

std::string timecode(const Session& session, Samples at) {
    const double rate = static_cast<double>(session.sample_rate);
    // Without a positive sample rate there is no way to get seconds, so zero time is shown rather
    // than dividing by zero. Otherwise sample 96000 at a rate of 48000 becomes 2.0 seconds, and
    // the session's timecode start is converted the same way.
    if (rate <= 0.0) return clock::format_timecode(0.0, 0.0, session.frame_rate);
    return clock::format_timecode(static_cast<double>(at.value) / rate,
                                  static_cast<double>(session.tc_start.value) / rate, session.frame_rate);
}

// Turns pointer movement into samples by the scale of the view: from x 100 to 300 in a width of
// 800 showing 480000 samples, the travel is 200 / 800 * 480000 = 120000. Movement to the left is
// negative.
std::int64_t travel_of(const Spot::Timed& spot, float origin_x) {
    // Written as a negated test so that a NaN width is caught along with zero and negative ones.
    if (!(spot.width > 0.0f)) return 0;
    const double moved = static_cast<double>(spot.x) - static_cast<double>(origin_x);
    return num::round_to_i64(moved / static_cast<double>(spot.width) * static_cast<double>(spot.span));
}

// Gathers the landmarks near the edges and lets the snap settings choose the correction. The
// caller adds the returned delta to its positions; the edges themselves are not changed.
Settled settle(std::span<const Samples> edges, bool travel_allowed, std::int64_t travel,
               const SnapFrame& frame, std::uint64_t span, const ExcludedLandmark& exclude, float width,
               const Session& session) {
    const Snap& snap = frame.snap;
    const bool any_family = snap.clip_edges || snap.structure || snap.cursor;
    // Nothing can pull when snapping is off, or when there is neither a grid nor a family of
    // landmarks. The test for empty edges also protects minmax below, which needs at least one
    // element.
    if (!snap.on || (snap.grid == Grid::NoGrid && !any_family) || edges.empty()) return {};
    // The pull reaches 12 units of the view's width, converted to samples, so it shrinks as the
    // view zooms in: width 800 over 480000 samples gives 7200. A width that is not positive gives
    // 0.
    const std::uint64_t radius =
        width > 0.0f
            ? num::round_to_u64(std::fabs(12.0 / static_cast<double>(width) * static_cast<double>(span)))
            : 0;
    std::vector<Landmark> marks;
    if (any_family) {
        // The playhead and the range come from the frame and are added without a distance test,
        // unlike the landmarks collected from the session below.
        if (snap.cursor) {
            marks.push_back({frame.playhead, LandmarkKind::Playhead});
            if (frame.range) {
                marks.push_back({frame.range->first, LandmarkKind::RangeStart});
                marks.push_back({frame.range->second, LandmarkKind::RangeEnd});
            }
        }
        // Limits the search to the neighbourhood of the edges. One sample more than the radius
        // keeps a landmark exactly at the radius inside the window: with a single edge at 49000
        // and radius 7200 it runs from 41799 to 56201. Both ends saturate, so an edge near 0 does
        // not wrap.
        const auto [lo, hi] = std::ranges::minmax(edges, {}, &Samples::value);
        const std::uint64_t reach = num::saturating_add(radius, std::uint64_t{1});
        const Samples from{num::saturating_sub(lo.value, reach)};
        const Samples to{num::saturating_add(hi.value, reach)};
        session.landmarks(Magnets{snap.clip_edges, snap.structure, snap.cursor}, from, to, exclude, marks);
    }
    // The timecode start is taken from the session; the rates, tempo and meter come from the frame
    // passed in.
    ClockBasis basis;
    basis.tc_start = session.tc_start;
    basis.frame_rate = frame.frame_rate;
    basis.tempo = Tempo::from(frame.tempo);
    basis.sample_rate = frame.sample_rate;
    basis.meter = frame.meter;
    return snap.settle(edges, travel_allowed, travel, marks, Samples{radius}, basis,
                       GridView{Samples{span}, width});
}

// Gives nothing when the dragged thing is no longer in the session, because a drag holds ids or
// indexes that are looked up again on each call.
std::optional<std::string> SessionDrag::title(const Session& session) const {
    return std::visit(
        [&](const auto& d) -> std::optional<std::string> {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, SessionDrag::Track>) {
                const velmora::Track* t = session.track(d.track);
                if (t == nullptr) return std::nullopt;
                return t->name;
            } else if constexpr (std::is_same_v<D, SessionDrag::Clip>) {
                const velmora::Clip* c = session.clip(d.track, d.clip);
                if (c == nullptr) return std::nullopt;
                return c->name;
            } else if constexpr (std::is_same_v<D, SessionDrag::Device>) {
                const velmora::Track* t = session.track(d.track);
                if (t == nullptr) return std::nullopt;
                return device_name(t->chain, d.device);
            } else if constexpr (std::is_same_v<D, SessionDrag::Scene>) {
                if (d.index >= session.scenes.size()) return std::nullopt;
                return scene_name(session, d.index);
            } else if constexpr (std::is_same_v<D, SessionDrag::Artifact>) {
                const auto* a = session.delivery.artifact(d.artifact);
                if (a == nullptr) return std::nullopt;
                return a->name;
            } else if constexpr (std::is_same_v<D, SessionDrag::Library>) {
                const auto row = library::row(d.item, session);
                if (!row) return std::nullopt;
                return row->name();
            } else {
                // The remaining kind is files arriving from outside the lists above. They are kept
                // in the session, not in the drag: one shows its own name, three show "3 files".
                const auto& arrivals = session.arrivals;
                if (arrivals.empty()) return std::nullopt;
                if (arrivals.size() == 1) return arrivals.front().name;
                return fmt::format("{} files", arrivals.size());
            }
        },
        value);
}

// Compares kinds alone, without looking at the session or the spot, so a zone accepted here can
// still be refused by resolve.
bool SessionDrag::targets(const DropZone& zone) const {
    using Z = DropZone;
    // True when the zone holds one of the listed kinds. They cannot be deduced from an argument,
    // hence the calls spelled through operator().
    const auto is = [&]<class... K>() { return (std::holds_alternative<K>(zone.value) || ...); };
    return std::visit(
        [&](const auto& d) -> bool {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, SessionDrag::Track>) {
                return is.template operator()<Z::Track>();
            } else if constexpr (std::is_same_v<D, SessionDrag::Clip>) {
                return is.template operator()<Z::Track, Z::Lane, Z::Slot>();
            } else if constexpr (std::is_same_v<D, SessionDrag::Device>) {
                return is.template operator()<Z::Track, Z::Chain>();
            } else if constexpr (std::is_same_v<D, SessionDrag::Scene>) {
                return is.template operator()<Z::Ruler>();
            } else if constexpr (std::is_same_v<D, SessionDrag::Artifact>) {
                return is.template operator()<Z::Artifact>();
            } else if constexpr (std::is_same_v<D, SessionDrag::Library>) {
                // Media goes to places that hold or play material, while built-in devices and
                // plug-ins go into chains.
                if (item_kind(d.item) == ItemKind::Media)
                    return is.template operator()<Z::Lane, Z::Device, Z::Slot, Z::NewTracks>();
                return is.template operator()<Z::Track, Z::Chain>();
            } else {
                return is.template operator()<Z::Lane, Z::Device, Z::Slot, Z::NewTracks>();
            }
        },
        value);
}

// Lane, ruler and new-track zones need a timed spot, the others a spot along a row; a pair that
// does not fit falls through to NotATarget. The copy flag matters for clips alone, and origin_x
// for clips on a lane and scenes on the ruler, which move by travel.
Verdict SessionDrag::resolve(bool copy, const DropPoint& point, const Session& session,
                             float origin_x) const {
    using Z = DropZone;
    // Made once and returned by each branch that finds no fitting zone and spot.
    const Verdict not_a_target = Verdict::refused(Refusal::NotATarget);
    // One spot holds one kind and one zone holds one kind, so f and t are never both set, and no
    // two of the zone tests below succeed together.
    const Spot::Along* f = along(point.spot);
    const Spot::Timed* t = timed(point.spot);
    const bool lower = below(point.spot);
    const Z::Track* z_track = std::get_if<Z::Track>(&point.zone.value);
    const Z::Lane* z_lane = std::get_if<Z::Lane>(&point.zone.value);
    const Z::Chain* z_chain = std::get_if<Z::Chain>(&point.zone.value);
    const Z::Device* z_device = std::get_if<Z::Device>(&point.zone.value);
    const Z::Slot* z_slot = std::get_if<Z::Slot>(&point.zone.value);
    const bool z_ruler = std::holds_alternative<Z::Ruler>(point.zone.value);
    const Z::Artifact* z_artifact = std::get_if<Z::Artifact>(&point.zone.value);
    const bool z_new = std::holds_alternative<Z::NewTracks>(point.zone.value);
    // The lower half of a slot means the gap after it: slot 2 gives 2 in its upper half and 3 in
    // its lower half.
    const auto chain_index = [&](const Z::Chain& c) { return c.index + (lower ? 1 : 0); };

    if (const auto* d = std::get_if<SessionDrag::Track>(&value)) {
        if (z_track && f) return move_track(session, d->track, z_track->track, lower);
        return not_a_target;
    }
    if (const auto* d = std::get_if<SessionDrag::Clip>(&value)) {
        if (z_track && f) return adopt_clip(session, d->track, d->clip, z_track->track, copy);
        if (z_lane && t)
            return place_clip(session, d->track, d->clip, z_lane->track, travel_of(*t, origin_x), copy, *t);
        if (z_slot && f) return stow_clip(session, d->track, d->clip, z_slot->track, z_slot->scene, copy);
        return not_a_target;
    }
    if (const auto* d = std::get_if<SessionDrag::Device>(&value)) {
        // A track row shows no places within its chain, so the device goes to the end; a chain
        // zone gives the exact gap.
        if (z_track && f)
            return move_device(session, d->track, d->device, z_track->track,
                               chain_length(session, z_track->track));
        if (z_chain && f)
            return move_device(session, d->track, d->device, z_chain->track, chain_index(*z_chain));
        return not_a_target;
    }
    if (const auto* d = std::get_if<SessionDrag::Scene>(&value)) {
        if (z_ruler && t) return move_scene(session, d->index, travel_of(*t, origin_x), *t);
        return not_a_target;
    }
    if (const auto* d = std::get_if<SessionDrag::Artifact>(&value)) {
        if (z_artifact && f) return move_artifact(session, d->artifact, z_artifact->artifact, lower);
        return not_a_target;
    }
    if (const auto* d = std::get_if<SessionDrag::Library>(&value)) {
        if (const auto* p = std::get_if<LibraryItem::Plugin>(&d->item.value)) {
            if (z_track && f)
                return insert_plugin(session, p->id, z_track->track, chain_length(session, z_track->track));
            if (z_chain && f) return insert_plugin(session, p->id, z_chain->track, chain_index(*z_chain));
            return not_a_target;
        }
        if (const auto* b = std::get_if<LibraryItem::Device>(&d->item.value)) {
            if (z_track && f)
                return insert_device(session, b->index, z_track->track,
                                     chain_length(session, z_track->track));
            if (z_chain && f) return insert_device(session, b->index, z_chain->track, chain_index(*z_chain));
            return not_a_target;
        }
        // Plug-ins and built-in devices have returned by now, so the item must be media. A further
        // kind of library item needs its own branch above, or std::get throws here.
        const AssetId asset = std::get<LibraryItem::Media>(d->item.value).asset;
        // New material starts at the pointer itself, since it has no earlier position to travel
        // from.
        if (z_lane && t) return place_media(session, asset, z_lane->track, pointer_time(*t), *t);
        if (z_device && f) return assign_sampler_source(session, asset, z_device->device);
        if (z_slot && f) return stow_media(session, asset, z_slot->track, z_slot->scene);
        return not_a_target;
    }
    // Reached by arriving files alone, as the other kinds of drag have returned above. The files
    // are read from the session, so only the place and time are passed on.
    if (z_lane && t) return arrivals_onto_track(session, z_lane->track, pointer_time(*t), *t);
    if (z_new && t) return arrivals_as_new_tracks(session, pointer_time(*t), *t);
    return not_a_target;
}

// Out of the header: the variant's comparison is instantiated here only.
bool operator==(const DropZone&, const DropZone&) = default;

}  // namespace velmora::drag
