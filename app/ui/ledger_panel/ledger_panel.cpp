#include "app/ui/ledger_panel/ledger_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement LedgerPanel::render(gui::Window&, gui::Context<LedgerPanel>&) {
    return empty_panel("ledger-panel", "LedgerPanel", focus);
}

}  // namespace velmora::ui
