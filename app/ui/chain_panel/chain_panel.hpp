// The device chain in the bottom slot: the selected track's chain as a spine of regions (event
// processors, the instrument, audio effects) between where the signal comes in and goes out,
// each device drawn as a card. Holds the parameter gesture in progress; collapses to its header
// and follows its resize handle.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/chain_panel/device_card.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/devices/device.hpp"

namespace velmora {
struct Track;
}
namespace velmora::devices {
struct Chain;
struct ChainSlot;
struct ParamRow;
}  // namespace velmora::devices

namespace velmora::context_menu {
struct MenuItem;
}

namespace velmora::ui {

namespace chain_panel {
inline constexpr float kDefaultHeight = 286.0f;
inline constexpr float kMinHeight = 92.0f;
inline constexpr float kMaxHeight = 420.0f;
inline constexpr float kCollapsedHeight = 26.0f;
}  // namespace chain_panel

struct ChainPanel {
    using Cx = gui::Context<ChainPanel>;

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help_mode;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus;
    // Whether the body is shown.
    bool open = true;
    // The height while open.
    float height = chain_panel::kDefaultHeight;
    // The parameter gesture in progress.
    std::optional<ParamDrag> param_drag{};

    // Observes the five models: any notification redraws the panel.
    static ChainPanel create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                             gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help_mode,
                             gui::Entity<waveform::WaveformController> waveforms,
                             gui::WeakEntity<Workspace> workspace, Cx& cx);

    // The panel's height: `height` when open, else the header's.
    float shown_height() const { return open ? height : chain_panel::kCollapsedHeight; }

    gui::AnyElement render(gui::Window& window, Cx& cx);
    // One region of the spine; `hover` says whether it shows the insertion marker at `at`.
    gui::AnyElement render_region(TrackId track, devices::ChainRegion kind, bool hover,
                                  std::optional<std::size_t> at, gui::Window& window, Cx& cx);
    // The spine of the track's chain: in, the drawn regions, out.
    gui::Div render_spine(const Track& track, gui::Window& window, Cx& cx);
    // The whole card of the device at spine index `index` of the track's chain: face (the
    // sampler's own for a sampler), power switch, gestures, drag source, insertion drop zone,
    // help and the connector after it; a container's slots under it.
    gui::AnyElement render_device(TrackId track, const devices::Chain& chain, std::size_t index,
                                  const devices::Device& device, gui::Window& window, Cx& cx);
    // One parameter row of a card, element ("param", index + 256 × device): its automation
    // mark, name and value (the gesture's value while a gesture drives it). A row with a value
    // takes the parameter gestures; its presses act only while the device sits on a track.
    gui::AnyElement render_param(DeviceId device, std::size_t index, const devices::ParamRow& row, Cx& cx);
    // One slot of a container, element ("chain-slot", index): its name, "{} dev" and the key
    // and velocity zone bars.
    gui::AnyElement render_chain_slot(std::size_t index, const devices::ChainSlot& slot, Cx& cx) const;
    // The sampler's face, with the card's power element in its top row.
    gui::Div render_sampler_face(const devices::Chain& chain, const devices::Device& device,
                                 gui::AnyElement power, Cx& cx);
    // One knob (rows 0 to 3) and one setting row (rows 4 to 7) of the sampler `device`.
    gui::AnyElement render_sampler_knob(DeviceId device, std::size_t index, const devices::ParamRow& row,
                                        gui::Rgba colour, Cx& cx);
    gui::AnyElement render_sampler_setting(DeviceId device, std::size_t index, const devices::ParamRow& row,
                                           gui::Rgba colour, Cx& cx);
    // The resize handle moved by `change` points up: the new height within 92..420; opens the panel.
    void resize(float change, Cx& cx);
    // Opens a context menu of `items` at window (x, y) through the workspace; dropped when the
    // workspace has gone.
    void open_menu(std::vector<context_menu::MenuItem> items, float x, float y, gui::App& app) const;

    // A press on a parameter: replaces any gesture in progress and redraws.
    void begin_param_drag(ParamDrag drag, Cx& cx);
    // The pointer at window y while a gesture is in progress: the new value, its move, a redraw.
    void move_param_drag(float y, gui::Window& window, Cx& cx);
    // The release: takes the gesture out; its value menu, or one commit of its last value.
    void end_param_drag(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
