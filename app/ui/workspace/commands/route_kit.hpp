// How the route table's rows are written: a row holds the Workspace weakly and the window
// by handle, and drops its action once either is gone. Included only by the route files.
//
// What runs around a row's body (the weak Workspace, the window, the playhead, the session's
// or the editor's update) is written once, in routes.cpp. A body that is a plain function or
// a lambda without captures adds only the small function that hands it the action as its
// own type.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell/actions/payload.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/app.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui::commands {

using Weak = gui::WeakEntity<Workspace>;
using Cx = Workspace::Cx;

// What every group of rows is installed with.
struct Routes {
    gui::DispatchNode& node;
    Weak weak;
    gui::WindowHandle window;
};

namespace detail {

// A row's function of its own signature, kept as this one; the thunk that calls it converts
// it back.
using AnyFn = void (*)();

using RowThunk = void (*)(AnyFn body, Workspace&, const gui::Action&, gui::Window&, Cx&);
using SessionThunk = void (*)(Session&, const gui::Action&, std::uint64_t at, gui::Context<Session>&);
using EditorThunk = void (*)(editing::Editor&, const gui::Action&, editing::Editor::Cx&);

void add_row(const Routes& r, gui::TypeIdentity type, RowThunk thunk, AnyFn body);
// A row that carries data of its own (a step, a flag), kept whole.
using RowFunction = std::function<void(Workspace&, const gui::Action&, gui::Window&, Cx&)>;
void add_row(const Routes& r, gui::TypeIdentity type, RowFunction row);
void add_session_row(const Routes& r, gui::TypeIdentity type, SessionThunk thunk);
void add_editor_row(const Routes& r, gui::TypeIdentity type, EditorThunk thunk);

template <class F>
constexpr bool kStateless = std::is_empty_v<F>&& std::is_default_constructible_v<F>;

}  // namespace detail

// A row: f(Workspace&, const A&, gui::Window&, Cx&) while both the Workspace and the window
// exist; the action is dropped otherwise.
template <class A, class F>
void route(const Routes& r, F f) {
    if constexpr (detail::kStateless<F>) {
        (void)f;
        detail::add_row(
            r, A::identity(),
            [](detail::AnyFn, Workspace& w, const gui::Action& a, gui::Window& win, Cx& cx) {
                F{}(w, static_cast<const A&>(a), win, cx);
            },
            nullptr);
    } else if constexpr (std::is_convertible_v<F, void (*)(Workspace&, const A&, gui::Window&, Cx&)>) {
        using Body = void (*)(Workspace&, const A&, gui::Window&, Cx&);
        detail::add_row(
            r, A::identity(),
            [](detail::AnyFn body, Workspace& w, const gui::Action& a, gui::Window& win, Cx& cx) {
                reinterpret_cast<Body>(body)(w, static_cast<const A&>(a), win, cx);
            },
            reinterpret_cast<detail::AnyFn>(static_cast<Body>(f)));
    } else {
        detail::add_row(r, A::identity(),
                        detail::RowFunction(
                            [f = std::move(f)](Workspace& w, const gui::Action& a, gui::Window& win,
                                               Cx& cx) mutable { f(w, static_cast<const A&>(a), win, cx); }));
    }
}

// A session command row: command(Session&, const A&, at, Context<Session>&) with the playhead
// read just before it; whatever it returns is dropped.
template <class A, class F>
void session_route(const Routes& r, F) {
    static_assert(detail::kStateless<F>, "a session row is a lambda without captures");
    detail::add_session_row(
        r, A::identity(), [](Session& s, const gui::Action& a, std::uint64_t at, gui::Context<Session>& scx) {
            (void)F{}(s, static_cast<const A&>(a), at, scx);
        });
}

// An editor row: f(Editor&, const A&, Editor::Cx&), one editor operation.
template <class A, class F>
void editor_route(const Routes& r, F) {
    static_assert(detail::kStateless<F>, "an editor row is a lambda without captures");
    detail::add_editor_row(r, A::identity(),
                           [](editing::Editor& e, const gui::Action& a, editing::Editor::Cx& ecx) {
                               F{}(e, static_cast<const A&>(a), ecx);
                           });
}
// What a shared list payload holds, or an empty list when the action carries none.
template <class T>
const std::vector<T>& contents_of(const actions::SharedList<T>& list) {
    static const std::vector<T> none;
    return list ? *list : none;
}

// The groups of rows, one file each.
void install_view_routes(const Routes& r);             // views and panels
void install_transport_routes(const Routes& r);        // transport, locate and history
void install_live_routes(const Routes& r);             // live parameters and keyboard notes
void install_track_state_routes(const Routes& r);      // track state and mix
void install_track_structure_routes(const Routes& r);  // track structure, routing and outputs
void install_selection_routes(const Routes& r);        // selection and tools
void install_clip_edit_routes(const Routes& r);        // clip edits
void install_focus_routes(const Routes& r);            // keyboard focus and Dismiss
void install_appearance_routes(const Routes& r);       // theme, type scale, panels and diagnostics
void install_project_routes(const Routes& r);          // projects and the project sheets
void install_import_routes(const Routes& r);           // event imports, the import sheet and arrivals
void install_delivery_routes(const Routes& r);         // scores and deliveries
void install_clipboard_routes(const Routes& r);        // pastes, cuts, drops and media imports
void install_note_routes(const Routes& r);             // note edits and the piano roll's pane
void install_automation_routes(const Routes& r);       // automation lanes, curves and previews
void install_device_routes(const Routes& r);           // parameter bindings and device chains
void install_surface_routes(const Routes& r);          // control surfaces, MIDI learn and mappings
void install_launcher_routes(const Routes& r);         // the clip launcher and scenes
void install_viewport_routes(const Routes& r);         // zoom, scroll, snap and the clock

}  // namespace velmora::ui::commands
