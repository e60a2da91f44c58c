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
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/devices/device.hpp"

namespace velmora {
struct Track;
}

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
    gui::Entity<help::HelpMode> help;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus;
    // Whether the body is shown.
    bool expanded = true;
    // The height while expanded.
    float height = chain_panel::kDefaultHeight;
    // The parameter gesture in progress.
    std::optional<ParamDrag> param_drag{};

    // Observes the five models: any notification redraws the panel.
    static ChainPanel create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                             gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                             gui::Entity<waveform::WaveformController> waveforms,
                             gui::WeakEntity<Workspace> workspace, Cx& cx);

    // The panel's height: `height` when expanded, else the header's.
    float shown_height() const { return expanded ? height : chain_panel::kCollapsedHeight; }

    gui::AnyElement render(gui::Window& window, Cx& cx);
    // One region of the spine; `hover` says whether it shows the insertion marker at `at`.
    gui::AnyElement render_region(TrackId track, devices::ChainRegion kind, bool hover,
                                  std::optional<std::size_t> at, gui::Window& window, Cx& cx);
    // The spine of the track's chain: in, the drawn regions, out.
    gui::Div render_spine(const Track& track, gui::Window& window, Cx& cx);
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
