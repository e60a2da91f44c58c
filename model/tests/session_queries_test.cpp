/*
 * Checks what a Session reports about itself: whether a route is allowed, how outputs and send
 * changes read as text, where content ends, how long a source is and whether media is in use. The
 * tests build a session from buses(), Session::blank or rich_session(), then alter tracks, media
 * or the sample rate in place and ask again. Such direct writes skip the reducer, which lets a
 * test set up states like a routing loop. Since the session is carried from one expectation to the
 * next, the order of the lines inside a test matters.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using routing::TrackOutput;
using testing::add_track;
using testing::media_clip;
using testing::rich_session;

// Lane 1 "A" (audio), buses 2 "X" and 3 "Y" (audio), events lane 4 "Ev" without
// an instrument.
Session buses() {
    Session s = Session::blank(1, "Song");
    for (const auto& o : {add_track(1, "A"), add_track(2, "X", devices::Domain::Audio, TrackRole::Bus),
                          add_track(3, "Y", devices::Domain::Audio, TrackRole::Bus),
                          add_track(4, "Ev", devices::Domain::Events)}) {
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns void and does
        // not compile in a function that returns a Session.
        EXPECT_TRUE(s.reduce_op(o).has_value());
    }
    return s;
}

TEST(SessionQueries, RoutingRefusal) {
    Session s = buses();
    EXPECT_EQ(s.routing_refusal(9, 9), RouteRefusal::FeedsItself);  // even for a missing track
    EXPECT_EQ(s.routing_refusal(1, 9), RouteRefusal::MissingTrack);
    EXPECT_EQ(s.routing_refusal(9, 2), RouteRefusal::MissingTrack);
    // Lane 4 differs from lane 1 in domain too, so this also fixes the order of the checks: the
    // role of the target is judged before its domain.
    EXPECT_EQ(s.routing_refusal(1, 4), RouteRefusal::NotAnAux);
    // Without an instrument the events lane puts out no audio, so a bus cannot take it.
    EXPECT_EQ(s.routing_refusal(4, 2), RouteRefusal::DomainMismatch);
    EXPECT_EQ(s.routing_refusal(1, 2), std::nullopt);
    // With 3 already sending to 2, a route from 2 to 3 would close the circle. The send is written
    // straight into the track.
    s.track_mut(3)->sends.push_back({2, 0.0f, routing::SendTap::Post, true});
    EXPECT_EQ(s.routing_refusal(2, 3), RouteRefusal::FeedbackLoop);
    s.track_mut(3)->sends.clear();
    // The same circle, now through the main output instead of a send: the search has to follow
    // both kinds of edge.
    s.track_mut(3)->output = TrackOutput::track(2);
    EXPECT_EQ(s.routing_refusal(2, 3), RouteRefusal::FeedbackLoop);
    EXPECT_EQ(s.routing_refusal(1, 3), std::nullopt);
    // Outputs that loop among other tracks end the walk.
    s.track_mut(2)->output = TrackOutput::track(3);
    // 3 and 2 now feed each other, and a walk from 3 in search of 1 would circle forever if it did
    // not stop at tracks it has already met.
    EXPECT_EQ(s.routing_refusal(1, 3), std::nullopt);

    EXPECT_EQ(route_refusal_text(RouteRefusal::MissingTrack), "that track is not in this session");
    EXPECT_EQ(route_refusal_text(RouteRefusal::NotAnAux), "only an aux track takes a route");
    EXPECT_EQ(route_refusal_text(RouteRefusal::FeedsItself), "a track cannot feed itself");
    EXPECT_EQ(route_refusal_text(RouteRefusal::FeedbackLoop), "that would feed this track back into itself");
    EXPECT_EQ(route_refusal_text(RouteRefusal::DomainMismatch),
              "this track does not put out what that one takes in");
    EXPECT_EQ(route_refusal_text(RouteRefusal::AlreadyFeeds), "this track already feeds that one");
}

TEST(SessionQueries, OutputLabelAndSendDescriptions) {
    Session s = buses();
    EXPECT_EQ(s.output_label(TrackOutput::master()), "master");
    EXPECT_EQ(s.output_label(TrackOutput::track(2)), "X");
    // A label is still given for an id that is not in the session, so callers need no check of
    // their own.
    EXPECT_EQ(s.output_label(TrackOutput::track(9)), "a missing track");

    using routing::TrackSend;
    const TrackSend x{2, -6.0f, routing::SendTap::Post, true};
    const TrackSend y{3, -6.0f, routing::SendTap::Post, true};
    // Same target as x with another gain, which makes it a changed send and not a new one. -0.04
    // rounds to "-0.0", so the sign outlives the rounding.
    const TrackSend x_later{2, -0.04f, routing::SendTap::Post, true};
    struct Row {
        std::vector<TrackSend> before, after;
        TrackId track;
        std::string text;
    };
    // A precise sentence needs exactly one send added, removed or altered. No change, a swapped
    // target (x to y) or two additions at once fall back to "Changed A's sends". Track 9 does not
    // exist, so its name becomes "track".
    for (const auto& row : std::initializer_list<Row>{
             {{}, {x}, 1, "Sent A to X"},
             {{x, y}, {y}, 1, "Removed A's send to X"},
             {{x, y}, {x_later, y}, 1, "Set A's send to X to -0.0 dB"},
             {{x}, {x}, 1, "Changed A's sends"},
             {{}, {}, 1, "Changed A's sends"},
             {{x}, {y}, 1, "Changed A's sends"},
             {{}, {x, y}, 1, "Changed A's sends"},
             {{}, {x}, 9, "Sent track to X"},
             {{}, {TrackSend{9, 0.0f, routing::SendTap::Post, true}}, 1, "Sent A to a missing track"},
         }) {
        EXPECT_EQ(s.send_change_description(row.track, row.before, row.after), row.text);
    }
}

TEST(SessionQueries, ContentEnd) {
    Session s = Session::blank(1, "Song");
    EXPECT_EQ(s.content_end(), std::nullopt);
    Track t = testing::lane(1, "A");
    t.slots.push_back(media_clip(5, 0, 900000));  // slots do not count
    s.tracks.emplace(1, t);
    s.track_order = {1};
    EXPECT_EQ(s.content_end(), std::nullopt);
    s.track_mut(1)->clips.push_back(media_clip(6, 0, 100));
    EXPECT_EQ(s.content_end(), Samples{100});
    // The end is the later of the last clip end and the last marker: 500 beats the clip's 100,
    // while the comment at 9000 is ignored.
    s.insert_ledger(500, LedgerKind::Marker, "M");
    s.insert_ledger(9000, LedgerKind::Comment, "not a marker");
    EXPECT_EQ(s.content_end(), Samples{500});
    // Start plus duration would wrap round to 94 in 64 bits, so the sum has to stop at the largest
    // value.
    s.track_mut(1)->clips.push_back(media_clip(7, std::numeric_limits<std::uint64_t>::max() - 5, 100));
    EXPECT_EQ(s.content_end(), Samples{std::numeric_limits<std::uint64_t>::max()});
}

TEST(SessionQueries, SourceExtent) {
    Session s = rich_session();
    // A copy, so the clip stays as it was while the session's rate and media are altered below.
    const MediaClip clip = *s.track(1)->clips[0].media();
    EXPECT_EQ(s.source_extent(clip), 480000u);
    // The extent is counted at the session's rate: twice the rate gives twice the samples for the
    // same source.
    s.sample_rate = 96000;
    EXPECT_EQ(s.source_extent(clip), 960000u);
    // frames × rate overflows 64 bits but the quotient fits.
    s.media[0].profile.audio[0].frames = std::numeric_limits<std::uint64_t>::max() / 4;
    // 96000 / 192000 halves the frame count, hence the second division by 2 in the expected value.
    s.media[0].profile.audio[0].sample_rate = 192000;
    EXPECT_EQ(s.source_extent(clip), std::numeric_limits<std::uint64_t>::max() / 4 / 2);
    // A rate of zero must not reach the division. The result is 0, which is distinct from the
    // nullopt given for an unknown stream or asset.
    s.media[0].profile.audio[0].sample_rate = 0;
    EXPECT_EQ(s.source_extent(clip), 0u);
    MediaClip other = clip;
    other.stream.kind.stream_index = 3;
    EXPECT_EQ(s.source_extent(other), std::nullopt);
    // Starts again from the valid clip so that the asset id is the only thing wrong.
    other = clip;
    other.asset = 9;
    EXPECT_EQ(s.source_extent(other), std::nullopt);
}

TEST(SessionQueries, MediaInUse) {
    const Session s = rich_session();
    EXPECT_TRUE(s.media_in_use(1));  // clips 10 and 11, and the sampler
    EXPECT_FALSE(s.media_in_use(2));
    Session slot = s;
    slot.track_mut(1)->slots[1] = media_clip(30, 0, 10);
    // The clip in the slot is pointed at asset 2, which nothing else uses. Media held only by a
    // slot counts as in use, although content_end() ignores slots.
    slot.track_mut(1)->slots[1]->content =
        MediaClip{2, *StreamSelection::audio(0, ChannelSelection::all()), {}};
    EXPECT_TRUE(slot.media_in_use(2));
}

TEST(SessionQueries, CountsScenesAndParameterTexts) {
    EXPECT_EQ(session::noun_count(0, "note"), "0 notes");
    EXPECT_EQ(session::noun_count(1, "note"), "1 note");
    EXPECT_EQ(session::noun_count(3, "track"), "3 tracks");

    const std::vector<Scene> scenes{{"A", Samples{0}, std::nullopt},
                                    {"B", Samples{100}, std::nullopt},
                                    {"C", Samples{100}, std::nullopt}};
    // The index is the number of scenes that start at or before the time, so 0 means that no scene
    // has begun.
    EXPECT_EQ(launcher::section_index({}, Samples{5}), 0u);
    EXPECT_EQ(launcher::section_index(scenes, Samples{0}), 1u);
    EXPECT_EQ(launcher::section_index(scenes, Samples{99}), 1u);
    // Two scenes share the start 100 and both are counted, which takes the result from 1 straight
    // to 3.
    EXPECT_EQ(launcher::section_index(scenes, Samples{100}), 3u);

    const Session s = rich_session();
    EXPECT_EQ(s.param_display(999, 0, 0.5), std::nullopt);
    EXPECT_TRUE(s.param_display(201, 0, 0.5).has_value());  // the sampler's own text
    EXPECT_EQ(s.param_display(100, 5, 0.5), std::nullopt);  // a plug-in without a reading
}

}  // namespace
}  // namespace velmora
