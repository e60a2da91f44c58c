// The parameter gestures of the device chain panel: a vertical drag on a parameter row, a
// sampler knob or a sampler setting sends live moves while the pointer moves and one commit
// at the release; a press and release without movement on a parameter with value labels
// opens its value menu instead; a double press resets the parameter; a right press opens the
// parameter's menu. The gesture itself (`ParamDrag`) is held by the panel.
//
//   press      param_drag_from            the record a left press stores
//   move       follow_pointer             moved past 4 points; the session's value for the
//                                         travel; the level of a move to send, if any
//   release    ChainPanel::end_param_drag the value menu, or one commit of the last value
//
// A double click on a row without value labels: its second press starts a gesture like any
// press, and the release of that click drops the gesture without a commit before the click
// dispatches the reset, so that no commit of the old value can follow the reset.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ui/chain_panel/device_card.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora {
struct Session;
}

namespace velmora::ui {

// How far the pointer must go from its press, up or down, before a gesture counts as moved.
inline constexpr float kParamMoveThreshold = 4.0f;

// The gesture a left press at window y begins on a parameter at `value`.
ParamDrag param_drag_from(const automation::ParamRef& target, double value, float y, bool menu_on_release);

// The 16-bit level of `value` for the gesture's target (the value taken as a 32-bit float).
std::uint16_t param_level(const ParamDrag& drag, double value);

// Follows the pointer to window y: marks the gesture moved once it has gone more than 4
// points from its press, asks the session for the value of the travel, and when that is known
// and differs from the last value, stores it and gives the level of the move to send.
std::optional<std::uint16_t> follow_pointer(ParamDrag& drag, float y, const Session& session);

// Whether the gesture drives this parameter of this device.
bool drives(const std::optional<ParamDrag>& drag, DeviceId device, plugins::ParamId param);

// What a parameter's controls need for their gestures.
struct GestureTarget {
    std::optional<TrackId> track;  // none: the device sits on no track
    DeviceId device = 0;
    plugins::ParamId param = 0;
    double value = 0.0;
    bool options = false;  // the parameter has value labels
};

// A parameter row's presses: right opens the parameter menu and left begins a gesture (both
// only on a track); a row without value labels also takes a double click, which resets the
// parameter. Every press stops there.
void attach_row_gestures(gui::Div& row, const GestureTarget& control,
                         const gui::WeakEntity<ChainPanel>& panel);

// A sampler knob's or setting's presses: right opens the parameter menu; left begins a
// gesture without a value menu, or resets the parameter on a second press of a double press.
void attach_sampler_gestures(gui::Div& element, const GestureTarget& control,
                             const gui::WeakEntity<ChainPanel>& panel);

}  // namespace velmora::ui
