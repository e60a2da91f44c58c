// Rows of the route table: the centre views and the bottom slot's panels.
#include <optional>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

namespace {

template <WorkspaceView V>
auto show() {
    return [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.set_view(V, window, cx); };
}

// A panel of view `home` given its toggle: shows `home` first; from `home` the panel's flag
// flips, from another view a closed panel opens and an open one stays. The flag it now
// takes, or none when it stays as it was.
std::optional<bool> toggled_in(WorkspaceView home, bool open, Workspace& w, gui::Window& window, Cx& cx) {
    const WorkspaceView previous = w.view;
    w.set_view(home, window, cx);
    if (previous == home) return !open;
    if (open) return std::nullopt;
    return true;
}

void toggle_library(Workspace& w, gui::Window& window, Cx& cx) {
    const bool open = w.library_panel.read(cx.app()).open;
    const std::optional<bool> next = toggled_in(WorkspaceView::Edit, open, w, window, cx);
    if (!next) return;
    w.library_panel.update(cx.app(), [&](LibraryPanel& p, LibraryPanel::Cx& pcx) {
        p.open = *next;
        p.write_layout(window.windows());
        pcx.notify();
    });
}

void toggle_ledger(Workspace& w, gui::Window& window, Cx& cx) {
    const bool open = w.ledger_panel.read(cx.app()).open;
    const std::optional<bool> next = toggled_in(WorkspaceView::Edit, open, w, window, cx);
    if (!next) return;
    w.ledger_panel.update(cx.app(), [&](LedgerPanel& p, LedgerPanel::Cx& pcx) {
        p.open = *next;
        // What was written while the panel was closed is seen once it opens.
        if (p.open) p.unseen = false;
        settings::update(window.windows(),
                         [open = p.open](settings::Settings& s) { s.layout.ledger_open = open; });
        pcx.notify();
    });
}

void toggle_routing_matrix(Workspace& w, gui::Window& window, Cx& cx) {
    const bool open = w.mix_view.read(cx.app()).routing_open;
    const std::optional<bool> next = toggled_in(WorkspaceView::Mix, open, w, window, cx);
    if (!next) return;
    w.mix_view.update(cx.app(),
                      [&](MixView& m, gui::Context<MixView>& mcx) { m.set_routing_open(*next, mcx); });
}

}  // namespace

void install_view_routes(const Routes& r) {
    route<actions::ShowEditView>(r, show<WorkspaceView::Edit>());
    route<actions::ShowMixView>(r, show<WorkspaceView::Mix>());
    route<actions::ShowSessionView>(r, show<WorkspaceView::Session>());
    route<actions::ToggleChain>(r,
                                [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.toggle_chain(cx); });
    route<actions::ToggleAutomationManager>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.toggle_automation_manager(cx); });
    route<actions::ToggleLibrary>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { toggle_library(w, window, cx); });
    route<actions::ToggleLedger>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { toggle_ledger(w, window, cx); });
    route<actions::ToggleRoutingMatrix>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        toggle_routing_matrix(w, window, cx);
    });
    // The agent's window is not a view of this one: nothing happens here.
    route<actions::ShowAgentView>(r, [](Workspace&, const auto&, gui::Window&, Cx&) {});
}

}  // namespace velmora::ui::commands
