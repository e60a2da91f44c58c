/*
 * Checks the start-up check that turns problems in three configuration files into findings for the
 * user. Each test writes files under a HomeRig's folder and calls check, which loads settings,
 * keymap and control map into the app and then runs ConfigFilesCheck on it. Findings are compared
 * by title, detail and fix. Loading has to come before the check, and the helper also asserts that
 * the check itself changes no file.
 */
#include "app/shell/config_check.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/control_map.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/tests/shell_rig.hpp"

namespace velmora::startup {
namespace {

namespace fs = std::filesystem;
using shell_testing::HomeRig;
using shell_testing::read_text;
using shell_testing::write_text;

// Every file of the configuration folder and its text.
std::map<std::string, std::string> files_in(const fs::path& folder) {
    // Keyed by file name, so two snapshots compare equal whatever order the folder is walked in.
    std::map<std::string, std::string> out;
    // Iterating a folder that doesn't exist would throw, and a rig without written files may not
    // have one.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = read_text(e.path());
    return out;
}

// Loads the three files as start-up does and runs the check.
std::vector<StartupFinding> check(HomeRig& rig) {
    settings::init(rig.app());
    keymap::init(rig.app());
    rig.app().set_global(control_map::load());
    // Taken after loading, because loading may write too: unreadable settings end up in
    // settings.unreadable.json. The comparison then covers the check alone.
    const auto before = files_in(rig.config());
    const auto check = ConfigFilesCheck::of(rig.app());
    EXPECT_EQ(check->name(), "config-files");
    auto found = check->run();
    EXPECT_EQ(files_in(rig.config()), before) << "the check only reads";
    for (const auto& f : found) EXPECT_EQ(f.severity, FindingSeverity::Misleading) << f.title;
    return found;
}

// False when there is no text, so a finding without a fix fails the expectation and nothing empty
// is dereferenced.
bool mentions(const std::optional<std::string>& text, const fs::path& path) {
    return text && text->find(path.native()) != std::string::npos;
}

TEST(ConfigFilesCheck, NothingToSayOfGoodOrMissingFiles) {
    HomeRig rig;
    EXPECT_TRUE(check(rig).empty());

    // A second rig, so that nothing loaded into the first app carries over.
    HomeRig written;
    write_text(written.settings_file(), R"({"format": 1})");
    write_text(written.config() / "keymap.json",
               R"([{"bindings": {"ctrl-alt-p": "velmora::TogglePlayback"}}])");
    write_text(written.config() / "control-surfaces.json", "[]");
    EXPECT_TRUE(check(written).empty());
}

// Breaks all three files at once, which shows the order and also that one unusable file doesn't
// hide the next.
TEST(ConfigFilesCheck, SettingsKeymapAndControlMapInThatOrder) {
    HomeRig rig;
    write_text(rig.settings_file(), "{");
    const fs::path keymap_file = rig.config() / "keymap.json";
    const fs::path map_file = rig.config() / "control-surfaces.json";
    // Valid JSON, but an object where the keymap that loads in the test above is an array.
    write_text(keymap_file, "{}");
    // The element is a single space: the shape is right, and the content is what gets refused.
    write_text(map_file, R"([{"element": " ", "target": "play", "mode": "toggle"}])");

    const auto found = check(rig);
    // The lines below index up to found[2], so a wrong count has to stop the test.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].title, "some settings couldn't be read");
    const fs::path kept = rig.config() / "settings.unreadable.json";
    EXPECT_TRUE(found[0].detail.starts_with("settings could not be read (")) << found[0].detail;
    EXPECT_TRUE(mentions(found[0].fix, kept)) << found[0].fix.value_or("");
    // The broken text survives under the new name, so the user can still recover settings from it.
    EXPECT_EQ(read_text(kept), "{");

    EXPECT_EQ(found[1].title, "some key bindings aren't in use");
    EXPECT_TRUE(found[1].detail.starts_with("keymap: " + keymap_file.native() + " is not a valid keymap: "))
        << found[1].detail;
    EXPECT_EQ(found[1].fix, "correct " + keymap_file.native() + ", then reload the keymap");

    EXPECT_EQ(found[2].title, "the control-surface map isn't in use");
    EXPECT_NE(found[2].detail.find("a binding has an empty element name"), std::string::npos)
        << found[2].detail;
    EXPECT_EQ(found[2].fix, "correct " + map_file.native() + ", then reload the keymap");

    // Unlike the settings, these two files keep their name and their text; the user corrects them
    // in place.
    EXPECT_EQ(read_text(keymap_file), "{}");
    EXPECT_EQ(read_text(map_file), R"([{"element": " ", "target": "play", "mode": "toggle"}])");
}

TEST(ConfigFilesCheck, EachSettingsProblemNamesItsFile) {
    struct Case {
        std::string name;
        std::string file;  // under the configuration folder
        std::string text;
        std::string title;
        std::string detail_start;
        std::string fix_names;  // a file under the configuration folder
    };
    // The file to look at isn't always the one that was written: for the unreadable section the
    // fix names the copy kept aside, while the other two rows name the file itself.
    const std::vector<Case> cases = {
        {"unreadable section", "settings.json", R"({"appearance": 5})", "some settings couldn't be read",
         "settings: `appearance` could not be read (", "settings.unreadable.json"},
        {"newer format", "settings.json", R"({"format": 2})", "settings are from a newer build",
         "settings were written by a newer build (format 2)", "settings.json"},
        {"older file not adopted", "layout.json", "[", "some settings couldn't be read",
         "settings: could not adopt ", "layout.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so a file left by one row can't add a finding to the next.
        HomeRig rig;
        write_text(rig.config() / c.file, c.text);
        const auto found = check(rig);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].title, c.title);
        EXPECT_TRUE(found[0].detail.starts_with(c.detail_start)) << found[0].detail;
        EXPECT_TRUE(mentions(found[0].fix, rig.config() / c.fix_names)) << found[0].fix.value_or("");
    }
}

TEST(ConfigFilesCheck, SkippedKeymapEntriesGiveTheFirstWarningAndTheCount) {
    HomeRig rig;
    const fs::path keymap_file = rig.config() / "keymap.json";
    // Two of the three actions are unknown and velmora::Undo is accepted, which gives the 2 in the
    // count below.
    write_text(keymap_file, R"([{"bindings": {"cmd-k": "velmora::NoSuchThing", "cmd-j": "velmora::Undo",
                                              "cmd-h": "velmora::NorThis"}}])");
    const auto found = check(rig);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "some key bindings aren't in use");
    EXPECT_TRUE(found[0].detail.starts_with("keymap: " + keymap_file.native() + ": unknown action "))
        << found[0].detail;
    // NoSuchThing comes first in the file and is the name the detail has to quote; NorThis adds to
    // the total.
    EXPECT_NE(found[0].detail.find("NoSuchThing"), std::string::npos) << found[0].detail;
    EXPECT_TRUE(found[0].detail.ends_with("; 2 entries skipped")) << found[0].detail;
}

}  // namespace
}  // namespace velmora::startup
