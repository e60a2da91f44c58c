// The piano roll's listeners: the actions it answers while it has focus, the grid's click and
// each note's click. Included only by the panel's own files.
#pragma once

#include "app/ui/piano_roll/piano_roll_panel.hpp"

namespace velmora::ui::piano_roll {

// The "PianoRoll" actions, on the element that tracks the panel's focus.
void wire_actions(gui::Div& root, gui::Window& window, PianoRollPanel::Cx& cx);
// A click on the grid that no note stopped draws a note there.
void wire_grid(gui::Div& grid, gui::WeakEntity<PianoRollPanel> view);
// A click on a note selects it (shift or command toggles it) and stops before the grid.
void wire_note(gui::Div& bar, ClipId clip, NoteId note, gui::WeakEntity<PianoRollPanel> view);

}  // namespace velmora::ui::piano_roll
