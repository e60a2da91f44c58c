/*
 * Checks the keymap in three stages: JSON text read into sections, sections installed into an app
 * beside the defaults, and key presses resolved against the focused view. The loading tests steer
 * HOME and XDG_CONFIG_HOME to temporary folders, run init, then compare its log lines with the
 * installed bindings and the result kept by last_load. The press tests do the same loading inside
 * a test window whose views carry key contexts. A test that loads twice clears the keymap in
 * between, so its counts describe the latest load alone. The 100 default bindings are the baseline
 * that user entries add to.
 */
#include "app/shell/keymap.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "base/log.hpp"
#include "gui/core/app.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/window.hpp"

namespace velmora::keymap {
namespace {

namespace fs = std::filesystem;
using shell_testing::EnvVar;
using shell_testing::TempFolder;
using shell_testing::write_text;

// ---------------------------------------------------------------- reading documents

TEST(KeymapDocument, ReadsBlocksAndEveryPairInOrder) {
    struct Case {
        const char* text;
        std::vector<Section> sections;
    };
    // A missing context and a null one both read as nullopt. Pairs keep document order and
    // repeated keys both survive, so "cmd-shift-z" given twice yields two pairs, which a map would
    // have merged. An unknown field such as "comment" is ignored, and a section may also be
    // written as a two-element array of context and bindings.
    const std::vector<Case> cases = {
        {"[]", {}},
        {R"([{"bindings": {}}])", {Section{}}},
        {R"([{"context": null, "bindings": {"a": "velmora::Undo"}}])",
         {Section{std::nullopt, {{"a", "velmora::Undo"}}}}},
        {R"([{"bindings": {"cmd-shift-z": "velmora::Redo", "cmd-shift-z": "velmora::Undo"}}])",
         {Section{std::nullopt, {{"cmd-shift-z", "velmora::Redo"}, {"cmd-shift-z", "velmora::Undo"}}}}},
        {R"([{"comment": "x", "context": "EditView", "bindings": {"b": "velmora::ToggleBladeTool"}}])",
         {Section{"EditView", {{"b", "velmora::ToggleBladeTool"}}}}},
        {R"([["MixView", {"m": "velmora::ToggleSelectedMute"}], [null, {}]])",
         {Section{"MixView", {{"m", "velmora::ToggleSelectedMute"}}}, Section{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_document(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(*read, c.sections);
    }
}

TEST(KeymapDocument, AnyFaultRefusesTheWholeDocument) {
    // The columns are part of the contract. A wrong scalar is reported at its last character: the
    // null in the second case ends at column 34. A wrong array or object is reported just before
    // its opening bracket: the "[" in the first case is character 53, so the message says 52. By
    // the same rule "{}" gives column 0. A missing field is reported at the closing brace, a
    // duplicate at the end of the second key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"bindings": {"a": "velmora::Undo"}}, {"bindings": []}])",
         "invalid type: sequence, expected a keystroke → action-name object at line 1 column 52"},
        {R"([{"bindings": {"cmd-shift-z": null}}])",
         "invalid type: null, expected a string at line 1 column 34"},
        {R"([{"bindings": {"cmd-shift-z": ["velmora::Redo"]}}])",
         "invalid type: sequence, expected a string at line 1 column 30"},
        {R"([{"bindings": {"a": "velmora::Undo"}}, {"context": "EditView"}])",
         "missing field `bindings` at line 1 column 62"},
        {R"([{"context": "A", "context": "B", "bindings": {}}])",
         "duplicate field `context` at line 1 column 27"},
        {R"([{"context": 3, "bindings": {}}])",
         "invalid type: integer `3`, expected a string at line 1 column 14"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"(["x"])", "invalid type: string \"x\", expected struct Section at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto read = read_document(text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().display(), message);
    }
}

TEST(KeymapDocument, NestingBeyondTheLimitIsRefused) {
    // The 200 brackets are all closed, so the text is not simply cut short. Only the refusal is
    // checked, not its wording.
    const std::string deep =
        R"([{"bindings": {"a": )" + std::string(200, '[') + std::string(200, ']') + "}}]";
    EXPECT_FALSE(read_document(deep).has_value());
}

// ---------------------------------------------------------------- loading

// A home folder for one test: the user keymap is written there, or not at all.
struct KeymapLoad : ::testing::Test {
    // Member order matters here: home_var and user_file are built from home, and app from clock,
    // so each must be declared after what it uses.
    TempFolder home;
    EnvVar home_var{"HOME", home.path().string()};
    // A set XDG_CONFIG_HOME takes precedence over HOME, so a value inherited from the machine
    // running the tests would lead init away from user_file.
    EnvVar config_var{"XDG_CONFIG_HOME", std::nullopt};
    fs::path user_file = home.path() / ".config/velmora/keymap.json";
    std::shared_ptr<gui::TestClock> clock = std::make_shared<gui::TestClock>();
    gui::App app{clock};

    // Runs init and gives the keymap's log lines.
    std::vector<log::Line> load() {
        // The capture has to be open before init runs, or the lines it logs would be missed. The
        // filter keeps the keymap target at info and above, which covers both the warnings and the
        // closing summary.
        log::Capture capture("velmora::keymap=info");
        init(app);
        return capture.lines();
    }
    std::vector<std::string> warnings(const std::vector<log::Line>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.level == log::Level::Warn) out.push_back(l.message);
        }
        return out;
    }
};

TEST_F(KeymapLoad, WithoutAUserFileTheDefaultsInstallAHundredBindings) {
    const auto lines = load();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (log::Line{log::Level::Info, "velmora::keymap",
                                   "keymap: 100 bindings installed, 0 entries skipped"}));
    EXPECT_EQ(app.keymap().bindings().size(), 100u);
    // The three values are the bindings installed, the entries skipped and the user file's
    // problem, which is nullopt when there is nothing to report.
    EXPECT_EQ(last_load(app), (LoadResult{100, 0, std::nullopt}));
}

TEST_F(KeymapLoad, WithoutHomeTheUserFileIsNotLookedFor) {
    // This content is deliberately not a valid keymap: if the file were read, a warning would
    // appear, so the absence of warnings shows it was left alone.
    write_text(user_file, "{}");
    EnvVar unset("HOME", std::nullopt);
    const auto lines = load();
    EXPECT_TRUE(warnings(lines).empty());
    EXPECT_EQ(app.keymap().bindings().size(), 100u);
}

TEST_F(KeymapLoad, TheUserFileIsReadFromTheConfigurationFolderTheSettingsUse) {
    TempFolder config;
    write_text(config.path() / "velmora/keymap.json", R"([{"bindings": {"ctrl-alt-z": "velmora::Undo"}}])");
    write_text(user_file, "{");  // read, it would be warned of
    EnvVar set_config("XDG_CONFIG_HOME", config.path().string());
    EXPECT_TRUE(warnings(load()).empty());
    // 100 defaults plus the one binding from the XDG folder make 101.
    EXPECT_EQ(last_load(app), (LoadResult{101, 0, std::nullopt}));
    EnvVar unset("HOME", std::nullopt);
    // Emptied so that the 101 counted below comes from the load made without HOME and not from the
    // earlier one.
    app.keymap().clear();
    (void)load();
    EXPECT_EQ(app.keymap().bindings().size(), 101u) << "no home folder needed beside the variable";
}

TEST_F(KeymapLoad, UserFileProblemsAreWarnedSkippedAndKeptForTheStartupNotice) {
    const std::string path = user_file.native();
    struct Case {
        std::string text;
        std::size_t installed;
        std::size_t skipped;
        std::optional<std::string> warning;
    };
    // Faults are contained at three levels. A file that cannot be read or parsed contributes
    // nothing and counts 0 skipped, since no entries were reached. A bad context drops its whole
    // block with a single warning, so three bindings under "EditView &&" count 3 skipped. A bad
    // action or keystroke drops only its own entry: of three entries with one "hyper-x", two
    // install, giving 102 and 1 skipped. The quoted context is escaped in the warning, which keeps
    // a newline in it from splitting the line.
    const std::vector<Case> cases = {
        {"[]", 100, 0, std::nullopt},
        {"{}", 100, 0,
         "keymap: " + path +
             " is not a valid keymap: invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"context": "EditView &&", "bindings": {"q": "velmora::Undo", "w": "velmora::Redo", "e": "velmora::Copy"}}])",
         100, 3, "keymap: " + path + ": bad context \"EditView &&\": expected a context name after \"&&\""},
        {R"([{"context": "Edit\"View\n &&", "bindings": {"q": "velmora::Undo"}}])", 100, 1,
         "keymap: " + path + ": bad context \"Edit\\\"View\\n &&\": unexpected character \"\"\""},
        {R"([{"bindings": {"cmd-y": "velmora::SetTrackVolume", "cmd-u": "velmora::Undo"}}])", 101, 1,
         "keymap: " + path + ": unknown action \"velmora::SetTrackVolume\": Error while building action " +
             "\"velmora::SetTrackVolume\": velmora::SetTrackVolume cannot be built from JSON"},
        {R"([{"bindings": {"cmd-y": "velmora::NoSuchThing"}}])", 100, 1,
         "keymap: " + path + ": unknown action \"velmora::NoSuchThing\": Didn't find an action named " +
             "\"velmora::NoSuchThing\""},
        {R"([{"bindings": {"cmd-u": "velmora::Undo", "hyper-x": "velmora::Redo", "cmd-y": "velmora::Redo"}}])",
         102, 1,
         "keymap: " + path + ": bad keystroke \"hyper-x\": unknown modifier \"hyper\" in \"hyper-x\""},
        {R"([{"bindings": {"cmd-é": "velmora::Undo"}}])", 100, 1,
         "keymap: " + path + ": bad keystroke \"cmd-é\": unknown key \"é\""},
        {"\xff[]", 100, 0, "keymap: could not read " + path + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(user_file, c.text);
        // The app is shared by all cases, so bindings from the previous one must go before the
        // count means anything.
        app.keymap().clear();
        const auto lines = load();
        const auto warned = warnings(lines);
        EXPECT_EQ(app.keymap().bindings().size(), c.installed);
        // The summary is logged last, after any warning, and it appears even when the user file is
        // refused.
        EXPECT_EQ(lines.back().message, "keymap: " + std::to_string(c.installed) + " bindings installed, " +
                                            std::to_string(c.skipped) + " entries skipped");
        const auto result = last_load(app);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->installed, c.installed);
        EXPECT_EQ(result->skipped, c.skipped);
        // The empty list is the one case without a warning. It leaves the loop here because the
        // checks below dereference a problem that does not exist for it.
        if (c.text == "[]") {
            EXPECT_TRUE(warned.empty());
            EXPECT_EQ(result->user_problem, std::nullopt);
            continue;
        }
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0], c.warning);
        ASSERT_TRUE(result->user_problem.has_value());
        // The kept problem repeats the logged warning word for word, so the notice and the log
        // cannot disagree.
        EXPECT_EQ(*result->user_problem, (UserKeymapProblem{user_file, warned[0], c.skipped}));
    }
}

TEST_F(KeymapLoad, AnUnreadableUserFileLeavesTheDefaults) {
    // A folder standing at the file's path exists but cannot be read as a file, which gives the
    // read error without depending on permissions.
    fs::create_directories(user_file);
    const auto lines = load();
    const std::string message =
        "keymap: could not read " + user_file.native() + ": Is a directory (os error 21)";
    EXPECT_EQ(warnings(lines), (std::vector<std::string>{message}));
    EXPECT_EQ(app.keymap().bindings().size(), 100u);
    EXPECT_EQ(last_load(app), (LoadResult{100, 0, UserKeymapProblem{user_file, message, 0}}));
}

TEST_F(KeymapLoad, BindingsForAnActionComeInListOrder) {
    load();
    // Looking up by action gives the bindings in the order they were installed, so "f1" stays
    // ahead of "cmd-/".
    const auto found = app.keymap().bindings_for(*actions::ToggleHelpMode::boxed());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->keystroke().text(), "f1");
    EXPECT_EQ(found[1]->keystroke().text(), "cmd-/");
}

// ---------------------------------------------------------------- which binding a press reaches

// A main window whose root ("Workspace") holds views that set the default keymap's contexts,
// each focusable, and a text field inside the edit view.
struct Views {
    // Filled by view() while the tree is built, so a name can be looked up only after a build has
    // used it.
    std::map<std::string, gui::FocusHandle> focus;

    std::function<gui::AnyElement(gui::Window&)> build() {
        // The lambda captures this, so the Views object must stay at its address and outlive the
        // window that calls it.
        return [this](gui::Window&) -> gui::AnyElement {
            gui::Div root;
            root.id = gui::ElementId("root");
            root.style.size = {gui::Length::full(), gui::Length::full()};
            gui::listeners(root).actions.add_key_context("Workspace");
            float y = 0;
            for (const char* context :
                 {"EditView", "SessionView", "DeliverView", "KeyboardWindow", "PianoRoll"}) {
                root.child(view(context, y));
                // Views are 20 px high and placed 30 px apart, at 0, 30, 60, 90 and 120, with the
                // edit host at 150, so none overlap.
                y += 30;
            }
            gui::Div edit = view("TextHost", y);
            // The host carries two contexts, "TextHost" from view() and "EditView" here. Focus in
            // the field inside it therefore lies under Workspace, EditView and TextInput at once,
            // which is what the space case needs.
            gui::listeners(edit).actions.add_key_context("EditView");
            gui::Div field = view("TextInput", 0);
            edit.child(std::move(field));
            root.child(std::move(edit));
            return root;
        };
    }

    gui::Div view(const std::string& context, float y) {
        gui::Div d;
        d.id = gui::ElementId(context);
        d.style.position = gui::Position::Absolute;
        d.style.inset.top = gui::px(y);
        d.style.size = {gui::px(200), gui::px(20)};
        // The map creates the handle on the first build and returns the same one afterwards, so
        // focus set on a view still refers to it after a rebuild.
        gui::listeners(d).focus = focus[context];
        gui::listeners(d).actions.add_key_context(context);
        return d;
    }
};

struct Scene {
    std::function<gui::AnyElement(gui::Window&)> build;
    gui::AnyElement render(gui::Window& window, gui::Context<Scene>&) { return build(window); }
};

struct KeyPresses : ::testing::Test {
    TempFolder home;
    EnvVar home_var{"HOME", home.path().string()};
    EnvVar config_var{"XDG_CONFIG_HOME", std::nullopt};
    fs::path user_file = home.path() / ".config/velmora/keymap.json";
    // Declared before tw because the window's root calls back into it; members are destroyed in
    // reverse order, so the window goes first.
    Views views;
    gui::testing::TestWindow tw{
        [this](gui::Window&, gui::App& app) -> gui::AnyView { return app.insert(Scene{views.build()}); }};

    void reload() {
        // The fixture loads no keymap by itself; a test calls reload before its first press and
        // again after changing the user file.
        tw.app().keymap().clear();
        log::Capture quiet("off");
        init(tw.app());
    }
    // The action a keystroke dispatches with focus in `where` (none: the root alone).
    std::optional<std::string> press(std::string_view keystroke, std::optional<std::string> where) {
        if (where) {
            tw.window().focus(views.focus.at(*where));
        } else {
            tw.window().blur();
        }
        // Lets the focus change settle, so the key is resolved against the new focus and not the
        // previous one.
        tw.run_until_idle();
        // The dispatch list keeps growing across presses. Comparing sizes tells a key that ran
        // nothing from one whose predecessor left an action at the back.
        const std::size_t before = tw.dispatched().size();
        tw.key(keystroke);
        if (tw.dispatched().size() == before) return std::nullopt;
        return tw.dispatched().back();
    }
};

TEST_F(KeyPresses, TheMostSpecificThenTheLaterBindingRuns) {
    reload();
    struct Case {
        const char* keystroke;
        std::optional<std::string> where;
        std::optional<std::string> action;
    };
    // The same key is tried in different places to show the context deciding: "cmd-alt-e" splits
    // in EditView but exports in SessionView, and "escape" cancels an export in DeliverView while
    // it dismisses in EditView. "space" plays in EditView yet runs nothing in TextInput, although
    // that field sits inside an EditView, so typing a space does not start playback.
    const std::vector<Case> cases = {
        {"cmd-shift-a", std::nullopt, "velmora::ClearSelection"},
        {"cmd-alt-e", "EditView", "velmora::SplitRange"},
        {"cmd-alt-e", "SessionView", "velmora::ExportSet"},
        {"a", "SessionView", "velmora::ToggleSelectedSource"},
        {"a", "EditView", "velmora::ToggleAutomationMode"},
        {"escape", "DeliverView", "velmora::CancelExport"},
        {"escape", "EditView", "velmora::Dismiss"},
        {"z", "KeyboardWindow", "velmora::KeyboardOctaveDown"},
        {"cmd-a", "PianoRoll", "velmora::SelectAllNotes"},
        {"cmd-1", std::nullopt, "velmora::ShowEditView"},
        {"ctrl-1", std::nullopt, "velmora::ShowChain"},
        {"cmd-4", std::nullopt, "velmora::ShowAgentView"},
        {"ctrl-4", std::nullopt, "velmora::ToggleAutomationManager"},
        {"space", "EditView", "velmora::TogglePlayback"},
        {"space", "TextInput", std::nullopt},
        {"cmd-s", std::nullopt, "velmora::SaveProject"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keystroke) + " in " + c.where.value_or("the root"));
        EXPECT_EQ(press(c.keystroke, c.where), c.action);
    }
}

TEST_F(KeyPresses, AUserBindingOverridesUntilItIsRemovedAndTheKeymapReloaded) {
    // The user entry has no context and competes with the default for "cmd-s"; it wins because
    // user bindings are installed after the defaults.
    write_text(user_file, R"([{"bindings": {"cmd-s": "velmora::ExportSet"}}])");
    reload();
    EXPECT_EQ(press("cmd-s", std::nullopt), "velmora::ExportSet");
    write_text(user_file, "[]");
    reload();
    EXPECT_EQ(press("cmd-s", std::nullopt), "velmora::SaveProject");
    // Back at exactly 100, so the user binding is gone and not merely outranked.
    EXPECT_EQ(tw.app().keymap().bindings().size(), 100u);
}

}  // namespace
}  // namespace velmora::keymap
