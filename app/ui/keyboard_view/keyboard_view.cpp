/*
 * Turns computer keys and pointer gestures into SetKeyboardNote actions dispatched to the keyboard
 * window, and opens or raises that window. Computer keys are looked up at the live input's current
 * octave and sent as physical slots; piano keys are sent as pointer pitches, with piano_drag
 * remembering the one held. Each press needs its release, so a drag to another key ends the old
 * note before it starts the new one. The pointer listeners hold the view weakly and do nothing
 * once it is gone.
 */
#include "app/ui/keyboard_view/keyboard_view.hpp"

#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "model/live/live_input.hpp"

namespace velmora::ui {

namespace {

using View = gui::WeakEntity<KeyboardView>;

void send_note(live::KeyboardNote note, bool down, gui::Window& window) {
    actions::SetKeyboardNote action;
    action.key = std::move(note);
    action.pressed = down;
    window.dispatch_action(gui::boxed(std::move(action)));
}

void send_piano(Pitch pitch, bool down, gui::Window& window) {
    send_note(live::PointerKey{live::PianoKey{pitch}}, down, window);
}

// The binding of the event's key at the live input's octave.
std::optional<live::KeyboardBinding> bound(const gui::Keystroke& keystroke, const live::LiveInput& input) {
    // Looked up at the octave of this moment, so the same key can give another pitch after a
    // shift; none for a key without a binding.
    return live::KeyboardMap::binding(input.octave(), keystroke.key);
}

// f(view, window, cx) while the view exists, in the listener's window.
template <class F>
void with_view(const View& view, gui::EventContext& ec, F f) {
    (void)view.update(ec.app(), [&](KeyboardView& v, KeyboardView::Cx& cx) { f(v, ec.window(), cx); });
}

}  // namespace

KeyboardView KeyboardView::create(gui::Entity<live::LiveInput> live_input, gui::Window& window, Cx& cx,
                                  gui::WindowHandle opener) {
    KeyboardView view;
    view.live_input = std::move(live_input);
    view.opener = std::move(opener);
    cx.observe(view.live_input, [](KeyboardView&, const auto&, Cx& vcx) { vcx.notify(); }).detach();
    window.focus(view.focus_handle);
    return view;
}

bool KeyboardView::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx) {
    const gui::Modifiers& m = event.keystroke.modifiers;
    // Presses with Control, Alt or the platform key are left to others, such as shortcuts. Shift
    // is not tested, so it does not by itself refuse a key.
    if (m.control || m.alt || m.platform) return false;
    const auto binding = bound(event.keystroke, live_input.read(cx.app()));
    if (!binding) return false;
    // A held key's auto-repeats go through: the live input ignores a second press.
    send_note(live::PhysicalKey{binding->slot}, true, window);
    return true;
}

bool KeyboardView::key_up(const gui::KeyUpEvent& event, gui::Window& window, Cx& cx) {
    // Modifiers are not tested here, unlike in key_down: a key pressed plain and let go while
    // Control is down must still send its release, or its note would hang.
    const auto binding = bound(event.keystroke, live_input.read(cx.app()));
    if (!binding) return false;
    send_note(live::PhysicalKey{binding->slot}, false, window);
    return true;
}

void KeyboardView::move_piano_drag_to(Pitch pitch, gui::Window& window, Cx&) {
    // Repeated moves within one key stop here, so the note is not struck again. Sliding from
    // semitone 60 to 62 sends the release of 60, then the press of 62; a first press finds no old
    // note and sends one action.
    if (piano_drag == pitch) return;
    const std::optional<Pitch> old = std::exchange(piano_drag, pitch);
    if (old) send_piano(*old, false, window);
    send_piano(pitch, true, window);
}

void KeyboardView::release_piano_drag(gui::Window& window, Cx&) {
    const std::optional<Pitch> held = std::exchange(piano_drag, std::nullopt);
    if (held) send_piano(*held, false, window);
}

void KeyboardView::playable_piano_key(gui::Div& key, Pitch pitch, Cx& cx) {
    key.style.cursor = gui::Cursor::PointingHand;
    gui::Listeners& on = gui::listeners(key);
    const View view = cx.weak_entity();
    on.on_mouse_down(gui::MouseButton::Left,
                     [view, pitch](const gui::MouseDownEvent&, gui::EventContext& ec) {
                         with_view(view, ec, [&](KeyboardView& v, gui::Window& w, Cx& vcx) {
                             if (!v.focus_handle.is_focused(w)) w.focus(v.focus_handle);
                             v.move_piano_drag_to(pitch, w, vcx);
                         });
                     });
    on.on_mouse_move([view, pitch](const gui::MouseMoveEvent& e, gui::EventContext& ec) {
        with_view(view, ec, [&](KeyboardView& v, gui::Window& w, Cx& vcx) {
            // Left held means a glide onto this key. No button at all means the release went
            // unseen, so the held note is ended now. With another button down neither branch runs.
            if (e.pressed == gui::MouseButton::Left)
                v.move_piano_drag_to(pitch, w, vcx);
            else if (!e.pressed)
                v.release_piano_drag(w, vcx);
        });
    });
    const auto release = [view](const gui::MouseUpEvent&, gui::EventContext& ec) {
        with_view(view, ec, [&](KeyboardView& v, gui::Window& w, Cx& vcx) { v.release_piano_drag(w, vcx); });
    };
    on.on_mouse_up(gui::MouseButton::Left, release);
    // Catches a release away from this key. Several keys may answer the same release; the first
    // call empties piano_drag, so the rest send nothing.
    on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, release});
}

namespace keyboard_view {

void show(gui::Entity<live::LiveInput> live_input, gui::Windows& windows, gui::WindowHandle opener) {
    // One keyboard window in the program, whichever project window opened it.
    if (const auto open = windows.find<KeyboardView>()) {
        // The live_input and opener of this call are dropped here: the open window keeps those it
        // was made with.
        windows.activate(open->id());
        return;
    }
    (void)windows.open_window({"Velmora \u2014 Keyboard", kWindowSize, true,
                               [&](gui::Window& window, gui::App& app) -> gui::AnyView {
                                   return app.make<KeyboardView>([&](KeyboardView::Cx& cx) {
                                       return KeyboardView::create(live_input, window, cx, opener);
                                   });
                               }});
}

}  // namespace keyboard_view

}  // namespace velmora::ui
