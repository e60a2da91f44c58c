// Rows of the menus of the arrangement and the launcher: one clip, the lane background, one
// launcher slot, the drawn time range and one scene.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "model/ids.hpp"
#include "model/time/samples.hpp"

namespace velmora {
struct Session;
struct RangeSelection;
}  // namespace velmora

namespace velmora::context_menu {

// Empty when the track or the clip is not in the session.
std::vector<MenuItem> clip_menu_items(const Session& session, TrackId track, ClipId clip);
// `place` is the lane under the pointer and where a new clip would start there, given only
// when one can be put there.
std::vector<MenuItem> lane_menu_items(const std::optional<std::pair<TrackId, Samples>>& place);
// `slot` is the scene row. Empty when the track is not in the session.
std::vector<MenuItem> slot_menu_items(const Session& session, TrackId track, std::size_t slot);
std::vector<MenuItem> range_menu_items(const Session& session, const RangeSelection& range);
// Empty past the last scene.
std::vector<MenuItem> scene_menu_items(const Session& session, std::size_t scene);

}  // namespace velmora::context_menu
