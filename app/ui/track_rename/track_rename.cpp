// Opening the rename of a track: the Workspace's field for the new name.
#include <string>

#include "app/shell/actions/track_actions.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

void Workspace::open_track_rename(TrackId track, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Track* found = session.read(app).track(track);
    if (found == nullptr) return;
    std::string name = found->name;
    close_modals(cx);

    auto field = app.insert(TextField("track name"));
    field.update(app, [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(name, fcx); });
    TrackRenameState rename{std::move(name), field, track, {}, {}};
    rename.watch = cx.observe(field, [](Workspace&, const auto&, Cx& wcx) { wcx.notify(); });
    // The window is found by its id when Enter comes; once it has closed nothing happens.
    rename.submit = cx.template subscribe<TextFieldEvent>(
        field, [&windows = window.windows(), id = window.id(), track](Workspace&, const auto&,
                                                                      const TextFieldEvent& event, Cx&) {
            gui::Window* target = windows.get(id);
            if (target == nullptr || target->is_closed()) return;
            actions::RenameTrack rename_action;
            rename_action.track = track;
            rename_action.name = actions::SharedText(event.text);
            (void)target->dispatch_action(gui::boxed(std::move(rename_action)));
        });
    window.focus(field.read(app).focus);
    track_rename = std::move(rename);
    cx.notify();
}

}  // namespace velmora::ui
