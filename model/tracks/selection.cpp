#include "model/tracks/selection.hpp"

#include <algorithm>

namespace velmora {

bool NoteSelection::replace_with(std::span<const NoteId> ids) {
    std::set<NoteId> next(ids.begin(), ids.end());
    if (next == ids_) return false;
    ids_ = std::move(next);
    return true;
}

bool BreakpointSelection::replace_with(std::uint32_t id) {
    if (ids_.size() == 1 && *ids_.begin() == id) return false;
    ids_ = {id};
    return true;
}

std::optional<RangeSelection> RangeSelection::create(Samples start, Samples end,
                                                     std::span<const TrackId> tracks) {
    RangeSelection out;
    out.start = start;
    out.end = end;
    for (TrackId t : tracks) {
        if (std::find(out.tracks.begin(), out.tracks.end(), t) == out.tracks.end()) out.tracks.push_back(t);
    }
    if (out.tracks.empty()) return std::nullopt;
    return out;
}

bool RangeSelection::covers(TrackId track) const {
    return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
}

KeyboardContract KeyboardFocus::keyboard_contract() const {
    return KeyboardContract{*this, {4, 3}, {0, 1, 2, 4, 3, 8}, kind == Kind::Clip};
}

void order_for_drawing(std::vector<Note>& notes, const NoteSelection& selection,
                       bool selection_is_this_clip) {
    if (!selection_is_this_clip) return;
    std::stable_partition(notes.begin(), notes.end(),
                          [&](const Note& n) { return !selection.contains(n.id); });
}

}  // namespace velmora
