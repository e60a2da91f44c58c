/*
 * Checks how a track's volume, mute and solo are combined with those of the tracks its output
 * leads through, including loops and missing targets.
 */
#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

Track make_track(TrackId id, routing::TrackOutput output, float volume, bool muted = false,
                 bool solo = false) {
    Track t;
    t.id = id;
    t.output = output;
    t.volume_db = volume;
    t.muted = muted;
    t.solo = solo;
    return t;
}

TEST(SessionMixFoldTest, FoldsAlongTheOutputChainVisitingEachTrackOnce) {
    Session s = Session::blank(1, "fold");
    using routing::TrackOutput;
    // Tracks 1 and 2 feed each other, so the walk must stop on a repeat or it would not end.
    s.tracks[1] = make_track(1, TrackOutput::track(2), -1.0f);               // bus X feeds Y
    s.tracks[2] = make_track(2, TrackOutput::track(1), -2.0f, false, true);  // bus Y feeds X
    s.tracks[3] = make_track(3, TrackOutput::track(1), -4.0f);               // lane Z in X
    s.tracks[4] = make_track(4, TrackOutput::master(), 3.0f, true);
    s.tracks[5] = make_track(5, TrackOutput::track(99), 1.5f);  // feeds a missing track
    s.tracks[6] = make_track(6, TrackOutput::track(4), 0.5f);
    s.track_order = {1, 2, 3, 4, 5, 6};

    const auto z = s.mix_fold(3);
    EXPECT_EQ(z.depth, 3u) << "Z to X, X to Y, and the step from Y back to X that ends the walk";
    // -4 for Z, -1 for X and -2 for Y; the repeated X adds nothing.
    EXPECT_EQ(z.volume_db, -7.0f);
    EXPECT_FALSE(z.muted);
    // Solo comes from Y, two hops away.
    EXPECT_TRUE(z.soloed);

    EXPECT_EQ(s.mix_fold(4), (playback::MixFold{0, 3.0f, true, false}));
    EXPECT_EQ(s.mix_fold(5), (playback::MixFold{1, 1.5f, false, false}))
        << "the hop into a missing track counts";
    // 0.5 plus 3.0, with the mute taken from track 4.
    EXPECT_EQ(s.mix_fold(6), (playback::MixFold{1, 3.5f, true, false}));
    // An unknown id gives the default fold.
    EXPECT_EQ(s.mix_fold(42), (playback::MixFold{}));
}

}  // namespace
}  // namespace velmora
