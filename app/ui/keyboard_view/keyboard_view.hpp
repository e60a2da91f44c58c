// The keyboard window: one per program, playing the computer-key row and an on-screen piano
// into the live input of the project window that opened it first. The view draws the octave,
// a three-octave piano lit by every held note, which computer key plays which piano key, and
// every sounding note; its listeners turn keys and pointer gestures into SetKeyboardNote and
// the octave actions, which its root hands to the live input.
#pragma once

#include <optional>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/events/scalars.hpp"

namespace velmora::live {
class LiveInput;
}

namespace velmora::ui {

struct KeyboardView {
    using Cx = gui::Context<KeyboardView>;

    gui::FocusHandle focus_handle;
    gui::Entity<live::LiveInput> live_input;
    // The piano key a pointer press holds down; none when no piano key is held.
    std::optional<Pitch> piano_drag;
    // The project window the keyboard window was opened from: the recording toggle goes there.
    gui::WindowHandle opener;

    // Focuses the view in `window` and redraws it on every notification of the live input.
    static KeyboardView create(gui::Entity<live::LiveInput> live_input, gui::Window& window, Cx& cx,
                               gui::WindowHandle opener = {});

    // The row's keys: true when the key was taken (its note dispatched) and must stop.
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx);
    bool key_up(const gui::KeyUpEvent& event, gui::Window& window, Cx& cx);
    // Gives a piano key its cursor and the pointer listeners that play `pitch`.
    void playable_piano_key(gui::Div& key, Pitch pitch, Cx& cx);
    // Moves the pointer-held note to `pitch`: the old one's release goes before the new press.
    void move_piano_drag_to(Pitch pitch, gui::Window& window, Cx& cx);
    // Releases the pointer-held note, if any.
    void release_piano_drag(gui::Window& window, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

namespace keyboard_view {

inline constexpr gui::Size kWindowSize{1060, 540};

// Raises the program's keyboard window, or opens one on `live_input` when there is none.
// A window that cannot be opened is not reported.
void show(gui::Entity<live::LiveInput> live_input, gui::Windows& windows, gui::WindowHandle opener = {});

}  // namespace keyboard_view

}  // namespace velmora::ui
