// The pointer listeners of the chain panel's controls: parameter rows, sampler knobs and
// settings, the device card and its power switch, the sampler's import key. The card and face
// builders attach them to the elements they draw; each captures what it acts on at the render.
#pragma once

#include <optional>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora::ui {

struct ChainPanel;

// What a parameter row captures: its address when its device sits on a track, the current
// normalised value and whether the parameter has value labels.
struct ParamControl {
    std::optional<automation::ParamRef> address;
    DeviceId device = 0;
    plugins::ParamId param = 0;
    double value = 0.0;
    bool options = false;
};

// A parameter row: a left press begins a gesture, a right press opens the parameter menu and,
// without value labels, a double click resets the parameter (its release ends the gesture
// without a commit). Attach only to rows with a current value.
void listen_param(gui::Div& row, const ParamControl& control, gui::WeakEntity<ChainPanel> panel);

// A sampler knob or setting row: a single left press begins a gesture, a double one resets the
// parameter; a right press opens the parameter menu.
void listen_sampler_control(gui::Div& control, TrackId track, DeviceId device, plugins::ParamId param,
                            double value, gui::WeakEntity<ChainPanel> panel);

// The power switch: a left press flips the device's bypass, and does not reach the card.
void listen_power(gui::Div& power, TrackId track, DeviceId device);

// The card: a right press opens the device menu.
void listen_card(gui::Div& card, TrackId track, DeviceId device, gui::WeakEntity<ChainPanel> panel);

// The sampler's "+" key: a click asks for a sample to import into the device.
void listen_import(gui::Div& key, DeviceId device);

}  // namespace velmora::ui
