#include "app/ui/chain_panel/chain_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement ChainPanel::render(gui::Window&, gui::Context<ChainPanel>&) {
    return empty_panel("chain-panel", "ChainPanel", focus);
}

}  // namespace velmora::ui
