/*
 * Checks how keyboard coverage is counted: how many places the focus can rest on, and which
 * offered operations no key reaches there. `measure` runs over a bare track map with an order list
 * and over a built session, where the focus's own contracts leave no gap. Gaps are produced by
 * feeding `tally` hand-made contracts, which add up in one shared report.
 */
#include "model/tracks/keyboard_coverage.hpp"

#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/track.hpp"

namespace velmora::keyboard {
namespace {

Track with_clips(std::vector<ClipId> ids) {
    Track t;
    for (ClipId id : ids) {
        Clip c;
        c.id = id;
        t.clips.push_back(std::move(c));
    }
    return t;
}

TEST(KeyboardCoverage, MeasuresEachTrackThenItsClipsInOrder) {
    EXPECT_EQ(measure({}, {}).targets, 0u);
    EXPECT_TRUE(measure({}, {}).mouse_only.empty());

    std::map<TrackId, Track> tracks;
    tracks.emplace(1, with_clips({10, 11}));
    tracks.emplace(2, with_clips({12}));
    const std::vector<TrackId> order{2, 1, 9};  // 9 has no track
    // Tracks 2 and 1 give two targets and clips 12, 10 and 11 three more, so 5; an ordered id
    // missing from the map is skipped, not counted.
    const CoverageReport report = measure(tracks, order);
    EXPECT_EQ(report.targets, 5u);
    // The focus's own contract: every operation it offers is reachable by key.
    EXPECT_TRUE(report.mouse_only.empty());
}

TEST(KeyboardCoverage, MeasuresASessionsTracksAndArrangementClips) {
    using velmora::testing::audio_clip;
    using velmora::testing::SessionBuilder;
    const CoverageReport empty = measure(SessionBuilder().build());
    EXPECT_EQ(empty.targets, 0u);
    EXPECT_TRUE(empty.mouse_only.empty());

    // Two tracks, three arrangement clips; a launcher slot's clip is no focus target.
    Clip in_slot = audio_clip(20, 0, 100);
    const Session session = SessionBuilder()
                                .lane(1, "A")
                                .lane(2, "B")
                                .scene("Intro", 0)
                                .clip(1, audio_clip(10, 0, 100))
                                .clip(1, audio_clip(11, 200, 100))
                                .clip(2, audio_clip(12, 0, 100))
                                .slot(2, 0, in_slot)
                                .build();
    const CoverageReport report = measure(session);
    EXPECT_EQ(report.targets, 5u);
    EXPECT_TRUE(report.mouse_only.empty());
}

TEST(KeyboardCoverage, ListsEachOfferedCodeNoKeyReachesPerOccurrence) {
    CoverageReport report;
    const KeyboardFocus track = KeyboardFocus::on_track(3);
    const KeyboardFocus clip = KeyboardFocus::on_clip(3, 7);
    // Code 2 has a key, so 1, 1 and 5 are left over; the second 1 stays in the list.
    tally(KeyboardContract{track, {1, 2, 1, 5}, {2}, false}, report);
    tally(KeyboardContract{clip, {4}, {}, true}, report);
    // A key for a code that is not offered is no gap, yet the contract still counts as the third
    // target.
    tally(KeyboardContract{clip, {}, {4}, true}, report);
    EXPECT_EQ(report.targets, 3u);
    // Vector equality fixes the order too: contracts as tallied, then codes as offered.
    const std::vector<std::pair<KeyboardFocus, std::uint8_t>> expected{
        {track, 1}, {track, 1}, {track, 5}, {clip, 4}};
    EXPECT_EQ(report.mouse_only, expected);
}

}  // namespace
}  // namespace velmora::keyboard
