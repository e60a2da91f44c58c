/*
 * Exercises the settings store through files in the rig's home folder: what init() reads, sets
 * aside, adopts or reports, and when a change is written back. A test lays down its files first,
 * calls init() and then moves the clock with advance(), because a write waits for 400 ms without
 * further changes or happens at quit(). The dirty flag says that a write is owed, and writable
 * says whether the settings file may be written at all. Log messages are compared whole and in
 * order, so their wording and sequence are part of what is checked.
 */
#include "app/shell/settings_store.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/shell/settings_schema.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"

namespace velmora::settings {
namespace {

using namespace std::chrono_literals;
using shell_testing::HomeRig;
using shell_testing::names_in;
using shell_testing::read_text;
using shell_testing::write_text;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Does not call init(), so that each test can prepare files first. The capture is declared before
// the rig and therefore also covers the rig's construction and teardown.
struct SettingsStore : ::testing::Test {
    log::Capture log{"velmora::settings=trace"};
    HomeRig rig;

    std::string defaults() const { return Settings{}.encode().value(); }
    std::string path_text() const { return rig.settings_file().string(); }
    void set_ledger_width(float w) {
        update(rig.windows(), [w](Settings& s) { s.layout.ledger_width = w; });
    }
};

TEST_F(SettingsStore, FirstLaunchWritesTheSchemaAtOnceAndTheSettingsLater) {
    init(rig.app());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(read_text(rig.config() / "settings.schema.json"), schema_text());
    // Defaults that are not yet on disk only mark the store dirty; the file appears when the 400
    // ms are up, here 399 plus 1.
    EXPECT_FALSE(fs::exists(rig.settings_file()));
    EXPECT_TRUE(store(rig.app()).dirty);
    rig.advance(399ms);
    EXPECT_FALSE(fs::exists(rig.settings_file()));
    rig.advance(1ms);
    EXPECT_EQ(read_text(rig.settings_file()), defaults());
    EXPECT_FALSE(store(rig.app()).dirty);
    EXPECT_EQ(names_in(rig.config()), (Lines{"settings.json", "settings.schema.json"}));
}

TEST_F(SettingsStore, TextThatIsNotJsonIsMovedAsideAndAFreshFileWritten) {
    write_text(rig.settings_file(), "not json");
    init(rig.app());
    const fs::path copy = rig.config() / "settings.unreadable.json";
    EXPECT_EQ(read_text(copy), "not json");
    // The bad file is moved, not copied, so the settings path stays empty until the delayed write.
    EXPECT_FALSE(fs::exists(rig.settings_file()));
    // The `n` could begin `null`, so reading fails at the `o`, which is column 2.
    EXPECT_EQ(log.messages(),
              (Lines{
                  "settings: " + path_text() + " could not be read: expected ident at line 1 column 2",
                  "settings could not be read (expected ident at line 1 column 2); starting fresh, "
                  "the old file is at " +
                      copy.string(),
              }));
    EXPECT_EQ(store(rig.app()).kept_copy, copy);
    ASSERT_EQ(store(rig.app()).issues.size(), 1u);
    rig.advance(400ms);
    EXPECT_EQ(read_text(rig.settings_file()), defaults());
    EXPECT_EQ(read_text(copy), "not json");
}

// A file this run cannot keep a copy of, or cannot read, is left exactly as it is.
TEST_F(SettingsStore, AFileThatCannotBeKeptOrReadIsNeverWritten) {
    // `prepare` runs before init(). The messages hold {path} as a placeholder because each rig has
    // its own home folder.
    struct Case {
        const char* name;
        std::function<void(const HomeRig&)> prepare;
        Lines messages;
    };
    const Case cases[] = {
        {"settings.json is a folder",
         [](const HomeRig& r) {
             // A folder at the settings path makes the read itself fail, so there is no text to
             // set aside.
             fs::create_directories(r.settings_file());
             write_text(r.settings_file() / "inside", "x");
         },
         {"settings: could not read {path}: Is a directory (os error 21)",
          "settings could not be read (Is a directory (os error 21)); using defaults"}},
        {"the unreadable copy cannot be made",
         [](const HomeRig& r) {
             write_text(r.settings_file(), "not json");
             // Writing a file inside it turns the copy's own path into a folder, which blocks the
             // attempt to keep the bad file there.
             write_text(r.config() / "settings.unreadable.json" / "inside", "x");
         },
         {"settings: could not keep {path} aside: Is a directory (os error 21)",
          "settings: {path} could not be read: expected ident at line 1 column 2",
          "settings could not be read (expected ident at line 1 column 2); using defaults"}},
        {"a damaged section cannot be copied",
         [](const HomeRig& r) {
             // This is valid JSON with one unreadable section. The other settings could still be
             // used, but without a copy the file must not be rewritten.
             write_text(r.settings_file(), R"({"appearance": {"theme": "Dark"}})");
             write_text(r.config() / "settings.unreadable.json" / "inside", "x");
         },
         {"settings: could not keep {path} aside: Is a directory (os error 21)",
          "settings: `appearance` could not be read (unknown variant `Dark`, expected one of `system`, "
          "`light`, "
          "`dark`); using its defaults"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own capture and rig, so neither log lines nor files carry over to the
        // next.
        log::Capture lines{"velmora::settings=trace"};
        HomeRig r;
        c.prepare(r);
        // An empty string marks the folder case, which has no text to compare; the check after
        // quitting branches on it.
        const std::string before = fs::is_regular_file(r.settings_file()) ? read_text(r.settings_file()) : "";
        init(r.app());
        Lines expected;
        for (const auto& m : c.messages) {
            std::string text = m;
            if (auto at = text.find("{path}"); at != std::string::npos)
                text.replace(at, 6, r.settings_file().string());
            expected.push_back(text);
        }
        EXPECT_EQ(lines.messages(), expected);
        EXPECT_FALSE(store(r.app()).writable);
        EXPECT_EQ(current(r.app()).appearance, Appearance{});
        // Tries both ways a change could reach the disk: waiting well past the 400 ms, and
        // quitting.
        update(r.windows(), [](Settings& s) { s.layout.ledger_open = true; });
        r.advance(1s);
        r.app().quit();
        if (before.empty()) {
            EXPECT_TRUE(fs::is_directory(r.settings_file()));
        } else {
            EXPECT_EQ(read_text(r.settings_file()), before);
        }
        EXPECT_TRUE(fs::exists(r.config() / "settings.schema.json"));
    }
}

TEST_F(SettingsStore, ADamagedSectionIsCopiedAsideBeforeTheRepairedFileIsWritten) {
    const std::string text = R"({"appearance": {"theme": "Dark"}, "layout": {"ledger_open": true}, "zz": 1})";
    write_text(rig.settings_file(), text);
    write_text(rig.config() / "settings.unreadable.json", "an older copy");
    init(rig.app());
    // The whole text is copied, replacing the older copy. Unlike text that is not JSON, the
    // settings file itself stays in place until the repaired version is written.
    EXPECT_EQ(read_text(rig.config() / "settings.unreadable.json"), text);
    EXPECT_EQ(read_text(rig.settings_file()), text);
    EXPECT_TRUE(current(rig.app()).layout.ledger_open);
    rig.advance(400ms);
    // Only the damaged section falls back to its defaults; the layout and the unknown key `zz`
    // survive the repair.
    Settings repaired;
    repaired.layout.ledger_open = true;
    repaired.unknown.emplace("zz", json::Value::unsigned_number(1));
    EXPECT_EQ(read_text(rig.settings_file()), repaired.encode().value());
    EXPECT_EQ(names_in(rig.config()),
              (Lines{"settings.json", "settings.schema.json", "settings.unreadable.json"}));
}

TEST_F(SettingsStore, ACleanFileIsNotRewrittenAndABurstOfChangesIsWrittenOnce) {
    // An empty object lacks every section, yet that does not count as damage, so nothing is owed
    // to the disk.
    const std::string clean = "{}";
    write_text(rig.settings_file(), clean);
    init(rig.app());
    rig.advance(2s);
    EXPECT_EQ(read_text(rig.settings_file()), clean);

    // Each change restarts the 400 ms wait. The last one comes at 900 ms and the loop ends 100 ms
    // later, so another 299 ms is still too early and 1 ms more triggers the write. The value
    // written is the last, 200 + 9 = 209.
    for (int i = 0; i < 10; ++i) {
        set_ledger_width(static_cast<float>(200 + i));
        rig.advance(100ms);
    }
    EXPECT_EQ(read_text(rig.settings_file()), clean);
    rig.advance(299ms);
    EXPECT_EQ(read_text(rig.settings_file()), clean);
    rig.advance(1ms);
    EXPECT_EQ(Settings::decode(read_text(rig.settings_file())).settings.layout.ledger_width, 209.0f);
    // With the file removed, a second write would show by bringing it back.
    fs::remove(rig.settings_file());
    rig.advance(5s);
    rig.app().quit();
    EXPECT_FALSE(fs::exists(rig.settings_file()));  // written once, and clean since
}

TEST_F(SettingsStore, QuittingWritesAPendingChangeOnce) {
    init(rig.app());
    // Lets the first-launch write happen, so that the width is the only change pending.
    rig.advance(400ms);
    set_ledger_width(300);
    // 100 ms is short of the delay, so the write that follows has to come from quit().
    rig.advance(100ms);
    rig.app().quit();
    EXPECT_EQ(Settings::decode(read_text(rig.settings_file())).settings.layout.ledger_width, 300.0f);
    fs::remove(rig.settings_file());
    // Goes past the moment the delayed write was due, to show that quitting left nothing to be
    // written again.
    rig.advance(1s);
    EXPECT_FALSE(fs::exists(rig.settings_file()));
}

TEST_F(SettingsStore, AChangeThatValidationUndoesDoesNothing) {
    write_text(rig.settings_file(), R"({"layout": {"ledger_width": 520}})");
    init(rig.app());
    // Lets any frame requested at startup finish, so that a later request can only come from the
    // change.
    rig.window().run_until_idle();
    EXPECT_FALSE(rig.window().window().needs_frame());
    const std::string before = read_text(rig.settings_file());

    // Validation brings 900 back to 520, the width already in force, so the settings end up equal
    // and nothing is logged, redrawn or written.
    set_ledger_width(900);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(rig.window().window().needs_frame());
    EXPECT_FALSE(store(rig.app()).dirty);
    rig.advance(1s);
    rig.app().quit();
    EXPECT_EQ(read_text(rig.settings_file()), before);

    // A change that validation corrects but that alters the settings is logged and refreshes.
    log::Capture lines{"velmora::settings=trace"};
    // Here the corrected value, 180, differs from the current 520, so the correction is logged and
    // a frame is requested.
    set_ledger_width(-5);
    EXPECT_EQ(lines.messages(),
              Lines{"settings: `layout.ledger_width` was -5, outside what this build accepts; using 180"});
    EXPECT_TRUE(rig.window().window().needs_frame());
    EXPECT_EQ(current(rig.app()).layout.ledger_width, 180.0f);
}

TEST_F(SettingsStore, OlderFilesAreTakenOverWhenThereIsNoSettingsFile) {
    const fs::path layout = rig.config() / "layout.json";
    const fs::path projects = rig.config() / "projects.json";
    write_text(layout, R"({"ledger_open": true, "ledger_width": 300})");
    std::string recent;
    // Builds the quoted list "/p1" to "/p20", eight more than the twelve entries that are kept.
    for (int i = 1; i <= 20; ++i) recent += (i > 1 ? "," : "") + ("\"/p" + std::to_string(i) + "\"");
    write_text(projects, R"({"recent": [)" + recent + R"(], "restore": ["/p3"]})");
    init(rig.app());
    EXPECT_EQ(log.messages(),
              (Lines{"settings: adopted " + layout.string(), "settings: adopted " + projects.string(),
                     "settings: `projects.recent` was 20 entries, outside what this build accepts; using 12 "
                     "entries"}));
    EXPECT_EQ(log.lines()[0].level, log::Level::Info);
    EXPECT_EQ(log.lines()[0].target, "velmora::settings");
    const Settings& s = current(rig.app());
    EXPECT_TRUE(s.layout.ledger_open);
    // The 300 in layout.json is not taken over: only ledger_open is adopted and the width stays at
    // its default.
    EXPECT_EQ(s.layout.ledger_width, 240.0f);
    EXPECT_EQ(s.projects.recent.size(), 12u);
    EXPECT_EQ(s.projects.restore, std::vector<fs::path>{"/p3"});
    rig.advance(400ms);
    EXPECT_TRUE(Settings::decode(read_text(rig.settings_file())).settings.layout.ledger_open);
    // Adoption leaves the older files where they are.
    EXPECT_TRUE(fs::exists(layout));
    EXPECT_TRUE(fs::exists(projects));
}

TEST_F(SettingsStore, AnOlderFileThatDoesNotReadIsNotTakenOver) {
    const fs::path layout = rig.config() / "layout.json";
    // An empty object is fine as settings.json, but layout.json must have ledger_open, so this one
    // is refused and its path and reason are kept in `unadopted`.
    write_text(layout, "{}");
    init(rig.app());
    EXPECT_EQ(log.messages(), Lines{"settings: could not adopt " + layout.string() +
                                    ": missing field `ledger_open` at line 1 column 2"});
    EXPECT_FALSE(current(rig.app()).layout.ledger_open);
    ASSERT_EQ(store(rig.app()).unadopted.size(), 1u);
    EXPECT_EQ(store(rig.app()).unadopted[0].path, layout);
    EXPECT_EQ(store(rig.app()).unadopted[0].reason, "missing field `ledger_open` at line 1 column 2");
}

TEST_F(SettingsStore, ANewerFormatIsReadButNeverWritten) {
    const std::string text = R"({"format": 2, "layout": {"ledger_open": true}})";
    write_text(rig.settings_file(), text);
    write_text(rig.config() / "settings.schema.json", "old schema");
    init(rig.app());
    EXPECT_EQ(log.messages(),
              Lines{"settings were written by a newer build (format 2); reading what is understood "
                    "and leaving the file alone"});
    EXPECT_TRUE(current(rig.app()).layout.ledger_open);
    // The schema is still brought up to this build's text; only the settings file is left alone.
    EXPECT_EQ(read_text(rig.config() / "settings.schema.json"), schema_text());
    set_ledger_width(300);
    // Changes still take effect in memory, though neither the delay nor quitting writes them out.
    EXPECT_EQ(current(rig.app()).layout.ledger_width, 300.0f);
    rig.advance(1s);
    rig.app().quit();
    EXPECT_EQ(read_text(rig.settings_file()), text);
}

TEST_F(SettingsStore, WithoutHomeNothingIsReadOrWritten) {
    log::Capture lines{"velmora::settings=trace"};
    // Passing false gives a rig for which settings_path() is empty. Its folder still exists, so
    // the end of the test can check that nothing was put there.
    HomeRig homeless(false);
    EXPECT_FALSE(settings_path());
    init(homeless.app());
    EXPECT_TRUE(lines.messages().empty());
    update(homeless.windows(), [](Settings& s) { s.layout.ledger_open = true; });
    EXPECT_TRUE(current(homeless.app()).layout.ledger_open);
    homeless.advance(1s);
    homeless.app().quit();
    EXPECT_TRUE(lines.messages().empty());
    EXPECT_TRUE(fs::is_empty(homeless.home()));
}

TEST_F(SettingsStore, AFolderThatCannotBeWrittenKeepsTheStoreDirty) {
    init(rig.app());
    rig.advance(400ms);
    // Puts a plain file where the config folder was, so writing any path beneath it fails with
    // "Not a directory".
    fs::remove_all(rig.config());
    write_text(rig.config(), "a file where the folder was");
    set_ledger_width(300);
    rig.advance(400ms);
    const std::string failure =
        "settings: could not write " + path_text() + ": Not a directory (os error 20)";
    EXPECT_EQ(log.messages(), Lines{failure});
    EXPECT_TRUE(store(rig.app()).dirty);
    // The failed write left the store dirty, so quitting tries once more and logs the same failure
    // a second time.
    rig.app().quit();
    EXPECT_EQ(log.messages(), (Lines{failure, failure}));
}

TEST_F(SettingsStore, WriteAtomicallyReplacesWholeAndLeavesNoTemporaryFile) {
    // Neither folder exists yet, so the first write also has to create the parents.
    const fs::path folder = rig.home() / "a" / "b";
    const fs::path target = folder / "settings.json";
    ASSERT_TRUE(write_atomically(target, "one"));
    ASSERT_TRUE(write_atomically(target, "two"));
    EXPECT_EQ(read_text(target), "two");
    EXPECT_EQ(names_in(folder), Lines{"settings.json"});

    const fs::path blocked = folder / "blocked.json";
    // A folder that is not empty cannot be replaced by a file, so the final step fails; the
    // listing then shows that the temporary file is removed on failure too.
    write_text(blocked / "inside", "x");
    auto failed = write_atomically(blocked, "three");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::is_a_directory);
    EXPECT_EQ(names_in(folder), (Lines{"blocked.json", "settings.json"}));
}

}  // namespace
}  // namespace velmora::settings
