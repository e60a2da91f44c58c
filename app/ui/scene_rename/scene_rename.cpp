// Opening the window's rename of a scene: the Workspace's field for the new name.
#include <string>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

void Workspace::open_scene_rename(std::uint64_t scene, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    if (scene >= s.scenes.size()) return;
    std::string name = s.scenes[scene].name;
    close_modals(cx);

    auto field = app.insert(TextField("scene name"));
    field.update(app, [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(std::move(name), fcx); });
    SceneRenameState rename{field, scene, {}, {}};
    rename.watch = cx.observe(field, [](Workspace&, const auto&, Cx& wcx) { wcx.notify(); });
    // The window is found by its id when Enter comes; once it has closed nothing happens.
    rename.submit = cx.template subscribe<TextFieldEvent>(
        field, [&windows = window.windows(), id = window.id(), scene](Workspace&, const auto&,
                                                                      const TextFieldEvent& event, Cx&) {
            gui::Window* target = windows.get(id);
            if (target == nullptr || target->is_closed()) return;
            actions::RenameScene rename_action;
            rename_action.scene = scene;
            rename_action.name = actions::SharedText(event.text);
            (void)target->dispatch_action(gui::boxed(std::move(rename_action)));
        });
    window.focus(field.read(app).focus);
    scene_rename = std::move(rename);
    cx.notify();
}

}  // namespace velmora::ui
