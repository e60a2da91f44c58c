/*
 * Checks the action registry against the tables and the keymap that describe the same actions.
 * Some tests walk the names in the shared registry, one expands the four family macros into a list
 * of registration functions, and others compare the unit table with the registry and the default
 * keymap. Expected totals are written as plain numbers, so adding, removing or documenting an
 * action means updating them here. Only the death test fills a registry, and it uses one of its
 * own.
 */
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/register.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/keymap.hpp"
#include "base/json/value.hpp"

namespace velmora::actions {
namespace {

// Compares ASCII ranges, so the result does not depend on the locale. An empty string passes,
// which is why the length is checked separately.
bool letters_only(std::string_view s) {
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

TEST(ActionRegistry, HoldsEveryTypeOnceWithItsDocumentation) {
    const auto& registry = gui::action_registry();
    const auto& names = registry.names();
    ASSERT_EQ(names.size(), 242u);
    std::set<std::string_view> unique;
    std::size_t unit = 0, data = 0, documented_unit = 0, documented_data = 0;
    for (std::string_view name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.starts_with("velmora::"));
        // "velmora::" is nine characters long, so "velmora::LaunchSlot" leaves "LaunchSlot". The
        // check above is fatal because substr throws when a name is shorter than that.
        const std::string_view type = name.substr(9);
        EXPECT_GE(type.size(), 3u);
        EXPECT_LE(type.size(), 29u);
        EXPECT_TRUE(letters_only(type));
        EXPECT_TRUE(type[0] >= 'A' && type[0] <= 'Z');
        EXPECT_TRUE(unique.insert(name).second);
        // A type counts as a unit action when it can be built without an argument. Each name falls
        // into exactly one group, so the two counts add up to the 242 names.
        const bool is_unit = registry.build_action(name).has_value();
        const bool documented = registry.documentation(name).has_value();
        (is_unit ? unit : data) += 1;
        if (documented) (is_unit ? documented_unit : documented_data) += 1;
        EXPECT_FALSE(registry.deprecation_message(name).has_value());
    }
    EXPECT_EQ(unit, kUnitActionCount);
    EXPECT_EQ(data, kDataActionCount);
    // Together with the 76 below, 140 of the 242 types carry documentation.
    EXPECT_EQ(documented_unit, 64u);
    EXPECT_EQ(documented_data, 76u);
}

// Turns a table row into the address of its type's registration function and drops the other
// columns. The trailing comma lets the four tables follow one another in one initialiser, from
// which std::array deduces its length.
#define VELMORA_RECORD_OF(Type, ...) &Type::registration,
constexpr std::array kRecords{VELMORA_UNIT_ACTIONS(VELMORA_RECORD_OF) VELMORA_TRACK_ACTIONS(
    VELMORA_RECORD_OF) VELMORA_EDIT_ACTIONS(VELMORA_RECORD_OF) VELMORA_LAUNCHER_ACTIONS(VELMORA_RECORD_OF)};
#undef VELMORA_RECORD_OF

// Every record names the type, carries its identity, no schema, no alias and no deprecation.
TEST(ActionRegistry, EveryRecordIsPlain) {
    ASSERT_EQ(kRecords.size(), 242u);
    for (auto registration : kRecords) {
        const gui::ActionRegistration r = registration();
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gui::action_registry().name_of(r.type_identity), r.name);
        // The pointer is compared as well as the result, because another schema function that also
        // returned nothing would pass the second check alone.
        EXPECT_EQ(r.argument_schema, &gui::no_argument_schema);
        EXPECT_EQ(r.argument_schema(), std::nullopt);
        EXPECT_TRUE(r.aliases.empty());
        EXPECT_FALSE(r.deprecation_message.has_value());
        EXPECT_EQ(r.documentation, gui::action_registry().documentation(r.name));
    }
}

TEST(ActionRegistryDeathTest, RegisteringTheFamiliesTwiceStopsTheProgramNamingTheFirstType) {
    // A local registry, so that registering everything here cannot collide with what the shared
    // one holds.
    gui::ActionRegistry registry;
    register_all(registry);
    EXPECT_EQ(registry.names().size(), kUnitActionCount + kDataActionCount);
    // The statement runs in a child process, whose error output must match the text. The expected
    // name also pins LaunchSlot as the first type of its family to be registered.
    EXPECT_DEATH(register_launcher_actions(registry),
                 "two action types are registered under one name: velmora::LaunchSlot");
}

TEST(ActionRegistry, UnitTableCountsTheMenuBarAndMatchesTheRegistry) {
    const auto table = unit_action_table();
    ASSERT_EQ(table.size(), 116u);
    std::size_t menu = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        menu += row.menu_bar ? 1 : 0;
        // Works both ways: a row marked as documented must have a text, and an unmarked one must
        // have none.
        EXPECT_EQ(gui::action_registry().documentation(row.name).has_value(), row.documented);
        EXPECT_TRUE(gui::action_registry().build_action(row.name).has_value());
    }
    EXPECT_EQ(menu, 70u);
}

// The table's default keys are exactly what the default keymap binds, block by block.
TEST(ActionRegistry, UnitTableKeysAreTheDefaultKeymapsBindings) {
    // A multiset, so that a binding listed twice on one side and once on the other shows up as a
    // difference.
    std::multiset<std::string> from_table;
    for (const auto& row : unit_action_table()) {
        std::string_view keys = row.default_keys;
        while (!keys.empty()) {
            // Bindings are separated by "; ". For "a; b" the separator is found at 1, "a" is
            // stored and substr(3) leaves "b". The next search finds nothing, so the rest is
            // stored and the loop ends.
            const auto end = keys.find("; ");
            from_table.insert(std::string(row.name) + " " + std::string(keys.substr(0, end)));
            keys = end == std::string_view::npos ? std::string_view() : keys.substr(end + 2);
        }
    }
    std::multiset<std::string> from_keymap;
    auto document = keymap::read_document(keymap::default_keymap());
    ASSERT_TRUE(document.has_value());
    for (const auto& section : *document) {
        for (const auto& [keystroke, action] : section.bindings) {
            // Rebuilds the table's spelling: action, space, keystroke and, for a section with a
            // context, "@" and that context.
            from_keymap.insert(action + " " + keystroke + (section.context ? "@" + *section.context : ""));
        }
    }
    EXPECT_EQ(from_keymap.size(), 100u);
    EXPECT_EQ(from_table, from_keymap);
}

TEST(ActionRegistry, UnitTypesBuildFromAnyArgumentAndDataTypesRefuse) {
    // Three unlike arguments, because a unit type has to ignore what it is given and a data type
    // has to refuse each of them.
    const std::vector<json::Value> arguments = {json::Value::object(std::span<json::Member>()),
                                                json::Value::unsigned_number(3), json::Value()};
    for (std::string_view name : gui::action_registry().names()) {
        SCOPED_TRACE(name);
        // Building without an argument decides which branch applies, so no separate list of unit
        // types is needed.
        auto fresh = gui::build_action(name);
        for (const auto& argument : arguments) {
            auto built = gui::build_action(name, argument);
            if (fresh) {
                ASSERT_TRUE(built.has_value());
                EXPECT_TRUE((*built)->equals(**fresh));
                EXPECT_EQ((*built)->name(), name);
            } else {
                ASSERT_FALSE(built.has_value());
                EXPECT_EQ(built.error().display(), "Error while building action \"" + std::string(name) +
                                                       "\": " + std::string(name) +
                                                       " cannot be built from JSON");
            }
        }
    }
    // A lookup needs the full name in its exact case: the first name lacks the namespace, the
    // second has the wrong capitals.
    for (std::string_view name : {"ToggleSnap", "velmora::togglesnap"}) {
        auto built = gui::build_action(name);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().display(), "Didn't find an action named \"" + std::string(name) + "\"");
    }
}

}  // namespace
}  // namespace velmora::actions
