/*
 * Runs the start-up routine on a StartupRig and checks what a user would notice: window titles,
 * settings on disk, key bindings, menus and questions asked. A test writes its projects and
 * configuration files first, calls start(), then closes windows or dispatches actions and calls
 * settle() so that queued work is done before it looks. Each rig has its own temporary home, so
 * nothing carries over from one test or case to the next.
 */
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/startup/tests/startup_rig.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/action.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/keystroke.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::startup_testing {
namespace {

using namespace std::chrono_literals;

// Titles come in opening order, so a comparison with a list checks the order of the windows as
// well as their number.
std::vector<std::string> titles(const StartupRig& rig) {
    std::vector<std::string> out;
    for (const gui::HeadlessWindow* w : rig.open_natives()) out.push_back(w->title());
    return out;
}

// Runs the restore list through four mixes of readable and unreadable folders. The home window,
// titled just "Velmora", appears only when no project could be opened; one readable project is
// enough to keep it away. An unreadable folder costs one warning and does not stop the folders
// after it.
TEST(StartupRestore, WhatOpensFollowsWhichProjectsRead) {
    struct Case {
        const char* name;
        std::vector<std::string> projects;  // "" for a folder that does not read
        std::vector<std::string> titles;
        int warnings;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, {"Velmora"}, 0},
        {"every path unreadable", {"", ""}, {"Velmora"}, 2},
        {"one readable, one not", {"Alpha", ""}, {"Velmora — Alpha"}, 1},
        {"two readable", {"Alpha", "Beta"}, {"Velmora — Alpha", "Velmora — Beta"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, since start-up, the log capture and the activation count all
        // have to begin from nothing.
        StartupRig rig;
        std::vector<fs::path> folders;
        std::vector<std::string> expected_warnings;
        int missing = 0;
        for (const std::string& name : c.projects) {
            if (name.empty()) {
                // The folder is named but never created. Numbering keeps the paths apart, so {"",
                // ""} gives missing-1 and missing-2, and the warnings can be matched one by one in
                // restore order.
                folders.push_back(rig.home() / ("missing-" + std::to_string(++missing)));
                expected_warnings.push_back("could not restore " + folders.back().string() + ": not found");
            } else {
                folders.push_back(rig.write_project(name));
            }
        }
        rig.restore(folders);
        rig.start();

        EXPECT_EQ(titles(rig), c.titles);
        std::vector<std::string> warnings;
        // Other lines may be logged under the same target, so only those with the restore prefix
        // are compared.
        for (const std::string& line : rig.logged())
            if (line.starts_with("could not restore ")) warnings.push_back(line);
        EXPECT_EQ(warnings, expected_warnings);
        // Checks the table's own count too, so that a slip in building `expected_warnings` cannot
        // go unnoticed.
        EXPECT_EQ(static_cast<int>(warnings.size()), c.warnings);
        // Brought to the front once, after every window opened.
        EXPECT_EQ(rig.platform.inner.activations(), 1);
    }
}

// No settings.json is written here, so start-up has nothing to restore and falls back to the home
// window. The focus check asks that something inside the window holds focus, not merely that the
// window is open.
TEST(StartupRestore, TheHomeWindowIsSmallAndFocused) {
    StartupRig rig;
    rig.start();
    ASSERT_EQ(rig.open_natives().size(), 1u);
    EXPECT_EQ(rig.open_natives()[0]->viewport(), (gui::Size{720, 560}));
    const auto handle = rig.open_windows().front();
    EXPECT_TRUE(rig.windows.get(handle.id())->focused().has_value());
}

TEST(StartupWindows, ClosingTheLastWindowQuitsAndOneOfTwoDoesNot) {
    {
        SCOPED_TRACE("the home window alone");
        StartupRig rig;
        rig.start();
        rig.windows.close(rig.open_windows().front().id());
        // Quitting follows from the close as queued work, so the App has to run before the flags
        // are read.
        rig.settle();
        EXPECT_TRUE(rig.app.has_quit());
        EXPECT_TRUE(rig.platform.inner.quit_called());
    }
    {
        SCOPED_TRACE("one of two project windows");
        StartupRig rig;
        const fs::path a = rig.write_project("Alpha");
        const fs::path b = rig.write_project("Beta");
        rig.restore({a, b});
        rig.start();
        // Windows are listed in opening order, so the front one is Alpha and Beta is left.
        rig.windows.close(rig.open_windows().front().id());
        rig.settle();
        EXPECT_FALSE(rig.app.is_quitting());
        EXPECT_EQ(titles(rig), std::vector<std::string>{"Velmora — Beta"});
        // The closed window's project leaves the restore list.
        EXPECT_EQ(settings::store(rig.app).settings.projects.restore, std::vector<fs::path>{b});
    }
}

// Quitting also closes both windows, but unlike closing a single window it must not take their
// projects off the restore list, or the next start would open nothing. The check reads
// settings.json itself, because the list has to survive the program.
TEST(StartupWindows, QuitWithTwoWindowsKeepsBothInTheRestoreList) {
    StartupRig rig;
    const fs::path a = rig.write_project("Alpha");
    const fs::path b = rig.write_project("Beta");
    rig.restore({a, b});
    rig.start();
    rig.windows.dispatch_to_active(gui::boxed(actions::Quit{}));
    rig.settle();
    EXPECT_TRUE(rig.app.has_quit());
    EXPECT_TRUE(rig.open_natives().empty());
    const std::string written = read_text(rig.config() / "settings.json");
    EXPECT_NE(written.find(a.string()), std::string::npos) << written;
    EXPECT_NE(written.find(b.string()), std::string::npos) << written;
}

// Quit asks about each window's unsaved edits; a cancel keeps every window open.
TEST(StartupWindows, QuitAsksAboutUnsavedEditsAndACancelKeepsEveryWindow) {
    // The values are the positions of the answers in the question, counted from 0, and are passed
    // as they are to script_answer. Their order therefore has to follow the order of the
    // question's buttons.
    enum Answer : std::size_t { Save, DontSave, Cancel };
    struct Case {
        Answer answer;
        bool quits;
    };
    for (const Case c : {Case{Cancel, false}, Case{DontSave, true}}) {
        SCOPED_TRACE(c.quits ? "don't save" : "cancel");
        StartupRig rig;
        const fs::path a = rig.write_project("Alpha");
        const fs::path b = rig.write_project("Beta");
        rig.restore({a, b});
        rig.start();
        // Stops the test here if a window is missing, since the next line indexes the second one.
        ASSERT_EQ(rig.open_windows().size(), 2u);
        // Index 1 is Beta, the second folder restored. Its root view is downcast to reach the
        // session behind it.
        auto beta = rig.windows.get(rig.open_windows()[1].id())->root().downcast<ui::Workspace>();
        ASSERT_TRUE(beta.has_value());
        beta->read(rig.app).session.update(rig.app, [](Session& s, gui::Context<Session>& cx) {
            ProjectSettings settings = s.settings();
            // Edits Beta alone, so Alpha has nothing to ask about. The value must differ from the
            // tempo write_project stored, or the last check of the case could not tell a saved
            // edit from a discarded one.
            settings.tempo.value = 90;
            (void)s.set_settings(settings, 0, cx);
        });
        // Scripted before the action is dispatched, so the answer is ready when the question comes
        // up.
        rig.platform.inner.script_answer(c.answer);
        rig.windows.dispatch_to_active(gui::boxed(actions::Quit{}));
        rig.settle();
        ASSERT_EQ(rig.platform.inner.questions().size(), 1u) << "only the window with unsaved edits";
        EXPECT_EQ(rig.platform.inner.questions()[0].question.title, "Save changes to “Beta”?");
        EXPECT_EQ(rig.app.has_quit(), c.quits);
        EXPECT_EQ(rig.open_natives().size(), c.quits ? 0u : 2u);
        // Reads the project from disk again. Neither answer may write: Cancel stops the quit and
        // DontSave drops the edit.
        EXPECT_NE(open_project(b)->session.settings().tempo.value, 90.0) << "nothing written";
    }
}

// Settings are written some time after a change, not at once. The first search shows that 100 ms
// on the test clock is too short for the write; the second shows that quitting does not lose the
// pending change.
TEST(StartupSettings, ASettingsChangeJustBeforeQuittingIsWritten) {
    StartupRig rig;
    rig.start();
    settings::update(rig.windows, [](settings::Settings& s) { s.layout.ledger_open = true; });
    rig.clock->advance(100ms);
    EXPECT_EQ(read_text(rig.config() / "settings.json").find("\"ledger_open\": true"), std::string::npos);
    rig.windows.dispatch_to_active(gui::boxed(actions::Quit{}));
    rig.settle();
    EXPECT_NE(read_text(rig.config() / "settings.json").find("\"ledger_open\": true"), std::string::npos);
}

// Counts the bindings that join this keystroke to this action. A count, unlike a yes or no, shows
// a binding installed twice as 2. The keystroke is parsed and turned back into text so that both
// sides use the same spelling; it must be one that parses, as the result is dereferenced
// unchecked.
int bound(const gui::App& app, std::string_view keystroke, std::string_view action) {
    const std::string key = gui::parse_keystroke(keystroke)->text();
    return static_cast<int>(std::count_if(
        app.keymap().bindings().begin(), app.keymap().bindings().end(), [&](const gui::KeyBinding& b) {
            return b.keystroke().text() == key && b.action().name() == action;
        }));
}

// The keystroke the menu item running `action` shows; none without such an item.
std::optional<std::string> menu_keystroke(const std::vector<gui::MenuItem>& items, std::string_view action) {
    for (const gui::MenuItem& item : items) {
        // The kind is tested first because `action` is dereferenced right after it, and other
        // kinds of item need not have one.
        if (item.kind == gui::MenuItem::Kind::Action && (*item.action)->name() == action)
            return item.keystroke;
        // Goes down into submenus before moving to the next item, so the first match in menu order
        // wins.
        if (auto inner = menu_keystroke(item.items, action)) return inner;
    }
    return std::nullopt;
}

// Searches the menus of the bar from first to last and stops at the first that yields a keystroke.
std::optional<std::string> menu_keystroke(const std::vector<gui::Menu>& menus, std::string_view action) {
    for (const gui::Menu& menu : menus)
        if (auto found = menu_keystroke(menu.items, action)) return found;
    return std::nullopt;
}

// Starts with one set of configuration files, replaces both on disk while the program runs, and
// dispatches ReloadKeymap. Old bindings must go, new ones must work, and the menus and the control
// map must follow.
TEST(StartupKeymap, ReloadKeymapReplacesBindingsAndTheControlMap) {
    StartupRig rig;
    write_text(rig.config() / "keymap.json", R"([{"bindings": {"alt-1": "velmora::Undo"}}])");
    write_text(rig.config() / "control-surfaces.json",
               R"({"generic_midi_ports": ["Old Port"], "bindings": []})");
    rig.start();
    ASSERT_EQ(bound(rig.app, "alt-1", "velmora::Undo"), 1);
    ASSERT_EQ(rig.platform.inner.menus().size(), 8u);
    ASSERT_EQ(rig.app.global<control_map::ControlMapStore>().map.generic_midi_ports,
              std::vector<std::string>{"Old Port"});

    write_text(rig.config() / "keymap.json", R"([{"bindings": {"alt-2": "velmora::TogglePlayback"}}])");
    write_text(rig.config() / "control-surfaces.json",
               R"({"generic_midi_ports": ["New Port"], "bindings": []})");
    int map_changes = 0;
    // Registered after start(), so the map loaded at start-up is not counted and one reload should
    // give exactly 1.
    auto watch = rig.app.observe_global<control_map::ControlMapStore>([&](gui::App&) { ++map_changes; });
    // Defaults plus one binding from the file. The new file also holds one binding, so the total
    // must be the same after the reload; defaults added again would raise it.
    const std::size_t before = rig.app.keymap().bindings().size();
    rig.windows.dispatch_to_active(gui::boxed(actions::ReloadKeymap{}));
    rig.settle();

    EXPECT_EQ(bound(rig.app, "alt-1", "velmora::Undo"), 0);
    EXPECT_EQ(bound(rig.app, "alt-2", "velmora::TogglePlayback"), 1);
    // The menu bar was installed again and shows the new keystroke.
    EXPECT_EQ(menu_keystroke(rig.platform.inner.menus(), "velmora::TogglePlayback"),
              gui::parse_keystroke("alt-2")->text());
    // Cleared first: the defaults are there once, not twice.
    EXPECT_EQ(rig.app.keymap().bindings().size(), before);
    EXPECT_EQ(map_changes, 1);
    EXPECT_EQ(rig.app.global<control_map::ControlMapStore>().map.generic_midi_ports,
              std::vector<std::string>{"New Port"});
}

// Dispatches twice before settling: one window from start-up and two more make three, so an open
// home window is not reused.
TEST(StartupHome, OpenHomeOpensAnotherHomeWindowEachTime) {
    StartupRig rig;
    rig.start();
    rig.windows.dispatch_to_active(gui::boxed(actions::OpenHome{}));
    rig.windows.dispatch_to_active(gui::boxed(actions::OpenHome{}));
    rig.settle();
    EXPECT_EQ(titles(rig), (std::vector<std::string>{"Velmora", "Velmora", "Velmora"}));
}

// Views in earlier libraries open project windows through the global the routine sets; from
// a task's result the window opens once the UI thread is free.
TEST(StartupOpener, ViewsReachTheWindowOpeningThroughTheGlobal) {
    StartupRig rig;
    rig.start();
    const fs::path folder = rig.write_project("Opened");
    const auto& opener = rig.app.global<shell::WorkspaceOpener>();
    // Only queues the opening, which is why the titles checked next still show the home window
    // alone until settle() runs.
    opener.open_in_task(rig.windows, Session::blank(9, "Opened"), folder);
    EXPECT_EQ(titles(rig), std::vector<std::string>{"Velmora"});
    rig.settle();
    EXPECT_EQ(titles(rig), (std::vector<std::string>{"Velmora", "Velmora — Opened"}));
    // The direct call opens the window before it returns, so no settle() is needed. It has no
    // folder, so the title comes from the session's name.
    opener.open(rig.windows, Session::blank(10, "Now"), std::nullopt);
    EXPECT_EQ(titles(rig).back(), "Velmora — Now");
}

// Draws every open window, so that actions reach the views on their focus paths.
void draw_windows(StartupRig& rig) {
    for (const gui::WindowHandle& handle : rig.open_windows())
        handle.update([](gui::Window& w) { w.draw(); });
}

// A sample opened from the home window: written under Music/Velmora in the home folder, opened
// in a project window, first in the recent list; the home window has gone and the program
// has not quit on the way.
TEST(StartupHome, ASampleOpenedFromTheHomeWindowTakesItsPlace) {
    StartupRig rig;
    rig.start();
    actions::OpenSample open;
    open.sample = "events";
    // Without a draw there is no focus path yet, and the action would not reach the home view that
    // handles it.
    draw_windows(rig);
    rig.windows.dispatch_to_active(gui::boxed(open));
    rig.settle();

    EXPECT_FALSE(rig.app.is_quitting());
    EXPECT_EQ(titles(rig), std::vector<std::string>{"Velmora — Events"});
    ASSERT_EQ(rig.open_natives().size(), 1u);
    // The size of a project window, where the home window is 720 by 560, so this is a new window
    // and not the old one with another title.
    EXPECT_EQ(rig.open_natives()[0]->viewport(), (gui::Size{1440, 900}));
    // The rig points HOME at its temporary folder, so the sample lands there and not in the Music
    // folder of whoever runs the test.
    const fs::path folder = rig.home() / "Music" / "Velmora" / "Events.velmora";
    EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));
    const auto& recent = settings::store(rig.app).settings.projects.recent;
    // Must hold before front() is called, which is undefined on an empty list.
    ASSERT_FALSE(recent.empty());
    EXPECT_TRUE(settings::same_path(recent.front(), folder)) << recent.front();
}

// The new-project sheet of a project window writes through the real store next to the
// window's project and opens the new one in a window of its own.
TEST(StartupHome, TheNewProjectSheetOpensTheProjectInANewWindow) {
    StartupRig rig;
    const fs::path alpha = rig.write_project("Alpha");
    rig.restore({alpha});
    rig.start();
    draw_windows(rig);
    rig.windows.dispatch_to_active(gui::boxed(actions::NewProject{}));
    rig.settle();
    // The sheet has only just appeared, so the window is drawn again to put it on the focus path
    // before CreateProject is sent.
    draw_windows(rig);
    rig.windows.dispatch_to_active(gui::boxed(actions::CreateProject{}));
    rig.settle();

    EXPECT_EQ(titles(rig), (std::vector<std::string>{"Velmora — Alpha", "Velmora — Untitled Session"}));
    // Alpha lies in the "projects" folder, so the new project is expected beside it there, under
    // the name the sheet offers when nothing is typed.
    EXPECT_TRUE(fs::is_regular_file(alpha.parent_path() / "Untitled Session.velmora" / "project.json"));
}

}  // namespace
}  // namespace velmora::startup_testing
