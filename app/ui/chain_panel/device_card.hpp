// One device's card on the chain panel's spine, and the parameter gesture the panel holds while
// a row, knob or setting of a card is dragged. The region that lists a device hands its card
// the track, the chain, the device's spine index and the device; the card reads everything
// else from the panel (session, gesture, drag state, help mode, waveforms, workspace). The
// card's builders are members of the panel (`ChainPanel::render_device`, `render_param`,
// `render_chain_slot`, and the sampler face's in sampler_face.hpp).
//
// The panel's pointer listeners call `ChainPanel::move_param_drag` and
// `ChainPanel::end_param_drag` (declared with the panel); their bodies are in param_gestures.cpp.
// The listeners of rows, knobs, settings, the card, its power switch and the import key are
// attached with app/ui/chain_panel/chain_listeners.hpp; the sampler face's key strip and its
// control rows are the panel's row builders (app/ui/chain_panel/chain_rows.hpp).
#pragma once

#include <cstddef>
#include <optional>

#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora::devices {
struct Chain;
struct ChainSlot;
struct Device;
struct ParamRow;
struct Range;
}  // namespace velmora::devices

namespace velmora::ui {

struct ChainPanel;

// The parameter gesture in progress: what the moves send and the release commits.
struct ParamDrag {
    automation::ParamRef target;  // always a device parameter: track, device, parameter
    DeviceId device = 0;
    plugins::ParamId param = 0;
    double start_value = 0.0;      // normalised, at the press
    double value = 0.0;            // the last value sent
    float start_y = 0.0f;          // pointer y at the press
    bool moved = false;            // the pointer went more than 4 points from `start_y`; never cleared
    bool menu_on_release = false;  // the parameter has value labels

    friend bool operator==(const ParamDrag&, const ParamDrag&) = default;
};

// Where a card sits: what its region hands it.
struct CardPlace {
    TrackId track = 0;
    const devices::Chain* chain = nullptr;
    std::size_t index = 0;  // the device's spine index
    const devices::Device* device = nullptr;
};

// A device card's face width in points.
inline constexpr float kCardWidth = 148.0f;

// The card of the device at `place`, as its region draws it (`ChainPanel::render_device`); for
// drawing one card on its own.
gui::AnyElement render_device(ChainPanel& panel, const CardPlace& place, gui::Window& window,
                              gui::Context<ChainPanel>& cx);

struct Zone;
// The span a slot's key or velocity zone marks: from low / 127, max(high / 127 − low / 127,
// 0.02) wide; none without a zone.
std::optional<Zone> chain_slot_zone(const std::optional<devices::Range>& range);

}  // namespace velmora::ui
