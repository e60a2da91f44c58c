// How GTK's input reaches the framework: key values and modifier masks to keystrokes, button
// numbers, press counts, scroll units and signs, zoom scales, the desktop portal's colour
// scheme and cursor names. Plain values in and out, so the tables run without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "gui/core/keystroke.hpp"
#include "gui/core/platform.hpp"
#include "gui/core/style.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui::gtk {

// The key name of the notation for a key value, read unshifted: "Return" and "KP_Enter" are
// "enter", "ISO_Left_Tab" is "tab", letters are lower case, a shifted punctuation key value
// ("exclam") is its key's unshifted one ("1") on the common layout. None for keys the
// notation has no name for (modifiers alone, dead keys, media keys).
std::optional<std::string> key_name(unsigned keyval);

// The keystroke modifiers of a GdkModifierType mask: Ctrl is `platform`, Alt `alt`, Shift
// `shift`. None when Super (or Hyper or Meta) is held: the desktop keeps those chords.
std::optional<Modifiers> key_modifiers(unsigned state);
// The same for pointer events, where Super is ignored rather than refusing the event.
Modifiers pointer_modifiers(unsigned state);

struct KeyInput {
    Keystroke keystroke;
    std::string text;  // what the key types (UTF-8), empty for none
};

// A key press: `keyval` as the layout gives it with the state held, `base_keyval` the same
// key with Shift released (level 0 of the layout; 0 when unknown, then `keyval` is read
// unshifted through key_name). None when the key has no name or Super is held.
std::optional<KeyInput> translate_key(unsigned keyval, unsigned base_keyval, unsigned state);

// Button 1 is the left button, 3 the right; others take no part.
std::optional<MouseButton> mouse_button(unsigned button);
// GTK's press count as the framework's click count (at least 1).
int click_count(int n_press);

enum class ScrollUnit { Wheel, Surface };
// A scroll controller's deltas in the framework's sign (conventions.hpp): wheel notches are
// lines, touchpad surface deltas points; the horizontal sign is turned.
ScrollDelta scroll_delta(ScrollUnit unit, double dx, double dy);

// A zoom gesture's scale change since its previous update (scale / previous − 1).
float zoom_delta(double scale, double previous);

// The desktop portal's `color-scheme`: 1 prefers dark; 0 (no preference) and 2 light.
Appearance appearance_from_color_scheme(std::uint32_t value);

// A keystroke of the notation as a GTK accelerator string, shown beside a menu item
// ("cmd-shift-z" is "<Control><Shift>z", "ctrl-1" "<Control><Alt>1"); empty when it does
// not parse.
std::string accelerator(std::string_view keystroke);

// The CSS cursor name GDK knows each cursor by.
std::string_view cursor_name(Cursor cursor);

// Which keys are down, by hardware key code: a press of a key already down is a repeat.
class KeyRepeats {
public:
    // True when the key was already down.
    bool press(unsigned keycode) { return !down_.insert(keycode).second; }
    void release(unsigned keycode) { down_.erase(keycode); }
    // Focus left the window: the releases will not come.
    void clear() { down_.clear(); }

private:
    std::unordered_set<unsigned> down_;
};

}  // namespace velmora::gui::gtk
