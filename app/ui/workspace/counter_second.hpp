// The counter's second reading: the playhead in the clock mode the counter does not show
// (timecode under bars, bars under timecode). A view of its own, so that the playhead moving
// during playback redraws this one line and not the window.
#pragma once

#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

struct CounterSecond {
    using Cx = gui::Context<CounterSecond>;

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    std::string shown;  // the reading last drawn

    // Follows the three models and redraws only when the reading changed.
    static CounterSecond create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                gui::Entity<transport::Transport> transport, Cx& cx);

    // The reading as the models stand.
    std::string reading(const gui::App& app) const;

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
