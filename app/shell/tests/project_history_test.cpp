/*
 * Checks how opening and closing project windows changes the recent and restore lists in the
 * settings, and when those changes reach the settings file. The recent list runs newest first with
 * one entry per folder and at most twelve entries, while restore has one entry per window with a
 * project. The fixture lets the first settings file be written before a test begins, so a later
 * dirty flag, frame request or file change comes from the test's own calls.
 */
#include "app/shell/project_history.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/settings_store.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "base/log.hpp"

namespace velmora::project_history {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;
namespace fs = std::filesystem;

struct ProjectLists : ::testing::Test {
    log::Capture log{"velmora::settings=trace"};
    shell_testing::HomeRig rig;

    void SetUp() override {
        settings::init(rig.app());
        rig.advance(400ms);  // the first file is written
    }
    const settings::Projects& projects() { return settings::current(rig.app()).projects; }
    void open(std::uint64_t window, const fs::path& folder) {
        opened(rig.windows(), gui::WindowId{window}, folder);
    }
    // Sorts a copy, so the comparison does not depend on the order in which windows are listed.
    Paths restore_sorted() {
        Paths r = projects().restore;
        std::sort(r.begin(), r.end());
        return r;
    }
};

TEST_F(ProjectLists, OpeningMovesTheFolderToTheFrontAndKeepsTwelve) {
    for (int i = 1; i <= 6; ++i) open(static_cast<std::uint64_t>(i), "/p" + std::to_string(i));
    EXPECT_EQ(projects().recent, (Paths{"/p6", "/p5", "/p4", "/p3", "/p2", "/p1"}));
    open(7, "/p2");  // at position 5
    EXPECT_EQ(projects().recent, (Paths{"/p2", "/p6", "/p5", "/p4", "/p3", "/p1"}));

    // Seven new folders join the six already listed, which makes thirteen, so the oldest entry,
    // /p1, drops off. They use windows 17 to 23; with windows 1 to 7 that gives fourteen restore
    // entries, so the limit of twelve does not apply there.
    for (int i = 7; i <= 13; ++i) open(static_cast<std::uint64_t>(i + 10), "/p" + std::to_string(i));
    ASSERT_EQ(projects().recent.size(), 12u);
    EXPECT_EQ(projects().recent.front(), "/p13");
    EXPECT_EQ(std::count(projects().recent.begin(), projects().recent.end(), fs::path("/p1")), 0);
    EXPECT_EQ(projects().restore.size(), 14u);  // one per window
    EXPECT_TRUE(log.messages().empty());        // no validation issue
}

TEST_F(ProjectLists, OneFolderInTwoWindowsIsRestoredTwiceAndRecentOnce) {
    open(1, "/song");
    // A trailing separator does not make a different folder for the recent list, which keeps the
    // latest spelling, while restore keeps the spelling each window was opened with.
    open(2, "/song/");
    EXPECT_EQ(projects().recent, Paths{"/song/"});
    EXPECT_EQ(restore_sorted(), (Paths{"/song", "/song/"}));
    closed(rig.windows(), gui::WindowId{1});
    EXPECT_EQ(projects().restore, Paths{"/song/"});
    EXPECT_EQ(projects().recent, Paths{"/song/"});
    closed(rig.windows(), gui::WindowId{2});
    EXPECT_TRUE(projects().restore.empty());
    EXPECT_EQ(projects().recent, Paths{"/song/"});
}

TEST_F(ProjectLists, ChangesReachTheFileThroughTheFlush) {
    const std::string before = shell_testing::read_text(rig.settings_file());
    closed(rig.windows(), gui::WindowId{9});  // a window without a project
    EXPECT_FALSE(settings::store(rig.app()).dirty);
    EXPECT_FALSE(rig.window().window().needs_frame());

    open(1, "/p");
    EXPECT_TRUE(rig.window().window().needs_frame());
    open(1, "/p/");  // the same project with a trailing separator: no change of its own, one entry
    // The write is due 400 ms after the change, so the file is still the old one at 399 ms and new
    // one millisecond later.
    rig.advance(399ms);
    EXPECT_EQ(shell_testing::read_text(rig.settings_file()), before);
    rig.advance(1ms);
    const auto saved = settings::Settings::decode(shell_testing::read_text(rig.settings_file())).settings;
    EXPECT_EQ(saved.projects.recent, Paths{"/p/"});
    EXPECT_EQ(saved.projects.restore, Paths{"/p/"});

    const std::string written = shell_testing::read_text(rig.settings_file());
    // Window 2 never had a project, so closing it must not cause another write.
    closed(rig.windows(), gui::WindowId{2});
    rig.advance(1s);
    EXPECT_EQ(shell_testing::read_text(rig.settings_file()), written);
}

}  // namespace
}  // namespace velmora::project_history
