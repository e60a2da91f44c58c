// The mix view, a centre view of the window; for now it holds its models, its focus and the
// set of strips opened out.
#pragma once

#include <memory>
#include <set>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct MixView {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    gui::Entity<control::ControlLearn> learn;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus;
    // The tracks whose strip shows its channel section; layout only, never saved.
    std::set<TrackId> expanded;

    // Opens the track's strip out, or back in when it was open.
    void toggle_channel_strip(TrackId track, gui::Context<MixView>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<MixView>& cx);
};

}  // namespace velmora::ui
