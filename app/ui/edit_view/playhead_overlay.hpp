// The playhead drawn over the arrangement's timeline, from the top of the ruler to the bottom
// of the rows: a line with a cap at the transport's position while it lies in the viewport. A
// view of its own, so that the playhead moving during playback redraws nothing else.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

struct PlayheadOverlay {
    using Cx = gui::Context<PlayheadOverlay>;

    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    // The width of the track header column, written by the arrangement view that made the
    // overlay: the overlay's left edge follows it.
    std::shared_ptr<const float> header_width;

    // Redraws on every notification of the editor or the transport.
    static PlayheadOverlay create(gui::Entity<editing::Editor> editor,
                                  gui::Entity<transport::Transport> transport,
                                  std::shared_ptr<const float> header_width, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
