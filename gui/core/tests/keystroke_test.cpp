/*
 * Checks the keystroke notation and how it maps to the keys of the keyboard. parse_keystroke turns
 * text into a Keystroke or an error message, and text() writes a Keystroke back in one canonical
 * spelling. The convention tests reach the same value from the other side: pressed builds a
 * Keystroke from hardware modifiers, which must equal the parsed notation. The last test relies on
 * the canonical spelling to find entries of a keymap block that would land on one chord.
 */
#include "gui/core/keystroke.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/conventions.hpp"

namespace velmora::gui {
namespace {

// Arguments follow the order platform, alt, shift, function. There is none for control, because no
// notation tested here sets it: mods(true, true) is the value of both "cmd-alt" and "ctrl".
Modifiers mods(bool platform, bool alt = false, bool shift = false, bool function = false) {
    Modifiers m;
    m.platform = platform;
    m.alt = alt;
    m.shift = shift;
    m.function = function;
    return m;
}

TEST(Keystrokes, TheNotationReadsModifiersAndKeys) {
    struct Case {
        const char* text;
        Modifiers modifiers;
        const char* key;
    };
    // The hyphen is both separator and key. In "cmd--" the first one ends the modifier and the
    // second is the key; a lone "-" is a key without modifiers. The last row shows that "ctrl" is
    // read as platform plus alt.
    const std::vector<Case> cases = {
        {"cmd-z", mods(true), "z"},
        {"cmd-shift-z", mods(true, false, true), "z"},
        {"cmd-alt-left", mods(true, true), "left"},
        {"shift-tab", mods(false, false, true), "tab"},
        {"cmd--", mods(true), "-"},
        {"cmd-alt--", mods(true, true), "-"},
        {"cmd-=", mods(true), "="},
        {"cmd-/", mods(true), "/"},
        {"cmd-shift-]", mods(true, false, true), "]"},
        {"-", mods(false), "-"},
        {"f1", mods(false), "f1"},
        {"f10", mods(false), "f10"},
        {"f12", mods(false), "f12"},
        {"fn-f2", mods(false, false, false, true), "f2"},
        {"space", mods(false), "space"},
        {"shift-space", mods(false, false, true), "space"},
        {"alt-a", mods(false, true), "a"},
        {"cmd-0", mods(true), "0"},
        {"enter", mods(false), "enter"},
        {"escape", mods(false), "escape"},
        {"backspace", mods(false), "backspace"},
        {"delete", mods(false), "delete"},
        {"cmd-home", mods(true), "home"},
        {"end", mods(false), "end"},
        {"up", mods(false), "up"},
        {"down", mods(false), "down"},
        {"right", mods(false), "right"},
        {"ctrl-1", mods(true, true), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_keystroke(c.text);
        // A failed parse ends the whole test here, because the lines below dereference the result.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->key, c.key);
        EXPECT_FALSE(parsed->modifiers.control);
    }
}

TEST(Keystrokes, RejectedTextsSayWhatIsWrong) {
    // "f0" and "f13" lie just outside the accepted range f1 to f12. A single upper-case letter has
    // its own message, while a longer name in the wrong case, such as "Escape", is simply unknown.
    // A blank character is no key either; the notation spells it "space".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cmd-", "no key after \"cmd-\""},
        {"cmd-shift-", "no key after \"cmd-shift-\""},
        {"f99", "unknown key \"f99\""},
        {"f0", "unknown key \"f0\""},
        {"f13", "unknown key \"f13\""},
        {"hyper-x", "unknown modifier \"hyper\" in \"hyper-x\""},
        {"cmd-super-x", "unknown modifier \"super\" in \"cmd-super-x\""},
        {"cmd-cmd-x", "modifier \"cmd\" given twice in \"cmd-cmd-x\""},
        {"cmd-X", "key names are lower case: \"X\""},
        {"", "empty keystroke"},
        {"cmd-pageup", "unknown key \"pageup\""},
        {"Escape", "unknown key \"Escape\""},
        {"cmd- ", "unknown key \" \""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_keystroke(text);
        // On an unexpected success the message shows what the text was taken for.
        ASSERT_FALSE(parsed.has_value()) << parsed->text();
        EXPECT_EQ(parsed.error().display(), message);
    }
}

TEST(Keystrokes, TextWritesTheNotationBack) {
    // These texts are already canonical, with the modifiers in the order cmd, alt, shift, so they
    // must come back unchanged.
    for (std::string_view text : {"cmd-shift-z", "cmd--", "f10", "cmd-alt-left", "shift-space"}) {
        EXPECT_EQ(parse_keystroke(text)->text(), text);
    }
    // What was typed is not remembered: "ctrl" comes back as the two modifiers it stands for, and
    // "shift-cmd" is put in canonical order.
    EXPECT_EQ(parse_keystroke("ctrl-1")->text(), "cmd-alt-1");
    EXPECT_EQ(parse_keystroke("shift-cmd-z")->text(), "cmd-shift-z");
}

// ---- conventions.hpp, keys section ----

Keystroke pressed(conventions::HardwareModifiers keys, std::string key) {
    // value() throws when from_hardware gives no modifiers, which it does for super, so callers
    // must leave that key out.
    return Keystroke{Modifiers::from_hardware(keys).value(), std::move(key)};
}

TEST(KeyConventions, CmdIsCtrlAndCtrlIsCtrlAlt) {
    const conventions::HardwareModifiers ctrl{.ctrl = true};
    const conventions::HardwareModifiers ctrl_alt{.ctrl = true, .alt = true};
    EXPECT_EQ(parse_keystroke("cmd-1").value(), pressed(ctrl, "1"));
    EXPECT_EQ(parse_keystroke("ctrl-1").value(), pressed(ctrl_alt, "1"));
    EXPECT_EQ(parse_keystroke("ctrl-1").value(), parse_keystroke("cmd-alt-1").value());
    // The two differ by alt alone: "cmd-1" is Ctrl+1 and "ctrl-1" is Ctrl+Alt+1.
    EXPECT_NE(parse_keystroke("ctrl-1").value(), parse_keystroke("cmd-1").value());
    EXPECT_EQ(parse_keystroke("cmd-z").value(), pressed(ctrl, "z"));  // Ctrl+Z undoes

    // Hardware Ctrl is the platform modifier; control stays unset.
    const Modifiers m = Modifiers::from_hardware(ctrl).value();
    EXPECT_TRUE(m.platform);
    EXPECT_FALSE(m.control);
}

TEST(KeyConventions, SuperIsNoModifierOfTheNotation) {
    EXPECT_EQ(Modifiers::from_hardware({.super = true}), std::nullopt);
    // Super voids the whole combination; it is not dropped to leave a plain Ctrl.
    EXPECT_EQ(Modifiers::from_hardware({.ctrl = true, .super = true}), std::nullopt);
    EXPECT_FALSE(parse_keystroke("super-1").has_value());
}

TEST(KeyConventions, CommandAloneIsCtrlWithoutAltOrShift) {
    struct Case {
        conventions::HardwareModifiers keys;
        bool alone;
    };
    // Fn does not count against "alone", whereas shift and alt do. No row may hold super, as the
    // loop dereferences the result of from_hardware.
    const std::vector<Case> cases = {
        {{.ctrl = true}, true},
        {{.ctrl = true, .fn = true}, true},
        {{.ctrl = true, .shift = true}, false},
        {{.ctrl = true, .alt = true}, false},
        {{.alt = true}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Modifiers::from_hardware(c.keys)->command_alone(), c.alone);
    }
    EXPECT_FALSE(parse_keystroke("ctrl-a")->modifiers.command_alone());  // that is Ctrl+Alt
}

TEST(KeyConventions, DesktopTakenChordsStayValidKeystrokes) {
    for (std::string_view chord : conventions::kDesktopTakenChords) {
        auto parsed = parse_keystroke(chord);
        ASSERT_TRUE(parsed.has_value()) << chord;
        EXPECT_TRUE(parsed->modifiers.platform && parsed->modifiers.alt) << chord;  // all Ctrl+Alt
    }
}

TEST(KeyConventions, FixedHintsNameCtrlChords) {
    const std::map<std::string_view, Keystroke> expected = {
        {"⌘T", pressed({.ctrl = true}, "t")},
        {"⌘I", pressed({.ctrl = true}, "i")},
        {"⌘⇧I", pressed({.ctrl = true, .shift = true}, "i")},
    };
    // Equal sizes catch a hint that was added or removed; at() below throws for a hint whose text
    // is not in the map. Both are needed to keep the two lists in step.
    ASSERT_EQ(conventions::kFixedHints.size(), expected.size());
    for (const auto& hint : conventions::kFixedHints) {
        EXPECT_EQ(parse_keystroke(hint.keystroke).value(), expected.at(hint.text)) << hint.text;
    }
}

// The keystrokes of the workstation's default keymap, block by block (a block shares one
// context). Under the conventions no two different texts of one block are one chord.
TEST(KeyConventions, NoTwoDefaultEntriesOfOneBlockShareAChord) {
    const std::vector<std::vector<std::string_view>> blocks = {
        {"cmd-alt-l",   "cmd-alt-left", "cmd-alt-right", "cmd-t",       "cmd-z",       "cmd-shift-z",
         "cmd-l",       "cmd-b",        "cmd-shift-b",   "cmd-alt-b",   "cmd-i",       "cmd-shift-i",
         "cmd-s",       "cmd-o",        "cmd-n",         "cmd-shift-h", "cmd-alt-p",   "cmd-1",
         "cmd-2",       "cmd-3",        "cmd-4",         "cmd-5",       "cmd-6",       "cmd-alt-e",
         "cmd-shift-m", "cmd-alt-m",    "cmd-d",         "cmd-e",       "ctrl-1",      "ctrl-4",
         "cmd-shift-n", "cmd-shift-a",  "cmd-shift-q",   "cmd-shift-t", "cmd-=",       "cmd--",
         "cmd-0",       "cmd-alt-=",    "cmd-alt--",     "cmd-alt-0",   "cmd-shift-g", "cmd-shift-]",
         "cmd-shift-r", "cmd-shift-c",  "cmd-shift-e",   "cmd-home",    "tab",         "shift-tab",
         "up",          "down",         "f10",           "f1",          "cmd-/",       "cmd-shift-k",
         "cmd-shift-a", "escape",       "cmd-q"},
        {"space", "shift-space", "home", "left", "right", "enter", "alt-a", "cmd-c", "cmd-x", "cmd-v"},
        {"r", "s", "m", "b", "t", "cmd-alt-e", "a", "cmd-a", "backspace", "delete", "cmd-alt-v",
         "cmd-shift-d"},
        {"r", "s", "m", "cmd-shift-d"},
        {"backspace", "delete", "cmd-a", "cmd-shift-d", "cmd-shift-l", "k"},
        {"z", "x", "shift-z", "shift-x", "shift-space"},
        {"escape"},
        {"s", "m", "a", "cmd-shift-d", "f2"},
    };
    std::size_t entries = 0;
    std::set<std::string_view> repeated;
    for (const auto& block : blocks) {
        // A new map for each block, because a chord may recur under another context: "cmd-alt-e"
        // is in the first and the third block.
        std::map<std::string, std::string_view> chords;  // chord -> first text
        for (std::string_view text : block) {
            ++entries;
            auto parsed = parse_keystroke(text);
            ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().display();
            // The key is the canonical spelling, so "ctrl-1" is stored as "cmd-alt-1" and would
            // collide with an entry written that way. emplace leaves an existing entry alone, so
            // it->second is still the first text seen for the chord.
            auto [it, fresh] = chords.emplace(parsed->text(), text);
            if (!fresh) {
                // The same text twice passes and is noted in repeated; two spellings of one chord
                // fail.
                EXPECT_EQ(it->second, text) << "two texts, one chord";
                repeated.insert(text);
            }
        }
    }
    // The blocks hold 57 + 10 + 12 + 4 + 6 + 5 + 1 + 5 entries. Adding or removing one means
    // changing this number too.
    EXPECT_EQ(entries, 100u);
    EXPECT_EQ(repeated, (std::set<std::string_view>{"cmd-shift-a"}));  // repeated on purpose
}

}  // namespace
}  // namespace velmora::gui
