// Route rows of keyboard focus, the context menu, Dismiss and help mode: the arrows, Tab and
// Enter act on whichever layer is on top (the track picker, the arrival sheet, the context
// menu, else the editor's focused track or clip), and Escape closes one layer of whatever is
// open, the most transient first.
#include <cstddef>
#include <utility>
#include <vector>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"
#include "model/surfaces/control_learn.hpp"

namespace velmora::ui::commands {

namespace {

constexpr std::size_t kPickerRows = 3;

// Moves the picker's highlight by `step` rows, wrapping; false while it is closed.
bool move_picker(Workspace& w, std::ptrdiff_t step, Cx& cx) {
    if (!w.track_picker) return false;
    const auto rows = static_cast<std::ptrdiff_t>(kPickerRows);
    const auto at = static_cast<std::ptrdiff_t>(*w.track_picker);
    w.track_picker = static_cast<std::size_t>(((at + step) % rows + rows) % rows);
    cx.notify();
    return true;
}

// Switches the arrival sheet's highlighted answer; false while it is closed.
bool switch_arrival_answer(Workspace& w, Cx& cx) {
    if (!w.channel_question) return false;
    w.channel_question->choice = w.channel_question->choice == 0 ? 1 : 0;
    cx.notify();
    return true;
}

// Moves the open context menu's focus by `step`; false with no menu.
bool move_menu(Workspace& w, std::ptrdiff_t step, Cx& cx) {
    if (!w.context_menu.is_open()) return false;
    w.move_context_menu_focus(step, cx);
    return true;
}

void editor_move(Workspace& w, editing::Direction direction, Cx& cx) {
    w.editor.update(cx.app(),
                    [&](editing::Editor& e, editing::Editor::Cx& ecx) { e.move_selection(direction, ecx); });
}

// f(Editor&, targets, Editor::Cx&) over the session's keyboard targets.
template <class F>
void editor_over_targets(Workspace& w, Cx& cx, F f) {
    const std::vector<KeyboardFocus> targets = editing::keyboard_targets(w.session.read(cx.app()));
    w.editor.update(cx.app(), [&](editing::Editor& e, editing::Editor::Cx& ecx) { f(e, targets, ecx); });
}

// Up and down: the picker's rows, the menu's rows, else the editor's tracks.
auto vertical(std::ptrdiff_t step, editing::Direction direction) {
    return [step, direction](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (move_picker(w, step, cx) || move_menu(w, step, cx)) return;
        editor_move(w, direction, cx);
    };
}

// Tab and shift-Tab: the picker's rows, the arrival sheet's answers, the menu's rows, else the
// editor's keyboard targets in order.
auto sequential(std::ptrdiff_t step) {
    return [step](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (move_picker(w, step, cx) || switch_arrival_answer(w, cx) || move_menu(w, step, cx)) return;
        editor_over_targets(w, cx, [step](editing::Editor& e, const auto& targets, editing::Editor::Cx& ecx) {
            if (step > 0)
                e.focus_next_in(targets, ecx);
            else
                e.focus_previous_in(targets, ecx);
        });
    };
}

void open_context_menu(Workspace& w, Cx& cx) {
    const editing::Editor& editor = w.editor.read(cx.app());
    const Session& session = w.session.read(cx.app());
    const KeyboardFocus focus = editor.focus;
    std::vector<context_menu::MenuItem> rows;
    if (focus.kind == KeyboardFocus::Track)
        rows = context_menu::track_menu_items(session, focus.track, editor.selection.menu_group(focus.track));
    else if (focus.kind == KeyboardFocus::Clip)
        rows = context_menu::clip_menu_items(session, focus.track, focus.clip);
    if (rows.empty()) return;
    w.open_context_menu(std::move(rows), 0, 0, cx);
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
        close_layer(w.scene_rename, cx) || close_layer(w.track_rename, cx) || w.dismiss_new_project(cx) ||
        w.dismiss_project_settings(cx) || w.dismiss_import_sheet(cx) || close_layer(w.channel_question, cx) ||
        close_layer(w.mcp_panel_open, cx) || close_layer(w.share_open, cx) ||
        close_layer(w.startup_notice_open, cx))
        return;
    if (w.editor.update(app, [](editing::Editor& e, editing::Editor::Cx& ecx) { return e.leave_tool(ecx); }))
        return;
    // The dragged payload stops following the pointer, then the drop target goes.
    if (window.is_dragging()) window.grab_lost();
    w.drag_state.update(app, [](SessionDragState& d, SessionDragState::Cx& dcx) { d.cancel(dcx); });
    w.dismiss_context_menu(cx);
}

}  // namespace

void install_focus_routes(const Routes& r) {
    route<actions::FocusUp>(r, vertical(-1, editing::Direction::Up));
    route<actions::FocusDown>(r, vertical(1, editing::Direction::Down));
    route<actions::FocusNext>(r, sequential(1));
    route<actions::FocusPrevious>(r, sequential(-1));
    route<actions::FocusFirst>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (w.context_menu.is_open()) {
            w.focus_first_context_menu_item(cx);
            return;
        }
        editor_over_targets(w, cx, [](editing::Editor& e, const auto& targets, editing::Editor::Cx& ecx) {
            e.focus_first_in(targets, ecx);
        });
    });
    route<actions::FocusLeft>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (w.close_context_submenu(cx)) return;
        editor_move(w, editing::Direction::Left, cx);
    });
    route<actions::FocusRight>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (w.open_focused_context_submenu(cx)) return;
        editor_move(w, editing::Direction::Right, cx);
    });
    route<actions::ActivateFocused>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        if (w.track_picker) {
            actions::AddTrackFrom add;
            add.index = *w.track_picker;
            w.track_picker.reset();
            cx.notify();
            dispatch_later(window, gui::boxed(add), cx);
            return;
        }
        if (w.channel_question) {
            actions::TakeArrival take;
            take.choice = w.channel_question->choice;
            take.at = Samples{w.channel_question->arrival};
            w.channel_question.reset();
            cx.notify();
            dispatch_later(window, gui::boxed(take), cx);
            return;
        }
        if (auto taken = w.take_context_menu_action(cx); taken && *taken) {
            dispatch_later(window, std::move(*taken), cx);
            return;
        }
        w.editor.update(cx.app(),
                        [](editing::Editor& e, editing::Editor::Cx& ecx) { e.activate_focused(ecx); });
    });
    route<actions::OpenContextMenu>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { open_context_menu(w, cx); });
    route<actions::Dismiss>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { dismiss(w, window, cx); });
    route<actions::ToggleHelpMode>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& hcx) {
            h.set_on(!h.on);
            hcx.notify();
        });
    });
    route<actions::ShowHelp>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& hcx) {
            if (!h.on || h.shown == h.hovered) return;
            h.shown = h.hovered;
            hcx.notify();
        });
    });
}

}  // namespace velmora::ui::commands
