#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using devices::Domain;
using routing::TrackOutput;
using testing::audio_clip;
using testing::SessionBuilder;

std::vector<TreeRow> rows(std::initializer_list<std::pair<TrackId, std::size_t>> list) {
    std::vector<TreeRow> out;
    for (const auto& [t, d] : list) out.push_back({t, d});
    return out;
}

TEST(TrackTree, TreeOrderNestsChildrenInTrackOrder) {
    // A folder A holding B and C, D on master.
    Session s =
        SessionBuilder().bus(1, "A").lane(2, "B").lane(3, "C").lane(4, "D").output(2, 1).output(3, 1).build();
    EXPECT_EQ(s.tree_order(), rows({{1, 0}, {2, 1}, {3, 1}, {4, 0}}));
    s.track_order = {1, 3, 2, 4};
    EXPECT_EQ(s.tree_order(), rows({{1, 0}, {3, 1}, {2, 1}, {4, 0}}));

    // A folder in a folder, the inner folder's children above it in the order.
    Session nested = SessionBuilder()
                         .bus(1, "OUTER")
                         .lane(2, "KICK")
                         .lane(3, "SNARE")
                         .bus(4, "INNER")
                         .output(2, 4)
                         .output(3, 4)
                         .output(4, 1)
                         .build();
    EXPECT_EQ(nested.tree_order(), rows({{1, 0}, {4, 1}, {2, 2}, {3, 2}}));
    EXPECT_EQ(nested.subtree(1), (std::vector<TrackId>{2, 3, 4}));
    EXPECT_EQ(nested.subtree(4), (std::vector<TrackId>{2, 3}));
    EXPECT_EQ(nested.children(1), (std::vector<TrackId>{4}));
    EXPECT_TRUE(nested.subtree(2).empty());

    // An output into a removed track makes a root; an id of the order missing
    // from the map is shown as a root too.
    Session orphan = SessionBuilder().lane(1, "A").lane(2, "B").output(2, 9).build();
    orphan.track_order.push_back(7);
    EXPECT_EQ(orphan.tree_order(), rows({{1, 0}, {2, 0}, {7, 0}}));
}

TEST(TrackTree, OutputLoopsAreShownFlatAtTheEnd) {
    // Buses X and Y feed each other, lane Z sits in X, lane W on master.
    Session s = SessionBuilder()
                    .bus(1, "X")
                    .bus(2, "Y")
                    .lane(3, "Z")
                    .lane(4, "W")
                    .output(1, 2)
                    .output(2, 1)
                    .output(3, 1)
                    .edit(1, [](Track& t) { t.volume_db = -1.0f; })
                    .edit(2, [](Track& t) { t.volume_db = -2.0f; })
                    .edit(3, [](Track& t) { t.volume_db = -4.0f; })
                    .build();
    EXPECT_EQ(s.tree_order(), rows({{4, 0}, {1, 0}, {2, 0}, {3, 0}}));
    const auto fold = s.mix_fold(3);
    EXPECT_EQ(fold.depth, 3u);
    EXPECT_EQ(fold.volume_db, -7.0f);
    // Subtree of a track in a loop holds the track itself.
    EXPECT_EQ(s.subtree(1), (std::vector<TrackId>{1, 2, 3}));

    // A track whose output names itself.
    Session self = SessionBuilder().bus(1, "SELF").lane(2, "IN").output(1, 1).output(2, 1).build();
    EXPECT_EQ(self.tree_order(), rows({{1, 0}, {2, 0}}));
    EXPECT_EQ(self.subtree(1), (std::vector<TrackId>{1, 2}));
}

TEST(TrackTree, GroupMembersKeepFoldersWhole) {
    // F holds G; M the master; H a lane.
    Session s = SessionBuilder().lane(4, "H").bus(1, "F").lane(2, "G").master(3).output(2, 1).build();
    EXPECT_EQ(s.group_members({2, 3, 4, 1, 99}), (std::vector<TrackId>{4, 1}));
    EXPECT_EQ(s.group_members({2}), (std::vector<TrackId>{2}));
    EXPECT_TRUE(s.group_members({}).empty());

    // Two buses feeding each other each lie below the other: neither is taken.
    Session loop = SessionBuilder().bus(1, "X").bus(2, "Y").lane(3, "Z").output(1, 2).output(2, 1).build();
    EXPECT_EQ(loop.group_members({1, 2, 3}), (std::vector<TrackId>{3}));
}

TEST(TrackTree, FolderTexts) {
    // Bus 1 holds bus 2, which holds lane 3; bus 4 is empty.
    Session s = SessionBuilder()
                    .bus(1, "OUT")
                    .bus(2, "IN")
                    .lane(3, "L")
                    .bus(4, "EMPTY")
                    .lane(5, "KEYS", Domain::Events)
                    .catalog_device(5, 4, 50)
                    .output(2, 1)
                    .output(3, 2)
                    .build();
    struct Case {
        TrackId track;
        std::optional<std::string> summary;
        std::string detail;
    };
    for (const Case& c : std::initializer_list<Case>{{1, "2 trks", "folder"},
                                                     {2, "1 trk", "folder"},
                                                     {3, std::nullopt, "audio"},
                                                     {4, std::nullopt, "aux"},
                                                     {5, std::nullopt, "synth"},
                                                     {9, std::nullopt, "—"}}) {
        EXPECT_EQ(s.folder_summary(c.track), c.summary) << c.track;
        EXPECT_EQ(s.track_kind_detail(c.track), c.detail) << c.track;
    }
}

TEST(TrackTree, FolderOverview) {
    // Folder 1 with five lanes (2..6) holding one clip each, and a bus 7 in it.
    SessionBuilder b;
    b.bus(1, "F");
    for (TrackId id = 2; id <= 6; ++id)
        b.lane(id, "L").output(id, 1).clip(id, audio_clip(id * 10, id * 100, 100));
    b.bus(7, "SUB").output(7, 1);
    const Session s = b.build();

    const auto lanes = s.folder_overview(1, Samples{0}, Samples{10000}, 0);
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[0].track, 2u);
    EXPECT_EQ(lanes[1].track, 4u);
    EXPECT_EQ(lanes[2].track, 6u);
    EXPECT_EQ(lanes[0].spans.size(), 2u);
    EXPECT_EQ(lanes[2].spans.size(), 1u);

    EXPECT_EQ(s.folder_overview(1, Samples{0}, Samples{10000}, 1).size(), 5u);
    EXPECT_EQ(s.folder_overview(1, Samples{0}, Samples{10000}, 9).size(), 5u) << "a step above 4 takes 58";
    EXPECT_TRUE(s.folder_overview(1, Samples{5000}, Samples{6000}, 0).empty()) << "no clip in the window";
    EXPECT_TRUE(s.folder_overview(7, Samples{0}, Samples{10000}, 0).empty()) << "no lanes";

    // Spans are cut to the window and sorted by start; touching ends give none.
    Session one = SessionBuilder()
                      .bus(1, "F")
                      .lane(2, "L")
                      .output(2, 1)
                      .clip(2, audio_clip(1, 10, 40))
                      .clip(2, audio_clip(2, 0, 20))
                      .clip(2, audio_clip(3, 40, 5))
                      .build();
    const auto cut = one.folder_overview(1, Samples{20}, Samples{40}, 2);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].spans, (std::vector<std::pair<Samples, Samples>>{{Samples{20}, Samples{20}}}));
    const auto all = one.folder_overview(1, Samples{0}, Samples{100}, 2);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].spans,
              (std::vector<std::pair<Samples, Samples>>{
                  {Samples{0}, Samples{20}}, {Samples{10}, Samples{40}}, {Samples{40}, Samples{5}}}));
}

TEST(TrackTree, FeedsAndTargets) {
    // Lane 1 outputs to bus 2 and sends to buses 2 and 3; bus 3 outputs to bus 4;
    // an events lane 5 without an instrument.
    Session s = SessionBuilder()
                    .lane(1, "A")
                    .bus(2, "X")
                    .bus(3, "Y")
                    .bus(4, "Z")
                    .lane(5, "EV", Domain::Events)
                    .output(1, 2)
                    .send(1, 3, -6.0f)
                    .send(1, 2)
                    .output(3, 4)
                    .build();
    const auto into_x = s.feeds(2);
    ASSERT_EQ(into_x.size(), 2u);
    EXPECT_EQ(into_x[0], (Feed{1, routing::FeedKind::output()}));
    EXPECT_EQ(into_x[1].kind.kind, routing::FeedKind::Send);
    EXPECT_EQ(into_x[1].kind.index, 1u);

    EXPECT_EQ(s.send_refusal(1, 2), RouteRefusal::AlreadyFeeds);
    EXPECT_EQ(s.send_refusal(1, 4), std::nullopt);
    EXPECT_EQ(s.send_refusal(1, 1), RouteRefusal::FeedsItself);
    EXPECT_EQ(s.send_targets(1), (std::vector<TrackId>{4}));
    EXPECT_EQ(s.bus_targets(1), (std::vector<TrackId>{2, 3, 4}));
    EXPECT_EQ(s.bus_targets(4), (std::vector<TrackId>{2})) << "Y and Z already feed Z";
    EXPECT_TRUE(s.bus_targets(5).empty());

    // Sending to the bus a track already outputs to is allowed once.
    Session out = SessionBuilder().lane(1, "A").bus(2, "X").output(1, 2).build();
    EXPECT_EQ(out.send_refusal(1, 2), std::nullopt);
}

TEST(TrackTree, Lookups) {
    Session s = SessionBuilder().lane(1, "A").bus(2, "X").build();
    s.track_order.push_back(9);
    EXPECT_EQ(s.track_at(1)->id, 2u);
    EXPECT_EQ(s.track_at(2), nullptr) << "the id there names no track";
    EXPECT_EQ(s.track_at(3), nullptr);
    EXPECT_EQ(s.track_index(2), 1u);
    EXPECT_EQ(s.track_index(5), std::nullopt);
    EXPECT_NE(s.chain(1), nullptr);
    EXPECT_EQ(s.chain(5), nullptr);
    EXPECT_NE(s.audio_track(1), nullptr);
    EXPECT_EQ(s.route_to_project_output(1), nullptr);
    EXPECT_FALSE(s.any_solo());
    s.track_mut(2)->solo = true;
    EXPECT_TRUE(s.any_solo());
    EXPECT_EQ(session::noun_count(0, "track"), "0 tracks");
}

}  // namespace
}  // namespace velmora
