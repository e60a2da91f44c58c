#include "app/ui/piano_roll/piano_roll_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement PianoRollPanel::render(gui::Window&, gui::Context<PianoRollPanel>&) {
    return empty_panel("piano-roll", "PianoRollPanel", focus);
}

}  // namespace velmora::ui
