// The mixer: the master strip beside a scrolling row of channel strips in folder-tree order,
// and on demand the routing panel above them that maps the selected track onto the project
// output. It edits nothing itself: every gesture dispatches a typed action to the window or
// opens a context menu through the window's Workspace. Its own state is layout: the strips
// opened out, whether the routing panel shows, the strips' scroll, and the parameter a fader
// or pan drag holds.
//
//   MixView::create       observes the six models, makes the focus and scroll handles
//   render                routing panel, master strip, strips row
//   render_strip          one track's channel strip
//   open_*_menu           the strip's context menus, through open_menu
//   set_*_from_drag       the drag-move handlers of the faders, pan knobs and spatial fields
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/mix_view/controls.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/automation/param_ref.hpp"

namespace velmora {
class Theme;
struct Track;
namespace routing {
class ChannelLayout;
struct ChannelAdaptation;
}  // namespace routing
}  // namespace velmora

namespace velmora::ui {

namespace mix_view {
// "M", "LR", "LtRt", "5.1", "7.1", "7.1.4", "AMB-{}", "D-{}", "FORMAT ?" for a named layout.
std::string layout_badge(const routing::ChannelLayout& layout);
// "IDENTITY", "DOWNMIX", "MANUAL", "MANUAL · NO AUTO UPMIX".
std::string adaptation_label(const routing::ChannelAdaptation& adaptation);
// The routing panel's last line without a route.
inline constexpr const char* kNoRouteText = "NO ROUTE · CHOOSE MANUAL MAP TO AUTHOR ONE";
}  // namespace mix_view

struct MixView {
    using Cx = gui::Context<MixView>;

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help_mode;
    gui::Entity<control::ControlLearn> control_learn;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus_handle;
    // Follows the strips row to wherever the view is mounted, at each frame.
    gui::ScrollHandle strips_scroll;
    // The tracks whose strip shows its channel section; layout only, never saved.
    std::set<TrackId> expanded;
    bool routing_open = false;
    // The parameter a track fader or pan drag holds until the next left release.
    std::optional<automation::ParamRef> held_param;
    // Whether a master fader drag holds the master until the next left release.
    bool master_held = false;

    // Observes the six models: any notification of one of them renders the view again.
    static MixView create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                          gui::Entity<transport::Transport> transport,
                          gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                          gui::Entity<control::ControlLearn> learn, gui::WeakEntity<Workspace> workspace,
                          Cx& cx);

    // Opens the track's strip out, or back in when it was open.
    void toggle_channel_strip(TrackId track, Cx& cx);
    // Shows or hides the routing panel; renders again only on a change.
    void set_routing_open(bool open, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
    gui::Div render_strip(const Track& track, std::size_t position, std::size_t depth, bool any_solo,
                          gui::Window& window, Cx& cx);
    gui::Div render_master_strip(Cx& cx);
    gui::Div render_routing_panel(Cx& cx);

    // One nudge key of a level readout.
    static gui::Div db_readout(gui::ElementId id, std::string label, const Theme& theme);
    // The items at `position` on the window's Workspace; dropped when it is gone.
    void open_menu(std::vector<context_menu::MenuItem> items, gui::Point position, gui::App& app) const;
    // Each context-selects the track first; the items are built from the session (and the
    // selection) as they stand at the press.
    void open_input_menu(TrackId track, gui::Point position, gui::Window& window) const;
    void open_track_menu(TrackId track, gui::Point position, gui::Window& window) const;
    void open_routing_menu(TrackId track, gui::Point position, gui::Window& window) const;

    // A move of a fader drag as the fader `own` sees it: only the fader the drag began on
    // applies it. A track fader holds its volume and dispatches a live MoveParam; the master
    // holds the master and dispatches a held SetMasterVolume.
    void set_fader_from_drag(const mix_view::FaderDrag& own, const gui::DragMoveEvent& event,
                             gui::Window& window);
    // The same for the pan knob of `own`: holds the pan, dispatches a live MoveParam.
    void set_pan_from_drag(TrackId own, const gui::DragMoveEvent& event, gui::Window& window);
    // The same for a spatial field: SetTrackSpatialPosition with the role's divergence and
    // LFE send kept; nothing for a role without a stored position.
    void set_spatial_from_drag(const mix_view::SpatialDrag& own, const gui::DragMoveEvent& event,
                               gui::Window& window) const;
    // The pan wheel: SetTrackPan from the stored pan; true when the scroll was used.
    bool scroll_pan(TrackId track, const gui::ScrollWheelEvent& event, gui::Window& window) const;
    // The left release anywhere: releases the held parameter or master, when there is one.
    void release_held(gui::Window& window);

private:
    void install_root(gui::Div& root, gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
