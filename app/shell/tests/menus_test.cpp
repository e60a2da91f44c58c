/*
 * Builds the menu bar, either installed through a test rig or directly from an empty keymap, and
 * compares its items with the action table, the values they carry, their edit roles and the
 * keystrokes they show. Small helpers walk the nested items by title or gather action names. The
 * tests on structure need no bindings, while the keystroke test loads the keymap before installing
 * the menus and repeats both steps after a user file changes the binding.
 */
#include "app/shell/menus.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/keystroke.hpp"

namespace velmora {
namespace {

using gui::Menu;
using gui::MenuItem;
using shell_testing::HomeRig;

// Searches depth first and returns the first match, or null. A submenu is never returned itself,
// only searched, because it can share its title with an item: "Snapping" names both a submenu and
// its first row. The pointer refers into the given vector and lasts only as long as that does.
const MenuItem* find_item(const std::vector<MenuItem>& items, std::string_view title) {
    for (const MenuItem& item : items) {
        if (item.name == title && item.kind != MenuItem::Kind::Submenu) return &item;
        if (const MenuItem* inner = find_item(item.items, title)) return inner;
    }
    return nullptr;
}

const MenuItem* find_item(const std::vector<Menu>& bar, std::string_view title) {
    for (const Menu& menu : bar)
        if (const MenuItem* item = find_item(menu.items, title)) return item;
    return nullptr;
}

// Looks only at the direct items of the named menu, not at deeper levels.
const MenuItem& submenu(const std::vector<Menu>& bar, std::string_view menu_title, std::string_view title) {
    for (const Menu& menu : bar) {
        if (menu.name != menu_title) continue;
        for (const MenuItem& item : menu.items)
            if (item.kind == MenuItem::Kind::Submenu && item.name == title) return item;
    }
    // Records the failure without stopping the test, since a function that returns a reference
    // cannot use a fatal assertion. The caller then gets an item with no rows and stops at its own
    // size check.
    ADD_FAILURE() << "no submenu " << title;
    // Static so that the returned reference stays valid after the function ends.
    static const MenuItem none;
    return none;
}

// A multiset keeps repeats, so an action listed twice by mistake differs from one listed once. The
// action is dereferenced only for the Action kind; separators and system items need not hold one.
void collect_actions(const std::vector<MenuItem>& items, std::multiset<std::string>& names) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::Action) names.emplace((*item.action)->name());
        collect_actions(item.items, names);
    }
}

// Parses and prints the text again, so the expected value has the same normal form as an item's
// keystroke. The parse result is dereferenced unchecked, so the text given must be a valid
// keystroke.
std::string keystroke(std::string_view text) { return gui::parse_keystroke(text)->text(); }

TEST(Menus, InstallingAgainReplacesTheBarOfEightMenus) {
    HomeRig rig;
    menus::install(rig.windows());
    menus::install(rig.windows());
    // Read after the second install: a bar that was added to instead of replaced would list
    // sixteen titles.
    const auto& bar = rig.window().platform().menus();
    std::vector<std::string> titles;
    for (const Menu& menu : bar) titles.push_back(menu.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"Velmora", "File", "Edit", "View", "Transport", "Track",
                                                "Tools", "Help"}));
    // The application menu: the desktop's Services menu, a separator, quitting.
    ASSERT_EQ(bar[0].items.size(), 3u);
    EXPECT_EQ(bar[0].items[0].kind, MenuItem::Kind::System);
    EXPECT_EQ(bar[0].items[0].system, gui::SystemMenu::Services);
    EXPECT_EQ(bar[0].items[1].kind, MenuItem::Kind::Separator);
    EXPECT_EQ((*bar[0].items[2].action)->name(), "velmora::Quit");
}

// Every command the action table marks as a menu command has exactly one item, and the
// menus hold nothing else but adding a marker and the snap and counter rows that carry a
// value.
TEST(Menus, ItemsAreTheMenuCommandsOfTheActionTable) {
    // An empty keymap is enough here, as names and rows do not depend on bindings.
    const gui::Keymap none;
    std::multiset<std::string> in_menus;
    for (const Menu& menu : menus::menu_bar(none)) collect_actions(menu.items, in_menus);

    std::multiset<std::string> expected;
    for (const auto& row : actions::unit_action_table())
        if (row.menu_bar) expected.emplace(row.name);
    // The value rows share an action name, so they are counted by hand: 11 grids, 3 magnets, 2
    // modes and 4 time formats, plus this marker item, make 21 entries beyond the table. A new
    // value in one of these groups needs its count raised here.
    expected.emplace("velmora::AddMarkerAtPlayhead");
    for (int i = 0; i < 11; ++i) expected.emplace("velmora::SetSnapGrid");
    for (int i = 0; i < 3; ++i) expected.emplace("velmora::ToggleSnapMagnet");
    for (int i = 0; i < 2; ++i) expected.emplace("velmora::SetSnapMode");
    for (int i = 0; i < 4; ++i) expected.emplace("velmora::SetTimeFormat");
    EXPECT_EQ(in_menus, expected);
}

TEST(Menus, ValueRowsCarryTheirPositionInTheirGroup) {
    const gui::Keymap none;
    const auto bar = menus::menu_bar(none);

    const MenuItem& snapping = submenu(bar, "Edit", "Snapping");
    // The 21 rows are toggle and cycle at 0 and 1, grids at 3 to 13, magnets at 15 to 17 and modes
    // at 19 and 20, with separators at 2, 14 and 18. The offsets below follow from this, so a row
    // inserted anywhere shifts all that come after it.
    ASSERT_EQ(snapping.items.size(), 21u);
    EXPECT_EQ((*snapping.items[0].action)->name(), "velmora::ToggleSnap");
    EXPECT_EQ(snapping.items[0].name, "Snapping");
    EXPECT_EQ((*snapping.items[1].action)->name(), "velmora::CycleSnapGrid");
    for (std::size_t row : {2u, 14u, 18u})
        EXPECT_EQ(snapping.items[row].kind, MenuItem::Kind::Separator) << row;
    for (std::uint8_t value = 0; value <= 10; ++value) {
        // The cast gives null when the row holds another action type. Grid value 0 sits at row 3
        // and value 10 at row 13, so rows must keep the numeric order of the enumeration.
        const auto* grid = (*snapping.items[3 + value].action)->as<actions::SetSnapGrid>();
        ASSERT_NE(grid, nullptr) << int(value);
        EXPECT_EQ(static_cast<std::uint8_t>(grid->grid.kind), value);
    }
    EXPECT_EQ(snapping.items[3].name, "no grid — magnets only");
    EXPECT_EQ(snapping.items[13].name, "seconds");
    for (std::uint8_t value = 0; value < 3; ++value) {
        const auto* magnet = (*snapping.items[15 + value].action)->as<actions::ToggleSnapMagnet>();
        ASSERT_NE(magnet, nullptr);
        EXPECT_EQ(static_cast<std::uint8_t>(magnet->magnet), value);
        EXPECT_EQ(snapping.items[15 + value].name, label(magnet->magnet));
    }
    for (std::uint8_t value = 0; value < 2; ++value) {
        const auto* mode = (*snapping.items[19 + value].action)->as<actions::SetSnapMode>();
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(static_cast<std::uint8_t>(mode->mode), value);
    }

    const MenuItem& counter = submenu(bar, "Transport", "Counter");
    // Four formats start at row 2, after the cycling item and one further row, so format value 3
    // is row 5.
    ASSERT_EQ(counter.items.size(), 6u);
    EXPECT_EQ((*counter.items[0].action)->name(), "velmora::CycleTimeFormat");
    const std::vector<std::string> readings = {"bars, beats and ticks", "timecode (picture)",
                                               "minutes and seconds", "samples"};
    for (std::uint8_t value = 0; value < 4; ++value) {
        const MenuItem& row = counter.items[2 + value];
        const auto* format = (*row.action)->as<actions::SetTimeFormat>();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(static_cast<std::uint8_t>(format->clock.kind), value);
        EXPECT_EQ(row.name, readings[value]);
    }
}

TEST(Menus, EditRolesTieTheFiveStandardEditItems) {
    const gui::Keymap none;
    const auto bar = menus::menu_bar(none);
    // "Paste at Pointer" is the counterexample: it begins like a standard item but must carry no
    // role, so a role is not given by a loose match on the title.
    const std::vector<std::pair<std::string, gui::EditRole>> roles = {
        {"Undo", gui::EditRole::Undo},   {"Redo", gui::EditRole::Redo},
        {"Cut", gui::EditRole::Cut},     {"Copy", gui::EditRole::Copy},
        {"Paste", gui::EditRole::Paste}, {"Paste at Pointer", gui::EditRole::None},
    };
    for (const auto& [title, role] : roles) {
        const MenuItem* item = find_item(bar, title);
        ASSERT_NE(item, nullptr) << title;
        EXPECT_EQ(item->role, role) << title;
    }
}

// Items show the keystroke bound to their action; a user's rebinding, installed after the
// defaults, is the one shown once the keymap is reloaded and the menus installed again.
TEST(Menus, ItemsShowTheKeystrokeInForce) {
    HomeRig rig;
    // The bindings have to be in place before the menus are installed, as the items take their
    // keystrokes from them.
    keymap::init(rig.app());
    menus::install(rig.windows());
    const auto* play = find_item(rig.window().platform().menus(), "Play / Stop");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->keystroke, keystroke("space"));
    EXPECT_EQ(find_item(rig.window().platform().menus(), "Undo")->keystroke, keystroke("cmd-z"));
    // An action without a binding shows an empty keystroke.
    EXPECT_EQ(find_item(rig.window().platform().menus(), "Share Session…")->keystroke, "");

    shell_testing::write_text(rig.config() / "keymap.json",
                              R"([{"bindings": {"ctrl-alt-p": "velmora::TogglePlayback"}}])");
    rig.app().keymap().clear();
    keymap::init(rig.app());
    menus::install(rig.windows());
    // Looked up afresh because the second install replaced the bar, and the earlier pointer
    // referred into the old one.
    play = find_item(rig.window().platform().menus(), "Play / Stop");
    ASSERT_NE(play, nullptr);
    // The reload brings "space" back as well, so the action now has two bindings and the item
    // shows the later one.
    EXPECT_EQ(play->keystroke, keystroke("ctrl-alt-p"));
}

}  // namespace
}  // namespace velmora
