// The overlay layer: each overlay in its place over the window content.
#include "app/ui/workspace/overlay_layer.hpp"

#include <utility>

#include "app/ui/context_menu/popup.hpp"

namespace velmora::ui {

// Calls each overlay's render function in turn and appends to root only the elements that come
// back. The calls run in stacking order, so moving one changes what covers what.
void add_overlays(gui::Div& root, const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                  const Theme& theme) {
    const auto add = [&root](Overlay overlay) {
        // A closed overlay yields an empty optional, which must be tested before it is
        // dereferenced. It adds no child, so nothing is left over the content.
        if (overlay) root.child(std::move(*overlay));
    };
    add(render_mappings_panel(w, window, cx, theme));
    add(render_learn_chip(w, window, cx, theme));
    // Unlike its neighbours, the popup gets only its own state, an updater bound to that member
    // through a weak handle, and the viewport.
    add(context_menu::render_context_menu(
        w.context_menu, theme, context_menu::menu_update(cx.weak_entity(), &Workspace::context_menu),
        window.viewport()));
    add(render_track_picker(w, window, cx, theme));
    add(render_scene_rename(w, window, cx, theme));
    add(render_track_rename(w, window, cx, theme));
    add(render_new_project_sheet(w, window, cx, theme));
    add(render_project_settings_sheet(w, window, cx, theme));
    add(render_import_sheet(w, window, cx, theme));
    add(render_channel_question(w, window, cx, theme));
    add(render_share_sheet(w, window, cx, theme));
    add(render_agent_panel(w, window, cx, theme));
    add(render_startup_notice(w, window, cx, theme));
    add(render_help_panel(w, window, cx, theme));
    add(render_arrival_chip(w, window, cx, theme));
}

}  // namespace velmora::ui
