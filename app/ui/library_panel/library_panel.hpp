// The library panel on the left of the edit view: four shelves of things to drag into the
// project (devices, plug-ins and imported media), a search field over the current shelf, one
// draggable row per item, and a 14-point gutter while collapsed. It edits nothing in the
// session; its open flag, width and shelf live in the layout settings, written all three at
// once whenever the panel changes one of them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/library/library.hpp"

namespace velmora {
class Theme;
struct LibraryItem;
}  // namespace velmora

namespace velmora::ui {

class TextField;

struct LibraryPanel {
    using Cx = gui::Context<LibraryPanel>;

    gui::Entity<Session> session;
    gui::Entity<SessionDragState> drag;
    gui::Entity<help::HelpMode> help;
    // Its text is the query over the current shelf.
    gui::Entity<TextField> search_field;
    // Shown in the header instead of the shelf's label until a media import lands.
    std::optional<std::string> trouble{};
    float width = 256;
    library::Shelf shelf = library::Shelf::Effects;
    bool open = false;

    // Observes the session, the drag state, the help mode and the search field (each redraws
    // the panel) and takes its open flag, width and shelf from the layout settings.
    static LibraryPanel create(gui::Entity<Session> session, gui::Entity<SessionDragState> drag,
                               gui::Entity<help::HelpMode> help, Cx& cx);

    // A failed import: the message in the header, the panel open on its media shelf. The
    // layout settings are not written.
    void report_trouble(std::string message, Cx& cx);
    // A media import landed: the trouble line goes, the panel opens on its media shelf.
    void show_media(Cx& cx);
    // Writes the open flag, the width and the shelf to the layout settings.
    void write_layout(gui::Windows& windows) const;
    // The width from a resize: clamped to 190..420, 256 when not finite; written and redrawn
    // only when it changed.
    void resize_to(float proposed, gui::Windows& windows, Cx& cx);

    // What the panel takes of the window's width: its width, or its gutter's while collapsed.
    float shown_width() const { return open ? width : 14; }

    gui::AnyElement render(gui::Window& window, Cx& cx);
    // One row of the matching items, ("library-row", index); an empty element once the item
    // is gone.
    gui::AnyElement render_row(const LibraryItem& item, std::size_t index, std::uint32_t sample_rate,
                               const Theme& theme, gui::Window& window, Cx& cx) const;
    // The key ("shelf", shelf index); a click on another shelf's key (or any while collapsed)
    // opens the panel on it and writes the layout.
    gui::Div shelf_key(library::Shelf key, const Theme& theme, Cx& cx) const;
};

}  // namespace velmora::ui
