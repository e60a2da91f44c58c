// The library panel beside the edit view; for now it holds its models, focus, open state and
// shelf, and the trouble line of the last import that failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::library {
enum class Shelf : std::uint8_t;
}

namespace velmora::ui {

struct LibraryPanel {
    gui::Entity<Session> session;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    bool open = true;
    gui::FocusHandle focus;
    library::Shelf shelf{};
    // Shown in the header instead of the shelf's label until a media import lands.
    std::optional<std::string> trouble{};

    // A failed import: the message in the header, the panel open on its media shelf. The
    // layout settings are not written.
    void report_trouble(std::string message, gui::Context<LibraryPanel>& cx);
    // A media import landed: the trouble line goes, the panel opens on its media shelf.
    void show_media(gui::Context<LibraryPanel>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<LibraryPanel>& cx);
};

}  // namespace velmora::ui
