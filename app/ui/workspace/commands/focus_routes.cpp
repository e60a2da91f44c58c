// Route rows of keyboard focus and Dismiss: the track picker's highlight and choice, and
// Escape closing one layer of whatever is open, the most transient first.
#include <cstddef>
#include <utility>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"
#include "model/surfaces/control_learn.hpp"

namespace velmora::ui::commands {

namespace {

constexpr std::size_t kPickerRows = 3;

// Moves the picker's highlight by `step` rows, wrapping; nothing while it is closed.
auto move_picker(std::ptrdiff_t step) {
    return [step](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (!w.track_picker) return;
        const auto rows = static_cast<std::ptrdiff_t>(kPickerRows);
        const auto at = static_cast<std::ptrdiff_t>(*w.track_picker);
        w.track_picker = static_cast<std::size_t>(((at + step) % rows + rows) % rows);
        cx.notify();
    };
}

// Dispatches `action` on the window once the current dispatch has ended.
void dispatch_later(gui::Window& window, gui::BoxedAction action, Cx& cx) {
    cx.app()
        .spawn([handle = window.windows().handle(window), action = std::move(action)](gui::App&) mutable {
            (void)handle.update([&](gui::Window& win) { (void)win.dispatch_action(std::move(action)); });
        })
        .detach();
}

// Clears `layer` and notifies when it was open.
template <class T>
bool close_layer(T& layer, Cx& cx) {
    if (!layer) return false;
    layer = T{};
    cx.notify();
    return true;
}

void dismiss(Workspace& w, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    bool done = false;
    w.help.update(app, [&](help::HelpMode& h, gui::Context<help::HelpMode>& hcx) {
        if (h.shown) {
            h.shown.reset();
        } else if (h.on) {
            h.set_on(false);
        } else {
            return;
        }
        done = true;
        hcx.notify();
    });
    if (done) return;
    if (w.learn.update(
            app, [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { return l.dismiss(lcx); }))
        return;
    if (close_layer(w.mappings_open, cx) || close_layer(w.track_picker, cx) ||
        close_layer(w.scene_rename, cx) || close_layer(w.track_rename, cx) ||
        close_layer(w.new_project, cx) || close_layer(w.project_settings, cx) ||
        close_layer(w.import_sheet, cx) || close_layer(w.channel_question, cx) ||
        close_layer(w.mcp_panel_open, cx) || close_layer(w.share_open, cx) ||
        close_layer(w.startup_notice_open, cx))
        return;
    if (w.editor.update(app, [](editing::Editor& e, editing::Editor::Cx& ecx) { return e.leave_tool(ecx); }))
        return;
    (void)window;
    w.drag_state.update(app, [](SessionDragState& d, SessionDragState::Cx& dcx) { d.cancel(dcx); });
    w.dismiss_context_menu(cx);
}

}  // namespace

void install_focus_routes(const Routes& r) {
    route<actions::FocusDown>(r, move_picker(1));
    route<actions::FocusNext>(r, move_picker(1));
    route<actions::FocusUp>(r, move_picker(-1));
    route<actions::FocusPrevious>(r, move_picker(-1));
    route<actions::ActivateFocused>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        if (w.track_picker) {
            actions::AddTrackFrom add;
            add.index = *w.track_picker;
            w.track_picker.reset();
            cx.notify();
            dispatch_later(window, gui::boxed(add), cx);
            return;
        }
        if (auto taken = w.take_context_menu_action(cx); taken && *taken) {
            dispatch_later(window, std::move(*taken), cx);
            return;
        }
        w.editor.update(cx.app(),
                        [](editing::Editor& e, editing::Editor::Cx& ecx) { e.activate_focused(ecx); });
    });
    route<actions::Dismiss>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { dismiss(w, window, cx); });
}

}  // namespace velmora::ui::commands
