// The two rename sheets: a title, the name field in a screen well, and cancel and rename keys.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"

namespace velmora::ui {

namespace {

// The label "name" and the field in a screen well.
void add_name_field(gui::Div& card, const gui::Entity<TextField>& field, gui::Window& window,
                    const Theme& theme) {
    // The label reuses sheet_title, so "name" has the same small print look as the title above it.
    // Both parts go into the caller's card in call order, so this must run after the title and
    // before the keys.
    card.child(sheet_title("name", theme));
    gui::Div well = field_well(theme);
    well.child(well_field(field, window, theme));
    card.child(std::move(well));
}

// The cancel key, then the rename key dispatching what `make` builds from the field's text.
template <class Make>
gui::Div rename_keys(const char* cancel_id, const char* commit_id, SheetClose cancel, Make make,
                     const gui::Entity<TextField>& field, Workspace::Cx& cx, const Theme& theme) {
    gui::Div keys = sheet_keys(theme);
    gui::Div cancel_key = sheet_key(cancel_id, "cancel", theme);
    close_on_click(cancel_key, cx.weak_entity(), std::move(cancel));
    keys.child(std::move(cancel_key));
    gui::Div commit = sheet_key(commit_id, "rename", theme);
    // The listener runs long after this function has returned, so it owns its copies of `field`
    // and `make`. The text is read at the click, not when the sheet is drawn, so it includes
    // whatever was typed since the last frame.
    gui::listeners(commit).on_click(
        [field, make = std::move(make)](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            // The text goes on as it stands, even when empty, and this listener leaves the sheet's
            // own state alone.
            ec.dispatch_action(gui::boxed(make(field.read(ec.app()).value())));
        });
    keys.child(std::move(commit));
    return keys;
}

}  // namespace

Overlay render_scene_rename(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme) {
    // Both the state and its field must exist; the dereference below and the well rely on this
    // check.
    if (!w.scene_rename || !w.scene_rename->field) return std::nullopt;
    const SceneRenameState& state = *w.scene_rename;
    gui::Div card = sheet_card(Sheet::SceneRename, theme);
    // Scenes are counted from zero in the state and from one on screen: scene 0 reads "rename
    // scene 1".
    card.child(sheet_title(fmt::format("rename scene {}", state.scene + 1), theme));
    add_name_field(card, state.field, window, theme);
    // Shared by the cancel key and the backdrop, so both ways out drop the same state. It works on
    // the Workspace handed in at that moment, not on the const `w` of this render.
    const auto clear = [](Workspace& ws) { ws.scene_rename.reset(); };
    // The scene number is captured by value, because `state` refers into an optional that may be
    // reset before the click.
    card.child(rename_keys(
        "rename-scene-cancel", "rename-scene-commit", clear,
        [scene = state.scene](const std::string& text) {
            actions::RenameScene a;
            a.scene = scene;
            a.name = actions::SharedText(text);
            return a;
        },
        state.field, cx, theme));
    return sheet_frame(Sheet::SceneRename, std::move(card), theme, cx.weak_entity(), clear);
}

Overlay render_track_rename(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme) {
    if (!w.track_rename || !w.track_rename->field) return std::nullopt;
    const TrackRenameState& state = *w.track_rename;
    gui::Div card = sheet_card(Sheet::TrackRename, theme);
    // The title comes from the state's name, not from the field, which holds the text being
    // edited.
    card.child(sheet_title("rename " + state.name, theme));
    add_name_field(card, state.field, window, theme);
    const auto clear = [](Workspace& ws) { ws.track_rename.reset(); };
    // As with scenes, the track is copied into the closure, so the action names the track the
    // sheet was drawn for.
    card.child(rename_keys(
        "rename-track-cancel", "rename-track-commit", clear,
        [track = state.track](const std::string& text) {
            actions::RenameTrack a;
            a.track = track;
            a.name = actions::SharedText(text);
            return a;
        },
        state.field, cx, theme));
    return sheet_frame(Sheet::TrackRename, std::move(card), theme, cx.weak_entity(), clear);
}

}  // namespace velmora::ui
