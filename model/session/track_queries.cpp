// The read-only side of the track family: lookups, the folder tree that the
// tracks' outputs form, feeds, send and bus targets and the collapsed-folder
// overview. Walks keep a set of visited tracks and an explicit stack, so loops in
// the outputs end them.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "model/session/session.hpp"

namespace velmora {

namespace {

// For each track named by the output of a track of the order, its children in
// track order; only outputs between tracks of the map count.
std::map<TrackId, std::vector<TrackId>> children_by_parent(const Session& s) {
    // One pass gathers the children of all tracks, so the walks below need not scan the order
    // again for each track they visit.
    std::map<TrackId, std::vector<TrackId>> out;
    for (const TrackId tid : s.track_order) {
        const Track* t = s.track(tid);
        if (!t) continue;
        if (const auto parent = t->output.target()) out[*parent].push_back(tid);
    }
    return out;
}

// The largest number of lanes a collapsed folder draws, by row height step.
constexpr std::array<std::size_t, 5> kLaneBudget{4, 16, 25, 38, 58};

}  // namespace

// Null for an index past the end, so callers can step through rows without checking the count
// first.
const Track* Session::track_at(std::size_t index) const {
    if (index >= track_order.size()) return nullptr;
    return track(track_order[index]);
}

std::optional<std::size_t> Session::track_index(TrackId tid) const {
    const auto it = std::find(track_order.begin(), track_order.end(), tid);
    if (it == track_order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - track_order.begin());
}

const devices::Chain* Session::chain(TrackId tid) const {
    const Track* t = track(tid);
    return t ? &t->chain : nullptr;
}

// Null when the track has no channel declaration, as with picture tracks added by the reducer.
const routing::AudioTrack* Session::audio_track(TrackId tid) const {
    const auto it = multichannel.tracks.find(tid);
    return it == multichannel.tracks.end() ? nullptr : &it->second;
}

// Returns the first direct connection found. The pointer reaches into the session's own list, so
// it must not be kept across a routing edit, which replaces that list.
const routing::Connection* Session::route_to_project_output(TrackId tid) const {
    for (const auto& c : multichannel.routing.connections)
        if (c.source == routing::Endpoint::track(tid) && c.destination == routing::Endpoint::project_output())
            return &c;
    return nullptr;
}

bool Session::any_solo() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const auto& entry) { return entry.second.solo; });
}

// Direct children only, in track order; subtree gives the deeper levels as well.
std::vector<TrackId> Session::children(TrackId tid) const {
    std::vector<TrackId> out;
    for (const TrackId child : track_order) {
        const Track* t = track(child);
        if (t && t->output.target() == tid) out.push_back(child);
    }
    return out;
}

// Collects what feeds the track at any depth through outputs; sends do not count. The start is not
// marked as seen, so it is left out of the result unless an output loop leads back to it, which
// callers have to allow for.
std::vector<TrackId> Session::subtree(TrackId tid) const {
    const auto kids = children_by_parent(*this);
    std::set<TrackId> seen;
    std::vector<TrackId> stack{tid};
    while (!stack.empty()) {
        const TrackId current = stack.back();
        stack.pop_back();
        const auto found = kids.find(current);
        if (found == kids.end()) continue;
        // A track goes on the stack only when first seen, which bounds the walk even in a loop.
        for (const TrackId child : found->second)
            if (seen.insert(child).second) stack.push_back(child);
    }
    std::vector<TrackId> out;
    // The stack visits tracks in no useful order, so the result is read off the track order.
    for (const TrackId t : track_order)
        if (seen.contains(t)) out.push_back(t);
    return out;
}

// Lists the tracks depth first, each parent ahead of its children. With order a, F, b and both a
// and b feeding F, the rows are F at depth 0, then a and b at depth 1.
std::vector<TreeRow> Session::tree_order() const {
    const auto kids = children_by_parent(*this);
    std::vector<TreeRow> rows;
    rows.reserve(track_order.size());
    std::set<TrackId> emitted;
    std::vector<TreeRow> stack;
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (t) {
            const auto parent = t->output.target();
            if (parent && track(*parent)) continue;  // its parent reaches it
        }
        stack.push_back({tid, 0});
        while (!stack.empty()) {
            const TreeRow row = stack.back();
            stack.pop_back();
            // A track already listed is skipped, so it gets one row.
            if (!emitted.insert(row.track).second) continue;
            rows.push_back(row);
            const auto found = kids.find(row.track);
            if (found == kids.end()) continue;
            // Children are pushed last to first, because the stack hands back the latest one first
            // and they should appear in track order.
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
                if (!emitted.contains(*it)) stack.push_back({*it, row.depth + 1});
        }
    }
    // What no root reached sits in an output loop or below one: shown flat.
    for (const TrackId tid : track_order)
        if (emitted.insert(tid).second) rows.push_back({tid, 0});
    return rows;
}

// Reduces a selection to its topmost tracks. Choosing a folder and a track inside it gives the
// folder alone, as the inner track follows it; unknown ids, repeats and master tracks drop out.
std::vector<TrackId> Session::group_members(const std::vector<TrackId>& list) const {
    const std::set<TrackId> wanted(list.begin(), list.end());
    std::vector<TrackId> candidates;
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (wanted.contains(tid) && t && t->role != TrackRole::Master) candidates.push_back(tid);
    }
    std::set<TrackId> inside;
    for (const TrackId c : candidates) {
        for (const TrackId below : subtree(c))
            if (below != c) inside.insert(below);
    }
    std::vector<TrackId> out;
    for (const TrackId c : candidates)
        if (!inside.contains(c)) out.push_back(c);
    return out;
}

// Has a value just for a bus that something feeds, so it also serves as the test for a folder with
// contents. The count covers all levels, not only direct children.
std::optional<std::string> Session::folder_summary(TrackId tid) const {
    const Track* t = track(tid);
    if (!t || t->role != TrackRole::Bus) return std::nullopt;
    const auto below = subtree(tid);
    if (below.empty()) return std::nullopt;
    return session::noun_count(below.size(), "trk");
}

std::vector<FolderLane> Session::folder_overview(TrackId folder, Samples window_start, Samples window_end,
                                                 std::size_t height_step) const {
    const auto below = subtree(folder);
    const std::set<TrackId> in_folder(below.begin(), below.end());
    std::vector<const Track*> lanes;
    // Lanes are taken in shown order so that neighbouring tracks share a drawn lane; buses hold no
    // lane of their own.
    for (const TreeRow& row : tree_order()) {
        if (!in_folder.contains(row.track)) continue;
        const Track* t = track(row.track);
        if (t && t->role == TrackRole::Lane) lanes.push_back(t);
    }
    if (lanes.empty()) return {};
    // Height steps beyond the table use its last entry.
    const std::size_t budget = kLaneBudget[std::min(height_step, kLaneBudget.size() - 1)];
    // Rounds up so the budget holds. At step 1, 40 lanes with a budget of 16 give (40 + 15) / 16 =
    // 3 per group, hence 14 drawn lanes; rounding down to 2 would give 20.
    const std::size_t group = (lanes.size() + budget - 1) / budget;

    std::vector<FolderLane> out;
    bool any_span = false;
    for (std::size_t first = 0; first < lanes.size(); first += group) {
        FolderLane lane;
        // The first track of a group stands for the whole group.
        lane.track = lanes[first]->id;
        const std::size_t last = std::min(first + group, lanes.size());
        for (std::size_t i = first; i < last; ++i) {
            for (const Clip& clip : lanes[i]->clips) {
                const Samples start = std::max(clip.timeline.start, window_start);
                const Samples end = std::min(clip.timeline.end(), window_end);
                // Spans are cut to the window and stored as start and length: a clip from 150 to
                // 300 in a window from 100 to 200 gives 150 and 50. Clips outside the window give
                // start at or past end and are dropped.
                if (start < end) lane.spans.emplace_back(start, Samples{end.value - start.value});
            }
        }
        // Clips of several tracks are mixed here, so they need sorting; overlapping spans stay
        // separate.
        std::stable_sort(lane.spans.begin(), lane.spans.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        any_span = any_span || !lane.spans.empty();
        out.push_back(std::move(lane));
    }
    // With no clip in view the result is empty rather than a list of blank lanes.
    if (!any_span) return {};
    return out;
}

std::string Session::track_kind_detail(TrackId tid) const {
    const Track* t = track(tid);
    if (!t) return "—";
    if (t->role == TrackRole::Bus && !children(tid).empty()) return "folder";
    return t->kind_detail();
}

// A source is listed once for its output and once for each matching send. The send's index is its
// place in the list at this moment, so it goes stale when the sends are edited.
std::vector<Feed> Session::feeds(TrackId target) const {
    std::vector<Feed> out;
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t) continue;
        if (t->output.target() == target) out.push_back({t->id, routing::FeedKind::output()});
        for (std::size_t i = 0; i < t->sends.size(); ++i)
            if (t->sends[i].to == target)
                out.push_back({t->id, routing::FeedKind::from_send(i, t->sends[i])});
    }
    return out;
}

std::optional<RouteRefusal> Session::send_refusal(TrackId source, TrackId target) const {
    if (const auto refusal = routing_refusal(source, target)) return refusal;
    const Track* t = track(source);
    // A second send to the same target is refused here, matching set_sends, which turns down a
    // list that names a target twice.
    if (t && std::any_of(t->sends.begin(), t->sends.end(), [&](const auto& s) { return s.to == target; }))
        return RouteRefusal::AlreadyFeeds;
    return std::nullopt;
}

std::vector<TrackId> Session::send_targets(TrackId tid) const {
    std::vector<TrackId> out;
    for (const TrackId candidate : track_order) {
        const Track* t = track(candidate);
        if (t && !send_refusal(tid, t->id)) out.push_back(t->id);
    }
    return out;
}

// Unlike send_targets, this keeps tracks that already receive a send from the source, since an
// output may go there as well.
std::vector<TrackId> Session::bus_targets(TrackId tid) const {
    std::vector<TrackId> out;
    for (const TrackId candidate : track_order) {
        const Track* t = track(candidate);
        if (t && !routing_refusal(tid, t->id)) out.push_back(t->id);
    }
    return out;
}

}  // namespace velmora
