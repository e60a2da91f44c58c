// The GTK input translations on plain values: key values and modifier masks, buttons and
// press counts, scroll units and signs, zoom deltas, portal values, accelerators, cursors.
#include "gui/gtk/translate.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace velmora::gui::gtk {
namespace {

// In the rows below Control alone reads as the notation's "cmd", and Control with Alt together as
// its "ctrl".
constexpr unsigned kCtrl = GDK_CONTROL_MASK;
constexpr unsigned kAlt = GDK_ALT_MASK;
constexpr unsigned kShift = GDK_SHIFT_MASK;

TEST(TranslateKeys, KeyValuesReadAsTheNotationsUnshiftedNames) {
    struct Case {
        unsigned keyval;
        // The value the same key gives without Shift, or 0 when it is not known. It lets Shift+1
        // arrive as exclam and still be named "shift-1", while the text stays "!".
        unsigned base;
        unsigned state;
        std::string keystroke;  // "" when no keystroke comes of it
        std::string text;
    };
    const std::vector<Case> cases{
        {GDK_KEY_Return, 0, 0, "enter", ""},
        {GDK_KEY_KP_Enter, 0, 0, "enter", ""},
        {GDK_KEY_ISO_Left_Tab, 0, 0, "shift-tab", ""},  // Shift+Tab, with or without the bit
        {GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, kShift, "shift-tab", ""},
        {GDK_KEY_Tab, 0, 0, "tab", ""},
        {GDK_KEY_A, GDK_KEY_a, kShift, "shift-a", "A"},
        {GDK_KEY_a, GDK_KEY_a, 0, "a", "a"},
        {GDK_KEY_1, GDK_KEY_1, kCtrl, "cmd-1", "1"},
        {GDK_KEY_1, GDK_KEY_1, kCtrl | kAlt, "ctrl-1", "1"},
        {GDK_KEY_exclam, GDK_KEY_1, kShift, "shift-1", "!"},
        {GDK_KEY_exclam, 0, kShift, "shift-1", "!"},  // no level-0 value: the common layout
        {GDK_KEY_braceright, 0, kShift | kCtrl, "cmd-shift-]", "}"},
        {GDK_KEY_minus, GDK_KEY_minus, kCtrl, "cmd--", "-"},
        {GDK_KEY_F10, 0, 0, "f10", ""},
        {GDK_KEY_I, GDK_KEY_i, kCtrl | kShift, "cmd-shift-i", "I"},
        {GDK_KEY_space, 0, 0, "space", " "},
        {GDK_KEY_eacute, GDK_KEY_eacute, 0, "", ""},  // no name in the notation
        {GDK_KEY_dead_acute, 0, 0, "", ""},
        {GDK_KEY_Shift_L, 0, kShift, "", ""},
        {GDK_KEY_a, GDK_KEY_a, GDK_SUPER_MASK, "", ""},  // Super sets nothing the keymap reads
        {GDK_KEY_1, GDK_KEY_1, GDK_SUPER_MASK | kCtrl, "", ""},
    };
    for (const Case& c : cases) {
        // All rows share the same checks, so the trace tells which one failed. The key value is
        // there for the rows whose keystroke is empty.
        SCOPED_TRACE(c.keystroke + " from " + std::to_string(c.keyval));
        const auto input = translate_key(c.keyval, c.base, c.state);
        if (c.keystroke.empty()) {
            EXPECT_FALSE(input.has_value());
            continue;
        }
        ASSERT_TRUE(input.has_value());
        // Compared as parsed keystrokes, not as strings, so each non-empty name in the table must
        // itself parse.
        EXPECT_EQ(input->keystroke, *parse_keystroke(c.keystroke));
        EXPECT_EQ(input->text, c.text);
    }
}

TEST(TranslateKeys, PointerModifiersIgnoreSuperAndKeysRepeatWhileHeld) {
    // Pointer input drops Super and keeps the rest, so a click with Super held still counts.
    EXPECT_EQ(pointer_modifiers(kCtrl | GDK_SUPER_MASK), (Modifiers{.platform = true}));
    EXPECT_EQ(pointer_modifiers(kAlt | kShift), (Modifiers{.alt = true, .shift = true}));
    // For keys an unsupported modifier gives no value at all, so the press yields no keystroke
    // rather than passing for the plain key.
    EXPECT_FALSE(key_modifiers(GDK_HYPER_MASK).has_value());

    KeyRepeats keys;
    // press tells whether the key was already down, tracked per key code: 38 repeats from its
    // second press on, while 39 starts fresh. A release forgets one key and clear forgets all,
    // which is why 39, never released, counts as new at the end.
    EXPECT_FALSE(keys.press(38));
    EXPECT_TRUE(keys.press(38));
    EXPECT_TRUE(keys.press(38));
    EXPECT_FALSE(keys.press(39));
    keys.release(38);
    EXPECT_FALSE(keys.press(38));
    keys.clear();
    EXPECT_FALSE(keys.press(39));
}

TEST(TranslatePointer, ButtonsPressCountsScrollAndZoom) {
    EXPECT_EQ(mouse_button(1), MouseButton::Left);
    EXPECT_EQ(mouse_button(3), MouseButton::Right);
    EXPECT_FALSE(mouse_button(2));
    // A press count of 0 still reads as a single click.
    EXPECT_EQ(click_count(0), 1);
    EXPECT_EQ(click_count(2), 2);

    // A wheel notch toward the user is +1 line; a horizontal move GTK reports as +60
    // points is -60 points.
    const ScrollDelta wheel = scroll_delta(ScrollUnit::Wheel, 0, 1);
    EXPECT_EQ(wheel.unit, ScrollDelta::Unit::Lines);
    EXPECT_EQ(wheel.delta, (Point{0, 1}));
    const ScrollDelta surface = scroll_delta(ScrollUnit::Surface, 60, -12.5);
    // Only the horizontal sign flips: 60 becomes -60, while -12.5 stays. Both are exact as floats,
    // so plain equality works.
    EXPECT_EQ(surface.unit, ScrollDelta::Unit::Points);
    EXPECT_EQ(surface.delta, (Point{-60, -12.5f}));

    // The delta is the relative change from the previous scale: 1.5 / 1.0 - 1 = 0.5, and 1.2 / 1.5
    // - 1 = -0.2. A previous scale of 0 has no such ratio, hence the zero below.
    EXPECT_FLOAT_EQ(zoom_delta(1.5, 1.0), 0.5f);
    EXPECT_FLOAT_EQ(zoom_delta(1.2, 1.5), -0.2f);
    EXPECT_EQ(zoom_delta(2.0, 0.0), 0.0f);  // no previous scale: no change
}

TEST(TranslateDesktop, PortalColourSchemeAcceleratorsAndCursors) {
    // Only 1 means dark; every other value tried, the unknown 7 included, falls back to light.
    EXPECT_EQ(appearance_from_color_scheme(1), Appearance::Dark);
    EXPECT_EQ(appearance_from_color_scheme(0), Appearance::Light);
    EXPECT_EQ(appearance_from_color_scheme(2), Appearance::Light);
    EXPECT_EQ(appearance_from_color_scheme(7), Appearance::Light);

    // The reverse of the key table's modifiers: "cmd" is written as Control and "ctrl" as Control
    // with Alt. The shortcut a menu shows is then the press that translates back to the same
    // keystroke, as "ctrl-1" does.
    EXPECT_EQ(accelerator("cmd-z"), "<Control>z");
    EXPECT_EQ(accelerator("cmd-shift-z"), "<Control><Shift>z");
    EXPECT_EQ(accelerator("ctrl-1"), "<Control><Alt>1");
    EXPECT_EQ(accelerator("f10"), "F10");
    // Named keys take GTK's key names, so "enter" becomes Return and "-" becomes minus.
    EXPECT_EQ(accelerator("cmd-enter"), "<Control>Return");
    EXPECT_EQ(accelerator("cmd--"), "<Control>minus");
    // A keystroke that does not parse gives an empty accelerator, not an error.
    EXPECT_EQ(accelerator("nonsense-key"), "");

    // The names are the CSS cursor names, which GTK looks cursors up by.
    EXPECT_EQ(cursor_name(Cursor::ResizeLeftRight), "ew-resize");
    EXPECT_EQ(cursor_name(Cursor::IBeam), "text");
    EXPECT_EQ(cursor_name(Cursor::Grab), "grab");
}

}  // namespace
}  // namespace velmora::gui::gtk
