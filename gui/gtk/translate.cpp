/*
 * Converts GDK key values, modifier masks, button numbers and scroll, zoom and colour scheme
 * values into the framework's types, and framework keystrokes and cursors back into names GTK
 * understands. A key press goes through translate_key, which takes the modifiers from
 * key_modifiers and the name from key_name, then adds the typed text. The key table is shared:
 * key_name searches it by key value, accelerator by name. No function here keeps state between
 * calls, so they can be called in any order.
 */
#include "gui/gtk/translate.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <gdk/gdk.h>

#include "gui/core/conventions.hpp"

namespace velmora::gui::gtk {

namespace {

struct Named {
    unsigned keyval;
    std::string_view name;
};

// Order matters where a name repeats: accelerator takes the first match, so "enter" becomes Return
// and not KP_Enter. The size must equal the number of rows, as a spare zeroed row would give key
// value 0 an empty name.
constexpr std::array<Named, 27> kNamedKeys{{
    {GDK_KEY_Return, "enter"},
    {GDK_KEY_KP_Enter, "enter"},
    {GDK_KEY_ISO_Enter, "enter"},
    {GDK_KEY_Tab, "tab"},
    {GDK_KEY_ISO_Left_Tab, "tab"},
    {GDK_KEY_KP_Tab, "tab"},
    {GDK_KEY_Escape, "escape"},
    {GDK_KEY_space, "space"},
    {GDK_KEY_KP_Space, "space"},
    {GDK_KEY_BackSpace, "backspace"},
    {GDK_KEY_Delete, "delete"},
    {GDK_KEY_KP_Delete, "delete"},
    {GDK_KEY_Home, "home"},
    {GDK_KEY_KP_Home, "home"},
    {GDK_KEY_End, "end"},
    {GDK_KEY_KP_End, "end"},
    {GDK_KEY_Up, "up"},
    {GDK_KEY_KP_Up, "up"},
    {GDK_KEY_Down, "down"},
    {GDK_KEY_KP_Down, "down"},
    {GDK_KEY_Left, "left"},
    {GDK_KEY_KP_Left, "left"},
    {GDK_KEY_Right, "right"},
    {GDK_KEY_KP_Right, "right"},
    {GDK_KEY_KP_Subtract, "-"},
    {GDK_KEY_KP_Divide, "/"},
    {GDK_KEY_KP_Decimal, "."},
}};

// Shifted punctuation and its key's unshifted character on the common (US) layout, for key
// values that arrive without their level-0 value.
constexpr std::array<std::pair<unsigned, char>, 21> kShifted{{
    {GDK_KEY_exclam, '1'},     {GDK_KEY_at, '2'},          {GDK_KEY_numbersign, '3'}, {GDK_KEY_dollar, '4'},
    {GDK_KEY_percent, '5'},    {GDK_KEY_asciicircum, '6'}, {GDK_KEY_ampersand, '7'},  {GDK_KEY_asterisk, '8'},
    {GDK_KEY_parenleft, '9'},  {GDK_KEY_parenright, '0'},  {GDK_KEY_underscore, '-'}, {GDK_KEY_plus, '='},
    {GDK_KEY_braceleft, '['},  {GDK_KEY_braceright, ']'},  {GDK_KEY_bar, '\\'},       {GDK_KEY_colon, ';'},
    {GDK_KEY_quotedbl, '\''},  {GDK_KEY_less, ','},        {GDK_KEY_greater, '.'},    {GDK_KEY_question, '/'},
    {GDK_KEY_asciitilde, '`'},
}};

// Lock bits such as Caps Lock are ignored, and Super, Hyper and Meta count as one modifier.
conventions::HardwareModifiers hardware(unsigned state) {
    return {.ctrl = (state & GDK_CONTROL_MASK) != 0,
            .alt = (state & GDK_ALT_MASK) != 0,
            .shift = (state & GDK_SHIFT_MASK) != 0,
            .super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0,
            .fn = false};
}

}  // namespace

std::optional<std::string> key_name(unsigned keyval) {
    for (const Named& n : kNamedKeys)
        if (n.keyval == keyval) return std::string(n.name);
    // F5 lies 4 above F1, so it gives "f5"; F13 and up match nothing below and end as no name.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return "f" + std::to_string(keyval - GDK_KEY_F1 + 1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return std::string(1, static_cast<char>('0' + (keyval - GDK_KEY_KP_0)));
    // The case is dropped here, so Shift+A is told from A by the modifiers alone.
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return std::string(1, static_cast<char>('a' + (keyval - GDK_KEY_A)));
    // Must come before the printable test, which would otherwise look up "!" itself instead of
    // "1".
    for (const auto& [shifted, base] : kShifted)
        if (shifted == keyval) return std::string(1, base);
    // Latin-1 printable key values are their characters.
    if (keyval > 0x20 && keyval < 0x7F) {
        const std::string name(1, static_cast<char>(keyval));
        if (is_key_name(name)) return name;
    }
    return std::nullopt;
}

std::optional<Modifiers> key_modifiers(unsigned state) { return Modifiers::from_hardware(hardware(state)); }

Modifiers pointer_modifiers(unsigned state) {
    auto keys = hardware(state);
    // Cleared before the conversion because the dereference below needs a value, and a held Super
    // would leave none.
    keys.super = false;
    return *Modifiers::from_hardware(keys);
}

std::optional<KeyInput> translate_key(unsigned keyval, unsigned base_keyval, unsigned state) {
    auto modifiers = key_modifiers(state);
    if (!modifiers) return std::nullopt;
    // The name comes from the unshifted value but the text from the shifted one: Shift+1 on a US
    // layout is key "1" with text "!".
    auto name = key_name(base_keyval != 0 ? base_keyval : keyval);
    if (!name) return std::nullopt;
    // Shift+Tab arrives as ISO_Left_Tab, with or without the Shift bit.
    if (keyval == GDK_KEY_ISO_Left_Tab || base_keyval == GDK_KEY_ISO_Left_Tab) modifiers->shift = true;
    KeyInput input{Keystroke{*modifiers, std::move(*name)}, {}};
    const std::uint32_t c = gdk_keyval_to_unicode(keyval);
    // Key values without a character give 0 and fail here, as do the control codes below 0x20,
    // DELETE (0x7F) and 0x80 to 0x9F, so their text stays empty.
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
        char buffer[8] = {};
        // Writes at most 6 bytes and no terminator, hence the explicit length.
        const int n = g_unichar_to_utf8(c, buffer);
        input.text.assign(buffer, static_cast<std::size_t>(n));
    }
    return input;
}

std::optional<MouseButton> mouse_button(unsigned button) {
    if (button == GDK_BUTTON_PRIMARY) return MouseButton::Left;
    if (button == GDK_BUTTON_SECONDARY) return MouseButton::Right;
    return std::nullopt;
}

int click_count(int n_press) { return n_press < 1 ? 1 : n_press; }

ScrollDelta scroll_delta(ScrollUnit unit, double dx, double dy) {
    ScrollDelta d;
    // The unit is just a label: both kinds use the same sign factors, with no conversion between
    // lines and points.
    d.unit = unit == ScrollUnit::Wheel ? ScrollDelta::Unit::Lines : ScrollDelta::Unit::Points;
    d.delta = {static_cast<float>(dx) * conventions::kGtkScrollSignX,
               static_cast<float>(dy) * conventions::kGtkScrollSignY};
    return d;
}

float zoom_delta(double scale, double previous) {
    // Written as a negation so that NaN is refused along with zero and negatives; 0 means no zoom.
    // A scale going from 1.2 to 1.5 gives 0.25.
    if (!(previous > 0) || !std::isfinite(scale) || !std::isfinite(previous)) return 0;
    return static_cast<float>(scale / previous - 1.0);
}

Appearance appearance_from_color_scheme(std::uint32_t value) {
    return value == 1 ? Appearance::Dark : Appearance::Light;
}

std::string accelerator(std::string_view keystroke) {
    const auto parsed = parse_keystroke(keystroke);
    if (!parsed) return {};
    const Modifiers& m = parsed->modifiers;
    std::string out;
    if (m.platform || m.control) out += "<Control>";
    if (m.alt) out += "<Alt>";
    if (m.shift) out += "<Shift>";
    const std::string& key = parsed->key;
    for (const Named& n : kNamedKeys) {
        // Single characters are the keypad's stand-ins; the main keys' names come below.
        if (n.name != key || key.size() == 1) continue;
        out += gdk_keyval_name(n.keyval);
        return out;
    }
    // The length test keeps the plain letter "f" out; "f5" becomes "F5".
    if (key.size() > 1 && key[0] == 'f') {  // f1 .. f12
        out += "F" + key.substr(1);
        return out;
    }
    // Punctuation needs GDK's name for it: "-" becomes "minus". The unsigned cast stops a byte
    // above 0x7F from being sign-extended.
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
    out += name != nullptr ? name : key.c_str();
    return out;
}

std::string_view cursor_name(Cursor cursor) {
    switch (cursor) {
        case Cursor::Default: return "default";
        case Cursor::PointingHand: return "pointer";
        case Cursor::IBeam: return "text";
        case Cursor::ResizeLeftRight: return "ew-resize";
        case Cursor::ResizeUpDown: return "ns-resize";
        case Cursor::ResizeColumn: return "col-resize";
        case Cursor::Crosshair: return "crosshair";
        case Cursor::Grab: return "grab";
    }
    // Reached just for a value outside the listed cursors.
    return "default";
}

}  // namespace velmora::gui::gtk
