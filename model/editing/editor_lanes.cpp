// The editor's automation lanes, track heights and folders, and the row layout
// of the arrangement built from them.
#include <algorithm>
#include <cmath>
#include <set>

#include "model/editing/editor.hpp"

namespace velmora::editing {

// A track without an entry has step 1, so the map holds only tracks whose height was cycled.
std::uint8_t LaneDisclosure::track_height(TrackId track) const {
    const auto it = heights.find(track);
    return it == heights.end() ? std::uint8_t{1} : it->second;
}

bool LaneDisclosure::retain_present(const Session& session) {
    bool dropped = false;
    // Keeps each track's lane list for the length of the pass, so a track with several shown lanes
    // is listed once.
    std::map<TrackId, std::vector<BindingRef>> listed;
    for (auto it = shown.begin(); it != shown.end();) {
        const TrackId track = it->first.track_id();
        auto found = listed.find(track);
        if (found == listed.end()) found = listed.emplace(track, session.lane_refs(track)).first;
        const auto& refs = found->second;
        if (std::find(refs.begin(), refs.end(), it->first) == refs.end()) {
            // erase returns the next iterator; advancing the erased one would be invalid.
            it = shown.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    // The erase is the operand of |=, so it runs even when a lane was already dropped, which ||
    // would prevent.
    dropped |=
        std::erase_if(heights, [&](const auto& entry) { return session.track(entry.first) == nullptr; }) != 0;
    return dropped;
}

// Picks the lane in falling priority: the user's choice, returned as stored; the first shown lane;
// the first lane with points; then track volume. With arrangement clips present, that volume is
// the first clip's own lane instead of the track's.
BindingRef Editor::lane_target(TrackId track, const Session& s) const {
    if (const auto it = lanes.targets.find(track); it != lanes.targets.end()) return it->second;
    const std::vector<BindingRef> refs = s.lane_refs(track);
    for (const BindingRef& r : refs) {
        if (lanes.is_shown(r)) return r;
    }
    for (const BindingRef& r : refs) {
        const auto summary = s.curve_summary(r);
        if (summary && summary->has_points) return r;
    }
    const auto volume = automation::ParamRef::track_volume(track);
    const Track* t = s.track(track);
    if (t != nullptr && !t->clips.empty()) return BindingRef::clip_param(t->clips.front().id, volume);
    return BindingRef::for_param(volume);
}

void Editor::set_lane_target(TrackId track, const BindingRef& target, Cx& cx) {
    const auto it = lanes.targets.find(track);
    if (it != lanes.targets.end() && it->second == target) return;
    lanes.targets.insert_or_assign(track, target);
    cx.notify();
}

void Editor::reveal_lane(const BindingRef& lane, Cx& cx) {
    if (lanes.is_shown(lane)) return;
    lanes.shown.emplace(lane, editor::kLaneHeight);
    cx.notify();
}

void Editor::toggle_lane(const BindingRef& lane, Cx& cx) {
    // Hiding a lane discards its height, so showing it again starts from the default, whatever it
    // was resized to.
    if (lanes.shown.erase(lane) == 0) lanes.shown.emplace(lane, editor::kLaneHeight);
    cx.notify();
}

void Editor::resize_lane(const BindingRef& lane, float delta, Cx& cx) {
    // A delta that is not a number would stay in the layout for good.
    if (!std::isfinite(delta)) return;
    const auto it = lanes.shown.find(lane);
    if (it == lanes.shown.end()) return;
    const float next = std::clamp(it->second + delta, editor::kLaneMinHeight, editor::kLaneMaxHeight);
    // Pulling further on a lane already at its limit clamps to the same height and ends here
    // without notifying.
    if (next == it->second) return;
    it->second = next;
    cx.notify();
}

void Editor::cycle_track_height(TrackId track, Cx& cx) {
    // Five steps, wrapping from 4 to 0. A track never cycled counts as 1, so its first press gives
    // 2.
    lanes.heights.insert_or_assign(track, static_cast<std::uint8_t>((lanes.track_height(track) + 1) % 5));
    cx.notify();
}

void Editor::show_automation_lanes(Cx& cx) {
    const Session& s = doc(cx);
    std::vector<TrackId> tracks;
    // One selected track limits the work to its lanes; otherwise the whole track order is used.
    if (auto one = selection.track()) {
        tracks.push_back(*one);
    } else {
        tracks = s.track_order;
    }
    bool added = false;
    for (TrackId t : tracks) {
        // emplace leaves lanes already shown at their resized height and reports only new ones.
        for (const BindingRef& r : s.lane_refs(t))
            added |= lanes.shown.emplace(r, editor::kLaneHeight).second;
    }
    if (added) cx.notify();
}

void Editor::toggle_automation_lanes(Cx& cx) {
    // Any shown lane, on whichever track, makes this a hide of all lanes; the selection matters
    // only when showing.
    if (!lanes.shown.empty()) {
        lanes.shown.clear();
        cx.notify();
        return;
    }
    show_automation_lanes(cx);
}

void Editor::toggle_automation_mode(Cx& cx) {
    automation_mode = !automation_mode;
    cx.notify();
}

void Editor::toggle_folder_collapse(TrackId track, Cx& cx) {
    if (collapsed.erase(track) == 0) collapsed.insert(track);
    cx.notify();
}

// Walks the tree once, emitting a header, then lane rows, per visible track and an end row after
// each open folder. With folder F at depth 0, A and B at 1 and C at 0, the rows are F, A, B, end
// of F, C. With F collapsed they are F, C.
editor::RowLayout Editor::rows(const Session& s) const {
    editor::RowLayout layout;
    std::vector<std::pair<TrackId, std::uint64_t>> open;  // folders and their depths
    std::optional<std::uint64_t> skipping;                // depth of the collapsed folder
    // The tracks that some track's output names: the folders, found in one pass.
    std::set<TrackId> parents;
    for (const TrackId tid : s.track_order) {
        const Track* t = s.track(tid);
        if (t == nullptr) continue;
        if (const auto parent = t->output.target()) parents.insert(*parent);
    }
    // Closes the open folders at `depth` or deeper; all of them without a depth.
    const auto close_from = [&](std::optional<std::uint64_t> depth) {
        // Pops the innermost folder first: leaving folders at depths 0 and 1 for a track at depth
        // 0 emits end rows at depths 2 and 1.
        while (!open.empty() && (!depth || open.back().second >= *depth)) {
            editor::Row end;
            end.kind = editor::Row::FolderEnd;
            end.track = open.back().first;
            end.depth = open.back().second + 1;
            end.height = editor::kFolderEndHeight;
            layout.push(end);
            open.pop_back();
        }
    };
    for (const TreeRow& entry : s.tree_order()) {
        const auto depth = static_cast<std::uint64_t>(entry.depth);
        if (skipping) {
            // Everything deeper than the collapsed folder is hidden; the first row at its depth or
            // above ends the skipping and is laid out normally.
            if (depth > *skipping) continue;
            skipping.reset();
        }
        const Track* t = s.track(entry.track);
        if (t == nullptr) continue;
        // Must run before this track is opened as a folder, or it would close itself at its own
        // depth.
        close_from(depth);
        if (parents.contains(entry.track)) {
            if (collapsed.contains(entry.track)) {
                // A collapsed folder is not put on the open stack, so it gets no end row.
                skipping = depth;
            } else {
                open.emplace_back(entry.track, depth);
            }
        }
        editor::Row header;
        header.kind = editor::Row::Header;
        header.track = entry.track;
        header.depth = depth;
        header.height = editor::track_header_height(lanes.track_height(entry.track));
        layout.push(header);
        std::optional<BindingRef> target;
        const auto lane_row = [&](const BindingRef& lane, float height) {
            editor::Row row;
            row.kind = editor::Row::Lane;
            row.lane = lane;
            row.track = entry.track;
            row.depth = depth;
            row.height = height;
            layout.push(row);
        };
        if (automation_mode) {
            // Automation mode gives each visible track one target row even if that lane is not
            // shown, using the default height then.
            target = lane_target(entry.track, s);
            const auto shown = lanes.shown.find(*target);
            lane_row(*target, shown != lanes.shown.end() ? shown->second : editor::kLaneHeight);
        }
        // Only shown lanes make rows; with none shown the track's lanes need not be listed.
        if (lanes.shown.empty()) continue;
        for (const BindingRef& r : s.lane_refs(entry.track)) {
            const auto shown = lanes.shown.find(r);
            // The target already has its row above, so it is left out here to avoid a second one.
            if (shown == lanes.shown.end() || (target && *target == r)) continue;
            lane_row(r, shown->second);
        }
    }
    // Folders that reach the end of the tree have no following track to close them.
    close_from(std::nullopt);
    return layout;
}

}  // namespace velmora::editing
