#include "app/ui/piano_roll/piano_roll_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

void PianoRollPanel::update_selection(ClipId clip, std::span<const NoteId> notes,
                                      gui::Context<PianoRollPanel>& cx) {
    NoteSelection set;
    if (selection && selection->first == clip) set = std::move(selection->second);
    const bool changed = set.replace_with(notes);
    selection.emplace(clip, std::move(set));
    if (changed) cx.notify();
}

gui::AnyElement PianoRollPanel::render(gui::Window&, gui::Context<PianoRollPanel>&) {
    return empty_panel("piano-roll", "PianoRollPanel", focus);
}

}  // namespace velmora::ui
