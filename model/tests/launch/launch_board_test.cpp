/*
 * Checks how the start screen is put together from recent projects and sample projects. assemble
 * picks one project to resume, lists the others, and turns each catalogue entry into a row. Each
 * row carries a target that says what to open: a recent row an index into the list passed in, a
 * sample row its id. Ages in seconds become texts through elapsed, tested alone at the edges of
 * its units.
 */
#include "model/launch/launch_board.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::launch {
namespace {

using std::chrono::seconds;

// The default age of 30 seconds reads as "just now". An empty age leaves the field unset, which
// gives a blank text.
RecentProject project(const char* name, bool missing, std::optional<seconds> age = seconds{30}) {
    RecentProject p;
    p.name = name;
    p.location = std::string("~/Music/") + name;
    p.missing = missing;
    if (age) p.age = *age;
    return p;
}

TEST(LaunchBoard, ResumeRecentAndMissingProjects) {
    // A is missing, so B, the first project still present, is the one to resume and leaves the
    // recent list. C then comes before A because missing projects go last. Targets keep input
    // positions, so the row at 0 points to 2 and the row at 1 to 0.
    const LaunchBoard board = LaunchBoard::assemble(
        {project("A", true), project("B", false), project("C", false, seconds{7200})}, {});
    ASSERT_TRUE(board.resume.has_value());
    EXPECT_EQ(board.resume->title, "B");
    EXPECT_EQ(board.resume->subtitle, "~/Music/B");
    EXPECT_EQ(board.resume->target, LaunchTarget{RecentTarget{1}});
    EXPECT_EQ(board.resume->when, "just now");
    ASSERT_EQ(board.recent.size(), 2u);
    EXPECT_EQ(board.recent[0].target, LaunchTarget{RecentTarget{2}});
    EXPECT_EQ(board.recent[0].when, "2 hours ago");
    EXPECT_TRUE(board.recent[0].openable);
    EXPECT_EQ(board.recent[1].target, LaunchTarget{RecentTarget{0}});
    EXPECT_EQ(board.recent[1].when, "moved or deleted");
    EXPECT_FALSE(board.recent[1].openable);
    EXPECT_TRUE(board.samples.empty());
}

TEST(LaunchBoard, EdgesOfTheList) {
    const LaunchBoard empty = LaunchBoard::assemble({}, samples::SampleCatalog::all());
    EXPECT_FALSE(empty.resume.has_value());
    EXPECT_TRUE(empty.recent.empty());
    ASSERT_EQ(empty.samples.size(), 2u);

    // Nothing can be resumed, but both projects stay listed.
    const LaunchBoard gone = LaunchBoard::assemble({project("A", true), project("B", true)}, {});
    EXPECT_FALSE(gone.resume.has_value());
    EXPECT_EQ(gone.recent.size(), 2u);

    const LaunchBoard ageless = LaunchBoard::assemble({project("A", false, std::nullopt)}, {});
    ASSERT_TRUE(ageless.resume.has_value());
    EXPECT_EQ(ageless.resume->when, "");
}

TEST(LaunchBoard, SampleRowsFollowTheCatalogue) {
    const auto& catalog = samples::SampleCatalog::all();
    const LaunchBoard board = LaunchBoard::assemble({}, catalog);
    // Rows keep the catalogue's order and number, so one index serves both lists.
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const LaunchRow& row = board.samples[i];
        EXPECT_EQ(row.title, catalog[i].name);
        EXPECT_EQ(row.subtitle, catalog[i].blurb);
        EXPECT_EQ(row.detail, std::string(catalog[i].highlights[0]) + " \u00b7 " +
                                  std::string(catalog[i].highlights[1]) + " \u00b7 " +
                                  std::string(catalog[i].highlights[2]));
        EXPECT_EQ(row.when, "");
        EXPECT_TRUE(row.openable);
        EXPECT_EQ(row.target, LaunchTarget{SampleTarget{std::string(catalog[i].id)}});
    }
    EXPECT_EQ(board.samples[0].title, "Events");
    EXPECT_EQ(board.samples[1].title, "Chain");
}

TEST(LaunchBoard, ElapsedTexts) {
    // Units round down and weeks are the largest: 119 / 60 gives 1 minute, 2419200 / 604800 gives
    // 4 weeks. Pairs such as 59 and 60 sit on both sides of a change of unit, and one of a unit
    // drops the plural s. The largest value shows that the division does not overflow.
    const std::vector<std::pair<std::uint64_t, const char*>> cases = {
        {0, "just now"},
        {59, "just now"},
        {60, "1 min ago"},
        {119, "1 min ago"},
        {300, "5 mins ago"},
        {3599, "59 mins ago"},
        {3600, "1 hour ago"},
        {86399, "23 hours ago"},
        {172800, "2 days ago"},
        {604799, "6 days ago"},
        {604800, "1 week ago"},
        {2419200, "4 weeks ago"},
        {UINT64_MAX, "30500568904943 weeks ago"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(elapsed(s), text) << s;
}

}  // namespace
}  // namespace velmora::launch
