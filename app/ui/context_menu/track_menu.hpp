// Rows of the menus of one track: the header and strip menus, the output and input choosers,
// what feeds an aux, and the parameters an automation lane can point at.
#pragma once

#include <optional>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "model/ids.hpp"

namespace velmora {
struct Session;
}
namespace velmora::editor {
struct BindingRef;
}

namespace velmora::context_menu {

// `group` is the selection the menu acts on together: two or more selected tracks holding
// `track`, or empty. Every builder gives an empty list when `track` is not in the session.
std::vector<MenuItem> track_menu_items(const Session& session, TrackId track,
                                       const std::vector<TrackId>& group);
// The track menu followed by the stem row.
std::vector<MenuItem> strip_menu_items(const Session& session, TrackId track,
                                       const std::vector<TrackId>& group);
// Where the track goes: the output choice, its sends and the tracks it may send to.
std::vector<MenuItem> routing_items(const Session& session, TrackId track);
std::vector<MenuItem> track_output_items(const Session& session, TrackId track);
// Empty when the track offers no input to choose.
std::vector<MenuItem> track_input_items(const Session& session, TrackId track);
// Notes only: nothing in this list can be focused.
std::vector<MenuItem> bus_feed_items(const Session& session, TrackId aux);
// `lane` is the automation lane the chooser belongs to, when it belongs to one.
std::vector<MenuItem> lane_chooser_items(const Session& session, TrackId track,
                                         const std::optional<editor::BindingRef>& lane);

}  // namespace velmora::context_menu
