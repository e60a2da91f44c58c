/*
 * Reads keystroke notation into modifiers and a key name, and writes it back in one fixed order.
 * Modifier words are first merged as hardware keys and then mapped by from_hardware, the same path
 * a real key chord takes, so text and events compare equal.
 */
#include "gui/core/keystroke.hpp"

#include <array>

namespace velmora::gui {
namespace {

constexpr std::array<std::string_view, 12> kNamedKeys{
    "space", "enter", "escape", "tab", "backspace", "delete", "home", "end", "up", "down", "left", "right"};

struct ModifierWord {
    std::string_view word;
    conventions::HardwareModifiers keys;
};

// An entry's position here is also its index in the `seen` array of parse_keystroke.
constexpr std::array<ModifierWord, 5> kModifierWords{{
    {"cmd", conventions::kCmdKeys},
    {"ctrl", conventions::kCtrlKeys},
    {"alt", conventions::kAltKeys},
    {"shift", conventions::kShiftKeys},
    {"fn", conventions::kFnKeys},
}};

const ModifierWord* find_modifier(std::string_view word) {
    for (const auto& m : kModifierWords) {
        if (m.word == word) return &m;
    }
    return nullptr;
}

bool is_function_key(std::string_view key) {
    // Two or three characters: the letter key "f" is left to the one-character case of
    // is_key_name, and n stays at 99 or less.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
    int n = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    // The first digit may not be zero, so "f01" is rejected along with "f0" and "f13".
    return key[1] != '0' && n >= 1 && n <= 12;
}

bool is_lower_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

KeyParseError error(std::string message) { return KeyParseError{std::move(message)}; }

std::string keystroke_quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::optional<Modifiers> Modifiers::from_hardware(conventions::HardwareModifiers keys) {
    // A chord with Super gives no modifiers at all rather than a chord with Super dropped, which
    // would match other bindings.
    if (keys.super) return std::nullopt;
    Modifiers m;
    m.platform = keys.ctrl;
    m.alt = keys.alt;
    m.shift = keys.shift;
    m.function = keys.fn;
    return m;
}

bool is_key_name(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'a' && c <= 'z') return true;
        if (c >= '0' && c <= '9') return true;
        // Space is excluded because it goes by the name "space"; upper-case letters are excluded
        // because shift is a modifier.
        return c > ' ' && c < 0x7f && !(c >= 'A' && c <= 'Z');  // punctuation
    }
    for (std::string_view named : kNamedKeys) {
        if (key == named) return true;
    }
    return is_function_key(key);
}

std::expected<Keystroke, KeyParseError> parse_keystroke(std::string_view text) {
    if (text.empty()) return std::unexpected(error("empty keystroke"));
    conventions::HardwareModifiers keys;
    std::array<bool, kModifierWords.size()> seen{};
    std::size_t pos = 0;
    for (;;) {
        const std::string_view rest = text.substr(pos);
        // Searching from the second character lets "-" be a key: "cmd--" takes "cmd" and leaves
        // "-", in which no further dash is found.
        const std::size_t dash = rest.find('-', 1);
        if (dash == std::string_view::npos) break;
        const ModifierWord* modifier = find_modifier(rest.substr(0, dash));
        // An unknown word ends the loop without an error; the key check below reports it with the
        // rest of the text.
        if (modifier == nullptr) break;
        const auto index = static_cast<std::size_t>(modifier - kModifierWords.data());
        // Repeats are judged by word, not by the keys they stand for, so "ctrl-alt-x" passes
        // although "ctrl" already includes Alt.
        if (seen[index]) {
            return std::unexpected(error("modifier " + keystroke_quoted(modifier->word) + " given twice in " +
                                         keystroke_quoted(text)));
        }
        seen[index] = true;
        keys.ctrl = keys.ctrl || modifier->keys.ctrl;
        keys.alt = keys.alt || modifier->keys.alt;
        keys.shift = keys.shift || modifier->keys.shift;
        keys.fn = keys.fn || modifier->keys.fn;
        pos += dash + 1;
        if (pos == text.size()) return std::unexpected(error("no key after " + keystroke_quoted(text)));
    }
    const std::string_view key = text.substr(pos);
    if (!is_key_name(key)) {
        if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
            return std::unexpected(error("key names are lower case: " + keystroke_quoted(key)));
        }
        const std::size_t dash = key.find('-', 1);
        // "foo-x" is reported as an unknown modifier "foo"; "Foo-x" is not a lower-case word and
        // is reported whole as an unknown key.
        if (dash != std::string_view::npos && is_lower_word(key.substr(0, dash))) {
            return std::unexpected(error("unknown modifier " + keystroke_quoted(key.substr(0, dash)) +
                                         " in " + keystroke_quoted(text)));
        }
        return std::unexpected(error("unknown key " + keystroke_quoted(key)));
    }
    // The loop does not merge `super`, so the result can be dereferenced as long as keys starts
    // with it false.
    return Keystroke{*Modifiers::from_hardware(keys), std::string(key)};
}

std::string Keystroke::text() const {
    std::string out;
    if (modifiers.control) out += "control-";
    if (modifiers.platform) out += "cmd-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.function) out += "fn-";
    out += key;
    return out;
}

}  // namespace velmora::gui
