// The decisions the UI framework pins for Linux, one section per area, each held by a test.
//
// A section says what was decided and why, and gives the constants the framework code reads,
// so that a decision is changed here or not at all.
#pragma once

#include <array>
#include <string_view>

namespace velmora::gui::conventions {

// ---- Keys: how the keystroke notation meets a Linux keyboard ----
//
// The keymaps are written in a notation whose modifiers are "cmd", "ctrl", "alt", "shift"
// and "fn" (keystroke.hpp). On Linux:
//
// - "cmd" is the Ctrl key: Ctrl+Z, Ctrl+C and Ctrl+S undo, copy and save, as on every Linux
//   desktop. The framework's `platform` modifier is the hardware Ctrl key; its `control`
//   modifier is never set on Linux.
// - "ctrl" is Ctrl+Alt, the chord "cmd-alt-" names too. Read literally, "ctrl" would be Ctrl
//   as well, and the default keymap's "ctrl-1" (ShowChain) and "ctrl-4"
//   (ToggleAutomationManager), bound after "cmd-1" (ShowEditView) and "cmd-4"
//   (ShowAgentView), would take those keys away by the later-binding rule. No default
//   binding uses "cmd-alt-1" or "cmd-alt-4", so nothing collides.
// - Super is no modifier of the notation: desktops keep Super (and Super+digit) for
//   themselves. A key pressed with Super matches no binding.
// - "command alone" (a text field's select-all, copy, paste and cut) is Ctrl held with
//   neither Alt nor Shift.
struct HardwareModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    bool fn = false;
    friend constexpr bool operator==(const HardwareModifiers&, const HardwareModifiers&) = default;
};

// The hardware chord each modifier word of the notation stands for.
inline constexpr HardwareModifiers kCmdKeys{.ctrl = true};
inline constexpr HardwareModifiers kCtrlKeys{.ctrl = true, .alt = true};
inline constexpr HardwareModifiers kAltKeys{.alt = true};
inline constexpr HardwareModifiers kShiftKeys{.shift = true};
inline constexpr HardwareModifiers kFnKeys{.fn = true};

// Chords of the default keymap that a desktop may take before the program sees them: Ctrl+Alt
// with an arrow switches workspaces on several desktops, and Ctrl+Alt+L locks the screen on
// some. The keymap keeps them as they are (a user keymap can rebind them) and README names
// them. Alt with a drag moves the window on some window managers, so option-drag gestures
// (Alt held while dragging) may not reach the program there either.
inline constexpr std::array<std::string_view, 3> kDesktopTakenChords{"cmd-alt-left", "cmd-alt-right",
                                                                     "cmd-alt-l"};

// Hint texts written into the interface name keys with the command and shift symbols. They
// stay exactly as written; each names the chord of a keystroke in the notation, which on
// Linux is pressed with Ctrl.
struct FixedHint {
    std::string_view text;
    std::string_view keystroke;
};
inline constexpr std::array<FixedHint, 3> kFixedHints{{
    {"⌘T", "cmd-t"},
    {"⌘I", "cmd-i"},
    {"⌘⇧I", "cmd-shift-i"},
}};

// ---- end of the keys section ----

// ---- Text and layout: the window's line height, rem size and default text style ----
//
// Views ask for "the window's current line height" (a text field is exactly that high), give
// sizes in rems and inherit the window's text style, but nothing defines them. Decided:
// - The line height is kLineHeightFactor times the current font size, unrounded: 13 px text
//   has a 16.25 px line, which fits the 21 px menu row it sits in (a factor above 1.61
//   would overflow that row).
// - One rem is kRemSize pixels.
// - The default text style is kDefaultFontFamily at kDefaultFontSizeRems rem, opaque black,
//   wrapping, with no ellipsis. Window roots set their own family, size and colour.
inline constexpr float kLineHeightFactor = 1.25f;
inline constexpr float kRemSize = 16.0f;
inline constexpr std::string_view kDefaultFontFamily = "Helvetica Neue";
inline constexpr float kDefaultFontSizeRems = 1.0f;

// ---- end of the text and layout section ----

// ---- Pointer: scroll sign, lines, drag threshold ----
//
// - ScrollDelta keeps GTK's vertical sign and negates its horizontal one: +y is a wheel
//   turned towards the user (content moves up, a fader under the pointer goes down: three
//   lines down is y = +3), +x moves the view later, to content further right. So
//   command-scroll towards the user zooms in. Scroll containers move their content up for
//   +y and left (showing what lies right) for +x, as the desktop does.
// - A line of a line-based scroll counts kScrollLinePoints points in views.
// - A drag starts once the pointer is more than kDragThreshold points from where it was
//   pressed.
inline constexpr float kGtkScrollSignX = -1.0f;
inline constexpr float kGtkScrollSignY = 1.0f;
inline constexpr float kScrollLinePoints = 20.0f;
inline constexpr float kDragThreshold = 2.0f;

// ---- end of the pointer section ----

// ---- Text input: preedit ----
//
// Fields store no marked range. The window keeps the input method's uncommitted text and
// draws it itself, underlined, at the field's `bounds_for_range` of the selection; the
// field's text changes only when the input method commits.
inline constexpr bool kPreeditStoredInField = false;

// ---- end of the text input section ----

// ---- Fonts: the two families the interface names and the faces that stand in for them ----
//
// Views name two families, "Helvetica Neue" for text and "Ioskeley Mono" for figures, neither
// of which a Linux system has. Left to fontconfig both would fall back to the proportional
// default, the mono one included, and columns of figures would wobble. The renderer adds, for
// its own process only, an alias from each to a DejaVu face (fonts-dejavu-core, a dependency):
// nothing outside the process changes.
struct FontAlias {
    std::string_view family;
    std::string_view face;
};
inline constexpr std::string_view kMonoFontFamily = "Ioskeley Mono";
inline constexpr std::array<FontAlias, 2> kFontAliases{{
    {"Helvetica Neue", "DejaVu Sans"},
    {"Ioskeley Mono", "DejaVu Sans Mono"},
}};

// ---- end of the fonts section ----

}  // namespace velmora::gui::conventions
