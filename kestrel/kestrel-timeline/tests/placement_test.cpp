/*
 * Checks the two stages that turn authored tracks into placed clips: validation of the track
 * indices, and resolution of one track's clips into half-open tick ranges under an overlap policy.
 * Most cases are table rows run through a shared loop, with refusals compared by their full
 * message text, so rewording an error in the placement code means changing the row here too. A
 * last test covers which sources may carry the video flag.
 */
#include "kestrel/kestrel-timeline/ir/placement.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel {
namespace {

using placement::Placement;
using test::clip;
using test::kTicks;
using test::track;

TEST(ValidateTracks, PrimaryAndUniqueIndices) {
    struct Case {
        std::vector<std::int32_t> indices;
        std::string error;  // empty: accepted
    };
    // The order of the rules shows in the rows. Two tracks at index 0 are reported as a wrong
    // primary count, not as a duplicate, and with both -1 and 2 repeated the message names -1.
    // Negative indices and gaps are accepted as long as 0 appears exactly once.
    const Case cases[] = {
        {{}, "tracks must be a non-empty array"},
        {{1, 2}, "exactly one track must have index 0 (the primary track); found 0"},
        {{0, 0}, "exactly one track must have index 0 (the primary track); found 2"},
        {{0, 3, 3}, "duplicate track index 3 — track indices must be unique"},
        {{-1, 0, -1, 2, 2}, "duplicate track index -1 — track indices must be unique"},
        {{-2, 0, 5}, ""},
    };
    for (const Case& c : cases) {
        std::vector<authoring::Track> tracks;
        // The tracks hold no clips, so an accepted row also shows that an empty track passes
        // validation.
        for (std::int32_t index : c.indices) tracks.push_back(track(index, {}));
        auto result = placement::validate_tracks(tracks);
        // The bare check returns the message itself and holds nothing on success, the opposite
        // sense of the result above, hence the opposite expectations below.
        auto bare = placement::validate_track_indices(tracks.size(), tracks);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
            EXPECT_FALSE(bare.has_value());
        } else {
            ASSERT_FALSE(result.has_value()) << c.error;
            EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(result.error().message(), c.error);
            EXPECT_EQ(bare, c.error);
        }
    }
}

TEST(ResolveTrackLane, PlacesUnderBothPolicies) {
    struct Case {
        const char* name;
        std::vector<ClipDescriptor> clips;
        OverlapPolicy policy;
        std::vector<Placement> expected;
    };
    // In each expected row the first four numbers are the clip's position in the list, its start
    // and end, and how much of its content was cut from the front. The split leaves clip 0 as [0,
    // 40) from content 0 and [60, 100) from content 60. The twice-trimmed clip loses 10 and then
    // 10 more, so it starts at 20 with content 20. Results are ordered by clip position, not by
    // time: there clip 0 comes first although it starts last.
    const Case cases[] = {
        {"back to back without offsets",
         {clip(1, "/a", 10), clip(2, "/b", 5)},
         OverlapPolicy::Error,
         {{0, 0, 10, 0, false, true}, {1, 10, 15, 0, false, true}}},
        {"touching pieces do not overlap",
         {clip(1, "/a", 10, 0), clip(2, "/b", 10, 10)},
         OverlapPolicy::Error,
         {{0, 0, 10, 0, false, true}, {1, 10, 20, 0, false, true}}},
        {"overwrite splits the earlier clip",
         {clip(1, "/a", 100, 0), clip(2, "/b", 20, 40)},
         OverlapPolicy::Overwrite,
         {{0, 0, 40, 0, false, true}, {0, 60, 100, 60, false, true}, {1, 40, 60, 0, false, true}}},
        {"overwrite removes a covered clip",
         {clip(1, "/a", 10, 5), clip(2, "/b", 30, 0)},
         OverlapPolicy::Overwrite,
         {{1, 0, 30, 0, false, true}}},
        {"cursor follows the overwritten clip's own end",
         {clip(1, "/a", 100, 0), clip(2, "/b", 80, 20), clip(3, "/c", 10)},
         OverlapPolicy::Overwrite,
         {{0, 0, 20, 0, false, true}, {1, 20, 100, 0, false, true}, {2, 100, 110, 0, false, true}}},
        {"a tail trimmed twice keeps counting its consumed content",
         {clip(1, "/a", 100, 0), clip(2, "/b", 10, 0), clip(3, "/c", 10, 10)},
         OverlapPolicy::Overwrite,
         {{0, 20, 100, 20, false, true}, {1, 0, 10, 0, false, true}, {2, 10, 20, 0, false, true}}},
    };
    for (const Case& c : cases) {
        auto placed = placement::resolve_track_lane(track(0, c.clips), c.policy, kTicks);
        ASSERT_TRUE(placed.has_value()) << c.name << ": " << placed.error().message();
        EXPECT_EQ(*placed, c.expected) << c.name;
    }
}

TEST(ResolveTrackLane, Refusals) {
    ClipDescriptor tiny = clip(1, "/tiny", 1);
    // One unit of 1/96000 is half a tick of the 48 kHz timeline and resolves to zero samples.
    tiny.timebase = Timebase{1, 96000};
    tiny.offset = Timestamp{-5.0, kTicks};  // never looked at: the duration fails first
    ClipDescriptor late = clip(2, "/late", 10);
    // A double cannot hold the largest 64-bit integer and rounds it up to 2^63. The expected
    // message still prints 9223372036854775807, so the resolved position has to be capped there,
    // and adding the 10 samples of duration then goes past the range.
    late.offset = Timestamp{static_cast<double>(std::numeric_limits<std::int64_t>::max()), kTicks};
    struct Case {
        const char* name;
        std::vector<ClipDescriptor> clips;
        std::string error;
    };
    // Messages name a clip by its source path. The overlap row reports the shared range only: [0,
    // 10) and [5, 15) meet on [5, 10).
    const Case cases[] = {
        {"sub-tick duration",
         {tiny},
         "Clip /tiny duration resolves to zero samples at the timeline timebase (shorter than one sample "
         "interval)"},
        {"negative offset",
         {clip(1, "/a", 10, -3)},
         "Clip /a offset resolves to a negative timeline position (-3 samples)"},
        {"overlap under Error",
         {clip(1, "/a", 10, 0), clip(2, "/b", 15, 5)},
         "Track 0: clip /b overlaps clip /a on [5, 10) — set overlap_policy to Overwrite to trim the earlier "
         "clip"},
        {"end beyond the last position",
         {late},
         "Clip /late ends past the last timeline position (9223372036854775807 + 10 samples does not fit a "
         "64-bit "
         "position)"},
    };
    for (const Case& c : cases) {
        auto placed = placement::resolve_track_lane(track(0, c.clips), OverlapPolicy::Error, kTicks);
        ASSERT_FALSE(placed.has_value()) << c.name;
        EXPECT_EQ(placed.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(placed.error().message(), c.error) << c.name;
    }
}

// A video flag on a MIDI clip is dropped rather than refused: the track still resolves and the
// clip keeps its audio. A placeholder has no file either, yet keeps the flag, and here shows that
// video can stand without audio.
TEST(ResolveTrackLane, VideoFlagNeedsAFileOrPlaceholder) {
    ClipDescriptor midi = clip(1, "", 10);
    midi.source = ClipSource::midi({});
    midi.play_video = true;
    ClipDescriptor placeholder = clip(2, "", 10);
    placeholder.source = ClipSource::placeholder();
    placeholder.play_video = true;
    placeholder.play_audio = false;
    auto placed = placement::resolve_track_lane(track(0, {midi, placeholder}), OverlapPolicy::Error, kTicks);
    ASSERT_TRUE(placed.has_value());
    EXPECT_FALSE((*placed)[0].has_video);
    EXPECT_TRUE((*placed)[0].has_audio);
    EXPECT_TRUE((*placed)[1].has_video);
    EXPECT_FALSE((*placed)[1].has_audio);
}

}  // namespace
}  // namespace kestrel
