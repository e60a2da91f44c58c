// How the route table's rows are written: a row holds the Workspace weakly and the window
// by handle, and drops its action once either is gone. Included only by the route files.
#pragma once

#include <cstdint>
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

// A row: f(Workspace&, const A&, gui::Window&, Cx&) while both the Workspace and the window
// exist; the action is dropped otherwise.
template <class A, class F>
void route(const Routes& r, F f) {
    r.node.on_action<A>(
        [weak = r.weak, window = r.window, f = std::move(f)](const A& action, gui::ActionEvent& event) {
            (void)weak.update(event.app(), [&](Workspace& w, Cx& cx) {
                (void)window.update([&](gui::Window& win) { f(w, action, win, cx); });
            });
        });
}

// A session command row: command(Session&, const A&, at, Context<Session>&) with the playhead
// read just before it; whatever it returns is dropped.
template <class A, class F>
void session_route(const Routes& r, F command) {
    r.node.on_action<A>(
        [weak = r.weak, command = std::move(command)](const A& action, gui::ActionEvent& event) {
            (void)weak.update(event.app(), [&](Workspace& w, Cx& cx) {
                gui::App& app = cx.app();
                const std::uint64_t at = w.transport.read(app).position();
                w.session.update(
                    app, [&](Session& s, gui::Context<Session>& scx) { (void)command(s, action, at, scx); });
            });
        });
}

// An editor row: f(Editor&, const A&, Editor::Cx&), one editor operation.
template <class A, class F>
void editor_route(const Routes& r, F f) {
    route<A>(r, [f = std::move(f)](Workspace& w, const A& action, gui::Window&, Cx& cx) {
        w.editor.update(cx.app(), [&](editing::Editor& e, editing::Editor::Cx& ecx) { f(e, action, ecx); });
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
