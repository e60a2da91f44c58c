// Keystrokes: modifiers plus a key name, read from the keymap notation ("cmd-shift-z",
// "cmd--", "f10") or made from a key event's hardware modifiers.
//
// The notation: modifier words joined to the key by "-", each word at most once:
//   cmd    the Ctrl key                      (the `platform` modifier)
//   ctrl   Ctrl+Alt, the chord of "cmd-alt-" (`platform` and `alt`)
//   alt    the Alt key                       shift  the Shift key
//   fn     the Fn key                        (`function`)
// conventions.hpp says why. The key is a lower-case letter, a digit, a punctuation character
// ("cmd--" is Ctrl with minus, "cmd-=", "cmd-/", "cmd-shift-]"), or one of "space", "enter",
// "escape", "tab", "backspace", "delete", "home", "end", "up", "down", "left", "right",
// "f1" to "f12". Matching against the keyboard layout (which key gives "]") is the windowing
// layer's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gui/core/conventions.hpp"

namespace velmora::gui {

struct Modifiers {
    bool control = false;  // never set on Linux
    bool alt = false;
    bool shift = false;
    bool platform = false;  // the Ctrl key
    bool function = false;

    // The modifiers of a hardware chord; none when Super is held (desktops keep it).
    static std::optional<Modifiers> from_hardware(conventions::HardwareModifiers keys);
    // Command held and control, alt and shift not: a text field's select-all, copy, cut, paste.
    bool command_alone() const { return platform && !control && !alt && !shift; }

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// A rejected keystroke or context predicate.
struct KeyParseError {
    std::string message;
    std::string display() const { return message; }
    friend bool operator==(const KeyParseError&, const KeyParseError&) = default;
};

struct Keystroke {
    Modifiers modifiers;
    std::string key;

    // The keystroke in the notation, modifiers in the order cmd, alt, shift, fn ("ctrl-1"
    // reads back as "cmd-alt-1"); `control`, outside the notation, as "control-".
    std::string text() const;

    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

std::expected<Keystroke, KeyParseError> parse_keystroke(std::string_view text);

// True for a key name of the notation (without modifiers).
bool is_key_name(std::string_view key);

}  // namespace velmora::gui
