// Rows of the route table: the piano roll's note edits and its pane. Each note edit is one
// session command and one step of undo; the shared note lists reach the command as they came.
#include <memory>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"

namespace velmora::ui::commands {

namespace {

using editing::Editor;
using SessionCx = gui::Context<Session>;

// One drawn note; once it lands its length is the one the pencil draws next and it alone is
// the roll's selection. A refused note changes neither.
void draw_note(Workspace& w, const actions::DrawNote& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    const bool applied = w.session.update(app, [&](Session& s, SessionCx& scx) {
        return s.add_notes_with_room(a.track, a.clip, std::make_shared<const std::vector<Note>>(1, a.note),
                                     a.room, at, scx);
    });
    if (!applied) return;
    w.editor.update(app, [&](Editor& e, Editor::Cx& ecx) {
        e.remember_drawn_note_length(a.note.length.value, a.ppq, ecx);
    });
    w.piano_roll.update(app, [&](PianoRollPanel& p, gui::Context<PianoRollPanel>& pcx) {
        p.select_drawn_note(a.clip, a.note.id, pcx);
    });
}

void set_roll_expanded(Workspace& w, bool expanded, gui::App& app) {
    w.piano_roll.update(app, [&](PianoRollPanel& p, gui::Context<PianoRollPanel>& pcx) {
        if (p.expanded == expanded) return;
        p.expanded = expanded;
        pcx.notify();
    });
}

// The roll folds or unfolds where it is the slot's pane (or would be, following the
// selection); over the chain or the automation manager a selected event clip brings it back
// open, else only its hidden state flips.
void toggle_piano_roll(Workspace& w, const actions::TogglePianoRoll&, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const bool roll_slot = w.bottom_slot == BottomSlot::PianoRoll || w.bottom_slot == BottomSlot::Follow;
    const bool event_clip = w.editor.read(app).selected_event_clip(w.session.read(app)).has_value();
    if (roll_slot || !event_clip) {
        set_roll_expanded(w, !w.piano_roll.read(app).expanded, app);
        return;
    }
    w.bottom_slot = BottomSlot::Follow;
    set_roll_expanded(w, true, app);
    cx.notify();
}

}  // namespace

void install_note_routes(const Routes& r) {
    route<actions::DrawNote>(r, draw_note);
    session_route<actions::AddNotes>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.add_notes_with_room(a.track, a.clip, a.notes.value, a.room, at, scx);
    });
    session_route<actions::SetNotes>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.set_notes_with_room(a.track, a.clip, a.notes.value, a.room, at, scx);
    });
    session_route<actions::RemoveNotes>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.remove_notes(a.track, a.clip, a.notes.value, at, scx);
    });
    route<actions::TogglePianoRoll>(r, toggle_piano_roll);
}

}  // namespace velmora::ui::commands
