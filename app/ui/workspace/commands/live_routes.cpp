// Rows of the route table: live parameter moves, the on-screen keyboard's notes and its window.
#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/keyboard_view/keyboard_view.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/live/live_input.hpp"

namespace velmora::ui::commands {

namespace {

using transport::Transport;

// A row handing its action to the transport, which decides whether the move lands in an
// automation pass or in the document.
template <class A, class F>
void transport_route(const Routes& r, F) {
    // The function argument is unnamed because only its type matters: F{} builds a fresh one on
    // every call. This keeps the lambda free of captures, so route stores it as a plain thunk and
    // needs no std::function. A body with captures has no default constructor and would not
    // compile here.
    route<A>(r, [](Workspace& w, const A& a, gui::Window&, Cx& cx) {
        w.transport.update(cx.app(), [&](Transport& t, Transport::Cx& tcx) { F{}(t, a, tcx); });
    });
}

}  // namespace

void install_live_routes(const Routes& r) {
    // Level wraps the raw value without any range check in this row. The touch travels with the
    // move, unlike the control moves below, which hand over just a parameter and a level.
    transport_route<actions::MoveParam>(r, [](Transport& t, const actions::MoveParam& a, Transport::Cx& cx) {
        t.set_param(a.param, Level(a.value), a.touch, cx);
    });
    // A release names the parameter and carries no level, so the transport has to work from what
    // it already holds for it.
    transport_route<actions::ReleaseParam>(r, [](Transport& t, const actions::ReleaseParam& a,
                                                 Transport::Cx& cx) { t.release_param(a.param, cx); });
    transport_route<actions::MoveControlParam>(
        r, [](Transport& t, const actions::MoveControlParam& a, Transport::Cx& cx) {
            t.move_control_param(a.param, Level(a.value), cx);
        });
    // The commit brings its own level, so it does not depend on the last MoveControlParam having
    // arrived.
    transport_route<actions::CommitControlParam>(
        r, [](Transport& t, const actions::CommitControlParam& a, Transport::Cx& cx) {
            t.commit_control_param(a.param, Level(a.value), cx);
        });
    route<actions::SetKeyboardNote>(
        r, [](Workspace& w, const actions::SetKeyboardNote& a, gui::Window&, Cx& cx) {
            // The result is dropped, so a key that changes nothing ends here without a word to the
            // sender.
            w.live_input.update(cx.app(), [&](live::LiveInput& l, live::LiveInput::Cx& lcx) {
                (void)l.set_keyboard_note(a.key, a.pressed, lcx);
            });
        });
    route<actions::ShowKeyboardWindow>(
        r, [](Workspace& w, const actions::ShowKeyboardWindow&, gui::Window& window, Cx&) {
            // The view gets this window as a handle, since the reference is only lent to the row
            // for the length of the call.
            keyboard_view::show(w.live_input, window.windows(), window.windows().handle(window));
        });
}

}  // namespace velmora::ui::commands
