// The launcher's in-place scene rename: opened for a scene by the keyboard, committed by Enter
// in the scene-name field only while the scene still has the name it had when it opened.
#include <string>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

void SessionView::begin_rename(std::size_t scene, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    if (scene >= s.scenes.size()) return;
    std::string name = s.scenes[scene].name;
    scene_name_field.update(app, [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(name, fcx); });
    rename = SceneRename{std::move(name), scene};
    window.focus(scene_name_field.read(app).focus);
    cx.notify();
}

void SessionView::commit_rename(const std::string& text, gui::Windows& windows, Cx& cx) {
    if (rename) {
        const Session& s = session.read(cx.app());
        const SceneRename open = *rename;
        rename.reset();
        if (open.scene < s.scenes.size() && s.scenes[open.scene].name == open.name_at_start) {
            actions::RenameScene a;
            a.scene = open.scene;
            a.name = actions::SharedText(text);
            (void)windows.dispatch_to_active(gui::boxed(std::move(a)));
        }
    }
    cx.notify();
}

bool SessionView::cancel_rename(gui::Window& window, Cx& cx) {
    if (!rename) return false;
    rename.reset();
    window.focus(focus_handle);
    cx.notify();
    return true;
}

}  // namespace velmora::ui
