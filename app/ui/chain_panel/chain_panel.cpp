#include "app/ui/chain_panel/chain_panel.hpp"

#include <utility>

#include "app/ui/context_menu/workspace_bridge.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/widgets/empty_panel.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

ChainPanel ChainPanel::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                              gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                              gui::Entity<waveform::WaveformController> waveforms,
                              gui::WeakEntity<Workspace> workspace, Cx& cx) {
    const auto redraw = [](ChainPanel&, const auto&, Cx& pcx) { pcx.notify(); };
    cx.observe(session, redraw).detach();
    cx.observe(editor, redraw).detach();
    cx.observe(drag_state, redraw).detach();
    cx.observe(help, redraw).detach();
    cx.observe(waveforms, redraw).detach();
    ChainPanel p{std::move(session),
                 std::move(editor),
                 std::move(drag_state),
                 std::move(help),
                 std::move(waveforms),
                 std::move(workspace),
                 {}};
    return p;
}

void ChainPanel::open_menu(std::vector<context_menu::MenuItem> items, float x, float y, gui::App& app) const {
    context_menu::open_on_workspace(workspace, std::move(items), gui::Point{x, y}, app);
}

gui::AnyElement ChainPanel::render_region(TrackId, devices::ChainRegion, bool, std::optional<std::size_t>,
                                          gui::Window&, Cx&) {
    return gui::Div{};
}

gui::AnyElement ChainPanel::render(gui::Window&, Cx&) {
    return empty_panel("chain-panel", "ChainPanel", focus);
}

}  // namespace velmora::ui
