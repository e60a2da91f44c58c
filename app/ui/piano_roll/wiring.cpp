/*
 * Connects the piano roll's elements to its panel. The listeners built here hold the panel weakly
 * and, when an event comes, enter it through update and call one of its methods, so an event after
 * the panel is gone does nothing. Note listeners are costlier to remake, so NoteHandlers keeps
 * them by note id, with a faster list by drawing place in front. A single counter, round_, tells
 * whether what that list remembers still holds.
 */
#include "app/ui/piano_roll/wiring.hpp"

#include <utility>

#include "app/shell/actions/unit_actions.hpp"

namespace velmora::ui::piano_roll {

namespace {

using View = gui::WeakEntity<PianoRollPanel>;
using Cx = PianoRollPanel::Cx;

using Answer = void (*)(PianoRollPanel&, gui::Window&, Cx&);

// f is a plain function pointer, so a row's lambda can capture nothing: all it needs must come
// from the panel, window and context it is called with.
void add_answer(gui::DispatchNode& node, gui::TypeIdentity type, const View& view,
                const gui::WindowHandle& window, Answer f) {
    node.add_listener(type, gui::DispatchPhase::Bubble,
                      [view, window, f](const gui::Action&, gui::ActionEvent& event) {
                          (void)view.update(event.app(), [&](PianoRollPanel& p, Cx& cx) {
                              (void)window.update([&](gui::Window& w) { f(p, w, cx); });
                          });
                      });
}

// An action row: f(panel, window, cx) while the panel and its window exist. The rows share
// one listener; each adds only its action's type.
template <class A>
void answer(gui::DispatchNode& node, const View& view, const gui::WindowHandle& window, Answer f) {
    add_answer(node, A::identity(), view, window, f);
}

}  // namespace

void wire_actions(gui::Div& root, gui::Window& window, Cx& cx) {
    gui::DispatchNode& node = gui::listeners(root).actions;
    const View view = cx.weak_entity();
    // The listeners outlive this call, so they keep a handle to the window and not the reference.
    const gui::WindowHandle handle = window.windows().handle(window);
    // The clipboard trio ends here even when it does nothing.
    answer<actions::Copy>(node, view, handle,
                          [](PianoRollPanel& p, gui::Window& w, Cx& pcx) { p.copy_notes(false, w, pcx); });
    answer<actions::Cut>(node, view, handle,
                         [](PianoRollPanel& p, gui::Window& w, Cx& pcx) { p.copy_notes(true, w, pcx); });
    answer<actions::Paste>(node, view, handle,
                           [](PianoRollPanel& p, gui::Window& w, Cx& pcx) { p.paste_notes(w, pcx); });
    answer<actions::DeleteSelectedNotes>(node, view, handle, [](PianoRollPanel& p, gui::Window& w, Cx& pcx) {
        const auto subject = p.subject_clip(pcx.app());
        if (!subject) return;
        // The ids are gathered into a list of their own before the removal starts, and only from
        // the subject clip.
        const std::vector<NoteId> ids = p.selected_in(subject->second.id);
        p.remove_notes(ids, w, pcx);
    });
    answer<actions::DuplicateSelectedNotes>(
        node, view, handle,
        [](PianoRollPanel& p, gui::Window& w, Cx& pcx) { p.duplicate_selection(w, pcx); });
    answer<actions::SelectAllNotes>(
        node, view, handle, [](PianoRollPanel& p, gui::Window&, Cx& pcx) { p.select_all_notes(pcx); });
    answer<actions::ToggleClipLoop>(
        node, view, handle, [](PianoRollPanel& p, gui::Window& w, Cx& pcx) { p.toggle_loop(w, pcx); });
    answer<actions::ToggleScaleMode>(node, view, handle, [](PianoRollPanel& p, gui::Window&, Cx& pcx) {
        p.scale.on = !p.scale.on;
        // This row changes a field itself instead of calling a panel method, so it must ask for
        // the redraw.
        pcx.notify();
    });
    // The factors of the two zoom rows are reciprocals: 1.25 times 0.8 is 1.
    answer<actions::ZoomIn>(node, view, handle,
                            [](PianoRollPanel& p, gui::Window&, Cx& pcx) { p.zoom(1.25f, 0.5f, pcx); });
    answer<actions::ZoomOut>(node, view, handle,
                             [](PianoRollPanel& p, gui::Window&, Cx& pcx) { p.zoom(0.8f, 0.5f, pcx); });
    answer<actions::ZoomToFit>(node, view, handle,
                               [](PianoRollPanel& p, gui::Window&, Cx& pcx) { p.zoom_to_fit(pcx); });
}

void wire_grid(gui::Div& grid, View view) {
    gui::listeners(grid).on_click([view = std::move(view)](const gui::ClickEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](PianoRollPanel& p, Cx& cx) {
            p.add_note_at(e.position.x, e.position.y, ec.window(), cx);
        });
    });
}

void wire_note(gui::Listeners& bar, ClipId clip, NoteId note, View view) {
    bar.on_click([view = std::move(view), clip, note](const gui::ClickEvent& e, gui::EventContext& ec) {
        // Stopped before the panel is entered, so the grid below never takes this click as a
        // request for a new note, even when the panel is gone.
        ec.stop_propagation();
        const bool additive = e.modifiers.shift || e.modifiers.platform;
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, Cx& cx) { p.click_note(clip, note, additive, cx); });
    });
}

// The reference returned points into by_note_. Adding other notes leaves it valid, since an
// unordered_map does not move its elements, but trim ends it.
const NoteHandlers::Set& NoteHandlers::of(ClipId clip, const Note& note, const View& view,
                                          std::size_t position) {
    if (position < by_place_.size()) {
        const Placed& p = by_place_[position];
        if (p.round == round_ && p.note == note.id.value && p.clip == clip && p.pitch == note.pitch)
            return *p.set;
    } else {
        // Places added here start with round 0, which cannot match round_ (it starts at 1), so a
        // place not yet filled answers nothing.
        by_place_.resize(position + 1);
    }
    // A note seen for the first time gets an empty entry here; its null bar marks it as not wired
    // yet.
    Entry& e = by_note_[note.id.value];
    if (!e.set.bar || e.clip != clip || e.pitch != note.pitch) {
        // Made again: what any place answered for this note is stale.
        if (e.set.bar) ++round_;
        e.clip = clip;
        e.pitch = note.pitch;
        e.set.bar = std::make_shared<gui::Listeners>();
        e.set.stretch = std::make_shared<gui::Listeners>();
        e.set.stem = std::make_shared<gui::Listeners>();
        wire_note_drag(*e.set.bar, *e.set.stretch, clip, note.id);
        wire_note_press(*e.set.bar, clip, note, view);
        wire_note(*e.set.bar, clip, note.id, view);
        wire_velocity_stem(*e.set.stem, clip, note.id);
    }
    // Stamped after any rise above, so this place is valid in the current round.
    by_place_[position] = {note.id.value, clip, note.pitch, round_, &e.set};
    return e.set;
}

std::shared_ptr<NoteHandlers> make_note_handlers() { return std::make_shared<NoteHandlers>(); }

// Drops all entries, not just the surplus: with most at 1000, the 1001st note empties the map.
// Raising the round keeps by_place_ from following its pointers into the cleared entries.
void NoteHandlers::trim(std::size_t most) {
    if (by_note_.size() <= most) return;
    by_note_.clear();
    ++round_;
}

}  // namespace velmora::ui::piano_roll
