// Rows of the menus of the device side: one device of a chain, an empty place in a chain, a
// track's instrument, one device parameter and the named values of a hosted parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "model/ids.hpp"

namespace velmora {
struct Session;
}

namespace velmora::context_menu {

// Empty when the track has no chain or the chain does not hold the device.
std::vector<MenuItem> device_menu_items(const Session& session, TrackId track, DeviceId device);
// The built-in devices that can go to `place` of the track's chain, by category.
std::vector<MenuItem> chain_slot_menu_items(const Session& session, TrackId track, std::size_t place);
// Empty unless the track is an events lane.
std::vector<MenuItem> instrument_menu_items(const Session& session, TrackId track);
std::vector<MenuItem> param_menu_items(const Session& session, TrackId track, DeviceId device,
                                       std::uint64_t param);
// Empty when the device has no such parameter or the parameter has no named values.
std::vector<MenuItem> param_options_menu_items(const Session& session, DeviceId device, std::uint64_t param);

}  // namespace velmora::context_menu
