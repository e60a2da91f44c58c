// The parameter gestures of the device chain panel: a vertical drag on a parameter row, a
// sampler knob or a sampler setting sends live moves while the pointer moves and one commit
// at the release; a press and release without movement on a parameter with value labels
// opens its value menu instead; a double press resets the parameter; a right press opens the
// parameter's menu. The gesture itself (`ParamDrag`) is held by the panel.
//
//   press      ChainPanel::begin_param_drag  the record a left press stores (its listeners are
//                                            in chain_listeners.hpp)
//   move       ChainPanel::move_param_drag   follow_pointer: moved past 4 points; the
//                                            session's value for the travel; a move to send
//   release    ChainPanel::end_param_drag    the value menu, or one commit of the last value
#pragma once

#include <cstdint>
#include <optional>

#include "app/ui/chain_panel/device_card.hpp"
#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora {
struct Session;
}

namespace velmora::ui {

// How far the pointer must go from its press, up or down, before a gesture counts as moved.
inline constexpr float kParamMoveThreshold = 4.0f;

// The 16-bit level of `value` for the gesture's target (the value taken as a 32-bit float).
std::uint16_t param_level(const ParamDrag& drag, double value);

// Follows the pointer to window y: marks the gesture moved once it has gone more than 4
// points from its press, asks the session for the value of the travel, and when that is known
// and differs from the last value, stores it and gives the level of the move to send.
std::optional<std::uint16_t> follow_pointer(ParamDrag& drag, float y, const Session& session);

// Whether the gesture drives this parameter of this device.
bool drives(const std::optional<ParamDrag>& drag, DeviceId device, plugins::ParamId param);

}  // namespace velmora::ui
