#include "app/ui/library_panel/library_panel.hpp"

#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/empty_panel.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "model/library/library.hpp"

namespace velmora::ui {

void LibraryPanel::report_trouble(std::string message, gui::Context<LibraryPanel>& cx) {
    trouble = std::move(message);
    shelf = library::Shelf::Media;
    open = true;
    cx.notify();
}

void LibraryPanel::show_media(gui::Context<LibraryPanel>& cx) {
    trouble.reset();
    shelf = library::Shelf::Media;
    open = true;
    cx.notify();
}

gui::AnyElement LibraryPanel::render(gui::Window&, gui::Context<LibraryPanel>& cx) {
    gui::Div body = empty_panel("library-panel", "LibraryPanel", focus);
    if (trouble) {
        body.style.direction = gui::FlexDirection::Column;
        PanelHeader header{.id = gui::ElementId("library-header"), .title = "LIBRARY"};
        header.note(*trouble);
        body.child(std::move(header).render(theme::current(cx.app())));
    }
    return body;
}

}  // namespace velmora::ui
