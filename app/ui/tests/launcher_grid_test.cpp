// The launcher grid's loop, with cell builders that record what they were asked for: one cell
// per track in every row, in the session's track order, and no cells without tracks.
#include "app/ui/chain_panel/launcher_grid.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace launcher_grid_test {
namespace {

using velmora::testing::SessionBuilder;

// The calls of one grid, as "h1", "r0", "s1.0", "f1"; and how many children each container got.
struct Recorded {
    // One list shared by all four builders, so it records the order between headers, rows, slots
    // and footers as well as within each.
    std::vector<std::string> calls;
    std::size_t headers = 0;
    std::size_t rows = 0;
    std::size_t footers = 0;
};

// Runs launcher_grid once with builders that log into out and return empty boxes. The boxes need
// no content, since only the order of the calls and the number of children in each container are
// examined. The builders capture out by reference, so they are usable only inside this function.
Recorded record(const Session& s) {
    Recorded out;
    const LauncherCells cells{
        [&](const Track& t) {
            out.calls.push_back(fmt::format("h{}", t.id));
            return gui::Div{};
        },
        [&](std::size_t r) {
            out.calls.push_back(fmt::format("r{}", r));
            return gui::Div{};
        },
        [&](const Track& t, std::size_t r) {
            out.calls.push_back(fmt::format("s{}.{}", t.id, r));
            return gui::Div{};
        },
        [&](const Track& t) {
            out.calls.push_back(fmt::format("f{}", t.id));
            return gui::Div{};
        },
    };
    gui::Div headers;
    gui::Div rows;
    gui::Div footers;
    launcher_grid(s, cells, headers, rows, footers);
    out.headers = headers.children.size();
    out.rows = rows.children.size();
    out.footers = footers.children.size();
    return out;
}

// Returns the builder, not a finished session, so each case can add scenes first. The bus sits
// between two lanes to show that it gets a column like them.
SessionBuilder three_tracks() { return SessionBuilder().lane(1, "Drums").bus(2, "Verb").lane(3, "Bass"); }

TEST(LauncherGrid, HeadersRowsOfSlotsAndFootersFollowTheTrackOrder) {
    struct Case {
        const char* what;
        Session session;
        std::vector<std::string> calls;
        std::size_t rows;
    };
    const Session two_scenes = three_tracks().scene("A", 0).scene("B", 96000).build();
    Session moved = two_scenes;
    // Only the order changes; the tracks keep their ids, so the calls for track 2 now come first
    // in the headers, in each row and in the footers.
    moved.track_order = {2, 1, 3};
    Session stale = two_scenes;
    // Id 9 belongs to no track and must yield no cell. Track 2 still exists but is absent from the
    // order, so it gets none either.
    stale.track_order = {1, 9, 3};
    const Case cases[] = {
        {"three tracks, two scenes",
         two_scenes,
         {"h1", "h2", "h3", "r0", "s1.0", "s2.0", "s3.0", "r1", "s1.1", "s2.1", "s3.1", "f1", "f2", "f3"},
         2},
        {"second track moved first",
         moved,
         {"h2", "h1", "h3", "r0", "s2.0", "s1.0", "s3.0", "r1", "s2.1", "s1.1", "s3.1", "f2", "f1", "f3"},
         2},
        {"an id that names no track is skipped",
         stale,
         {"h1", "h3", "r0", "s1.0", "s3.0", "r1", "s1.1", "s3.1", "f1", "f3"},
         2},
        {"no scenes: headers and footers only",
         three_tracks().build(),
         {"h1", "h2", "h3", "f1", "f2", "f3"},
         0},
        {"no tracks: nothing, scenes or not", SessionBuilder().scene("A", 0).build(), {}, 0},
    };
    for (const Case& c : cases) {
        const Recorded r = record(c.session);
        EXPECT_EQ(r.calls, c.calls) << c.what;
        // In the last case this is 0 although the session has a scene: without tracks not even a
        // row is added.
        EXPECT_EQ(r.rows, c.rows) << c.what;
        // Headers and footers are compared with each other; the call list above already fixes how
        // many of each were built.
        EXPECT_EQ(r.headers, r.footers) << c.what;
    }
}

}  // namespace
}  // namespace launcher_grid_test
}  // namespace velmora::ui
