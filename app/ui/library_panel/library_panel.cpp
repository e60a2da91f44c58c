#include "app/ui/library_panel/library_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement LibraryPanel::render(gui::Window&, gui::Context<LibraryPanel>&) {
    return empty_panel("library-panel", "LibraryPanel", focus);
}

}  // namespace velmora::ui
