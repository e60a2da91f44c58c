// The route table of a project window: which Workspace, session or view operation each
// window command runs. Each group of rows lives in its own file.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui {

namespace commands::detail {

// Two guards nest here: the weak Workspace has to resolve first, then the window handle, and if
// either is gone the thunk is not reached. For a row without captures body is null and the thunk
// ignores it; for a plain function body is that function with its type erased, which the thunk
// casts back before calling.
void add_row(const Routes& r, gui::TypeIdentity type, RowThunk thunk, AnyFn body) {
    // Weak and window are copied out of r because the Routes value is a local of
    // install_command_routes and is gone by the time an action arrives.
    r.node.add_listener(
        type, gui::DispatchPhase::Bubble,
        [weak = r.weak, window = r.window, thunk, body](const gui::Action& action, gui::ActionEvent& event) {
            (void)weak.update(event.app(), [&](Workspace& w, Cx& cx) {
                (void)window.update([&](gui::Window& win) { thunk(body, w, action, win, cx); });
            });
        });
}

// The overload for rows with captures. The function moves into the listener and lives there, so
// whatever the row captured, even a value it changes, carries over from one action to the next.
void add_row(const Routes& r, gui::TypeIdentity type, RowFunction row) {
    r.node.add_listener(type, gui::DispatchPhase::Bubble,
                        [weak = r.weak, window = r.window, row = std::move(row)](const gui::Action& action,
                                                                                 gui::ActionEvent& event) {
                            (void)weak.update(event.app(), [&](Workspace& w, Cx& cx) {
                                (void)window.update([&](gui::Window& win) { row(w, action, win, cx); });
                            });
                        });
}

// No window handle is captured: a session row needs just the Workspace, and its thunk is given
// neither.
void add_session_row(const Routes& r, gui::TypeIdentity type, SessionThunk thunk) {
    r.node.add_listener(type, gui::DispatchPhase::Bubble,
                        [weak = r.weak, thunk](const gui::Action& action, gui::ActionEvent& event) {
                            (void)weak.update(event.app(), [&](Workspace& w, Cx& cx) {
                                gui::App& app = cx.app();
                                // The playhead is copied to a plain number before the session is
                                // opened for update, so the command works with one position from
                                // start to end.
                                const std::uint64_t at = w.transport.read(app).position();
                                w.session.update(app, [&](Session& s, gui::Context<Session>& scx) {
                                    thunk(s, action, at, scx);
                                });
                            });
                        });
}

// Through add_row: an editor row, like any other, needs its window.
void add_editor_row(const Routes& r, gui::TypeIdentity type, EditorThunk thunk) {
    // The lambda takes the shape of a RowThunk and the editor thunk rides along in the body slot,
    // so both guards above apply unchanged.
    add_row(
        r, type,
        [](AnyFn body, Workspace& w, const gui::Action& action, gui::Window&, Cx& cx) {
            w.editor.update(cx.app(), [&](editing::Editor& e, editing::Editor::Cx& ecx) {
                // A function pointer may be stored as another function pointer type, but it has to
                // be called through its own. This cast must therefore name exactly the type that
                // was erased below.
                reinterpret_cast<EditorThunk>(body)(e, action, ecx);
            });
        },
        reinterpret_cast<AnyFn>(thunk));
}

}  // namespace commands::detail

void Workspace::install_command_routes(gui::DispatchNode& node, gui::Window& window, Cx& cx) const {
    // The fields are filled by position: node, weak, window. The weak entity keeps the listeners
    // from holding the Workspace alive.
    const commands::Routes r{node, cx.weak_entity(), window.windows().handle(window)};
    commands::install_view_routes(r);
    commands::install_transport_routes(r);
    commands::install_live_routes(r);
    commands::install_track_state_routes(r);
    commands::install_track_structure_routes(r);
    commands::install_selection_routes(r);
    commands::install_clip_edit_routes(r);
    commands::install_focus_routes(r);
    commands::install_appearance_routes(r);
    commands::install_project_routes(r);
    commands::install_import_routes(r);
    commands::install_delivery_routes(r);
    commands::install_clipboard_routes(r);
    commands::install_note_routes(r);
    commands::install_automation_routes(r);
    commands::install_device_routes(r);
    commands::install_surface_routes(r);
    commands::install_launcher_routes(r);
    commands::install_viewport_routes(r);
}

}  // namespace velmora::ui
