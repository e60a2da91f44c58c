/*
 * Checks what happens to a session when ops change its routing, its project settings or the values
 * of its tracks. Most tests pass a starting session and a table of cases to check_table, where a
 * case pairs an op with the description it must report, or with nullopt when it must be refused.
 * The expectations hold only if each case starts from the session given, not from the result of
 * the case before. Where a description can't show the outcome, a test reduces ops on its own
 * Session and reads the fields, and the undo test drives a SessionHarness, whose undo and redo
 * stacks it inspects.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using routing::TrackOutput;
using routing::TrackSend;
using testing::add_track;
using testing::check_case;
using testing::check_table;
using testing::rich_session;
using testing::same_state;

// The rich session with an audio bus 5 "Aux" and an events bus 6 "Ev"; Verb
// outputs to Aux.
Session routed() {
    // Track ids in these tests: 1 is Gtr, 2 is Keys with its sampler, 3 is the bus Verb and 4 is a
    // picture lane. The op tables refer to them by number.
    Session s = rich_session();
    // EXPECT and not ASSERT, because a fatal gtest assertion can't stand in a function that
    // returns a value. A refused add is reported, but the session is still returned.
    EXPECT_TRUE(s.reduce_op(add_track(5, "Aux", devices::Domain::Audio, TrackRole::Bus)).has_value());
    EXPECT_TRUE(s.reduce_op(add_track(6, "Ev", devices::Domain::Events, TrackRole::Bus)).has_value());
    // With Verb already feeding Aux, any route from Aux to Verb closes a loop. The cases that lead
    // back depend on this line.
    s.track_mut(3)->output = TrackOutput::track(5);
    return s;
}

// The defaults let a case spell out just the field it changes, and make send(3) equal to another
// send(3), which the case that changes nothing needs.
TrackSend send(TrackId to, float level = -6.0f, routing::SendTap tap = routing::SendTap::Post,
               bool enabled = true) {
    return TrackSend{to, level, tap, enabled};
}

// Refusals come from two sources here: a target the track can't feed, and a request that equals
// what is already set, as with Gtr, which goes to master from the start. Keys may feed the audio
// bus because its sampler turns events into audio.
TEST(RoutingReducer, Outputs) {
    check_table(
        routed(),
        {
            {"to itself", op::SetTrackOutput{TrackOutput::track(1), 1}, std::nullopt},
            {"to a lane", op::SetTrackOutput{TrackOutput::track(2), 1}, std::nullopt},
            {"to a bus of another domain", op::SetTrackOutput{TrackOutput::track(6), 1}, std::nullopt},
            {"to a bus that leads back", op::SetTrackOutput{TrackOutput::track(3), 5}, std::nullopt},
            {"to a missing track", op::SetTrackOutput{TrackOutput::track(9), 1}, std::nullopt},
            {"to master as it is", op::SetTrackOutput{TrackOutput::master(), 1}, std::nullopt},
            {"to a bus", op::SetTrackOutput{TrackOutput::track(3), 1}, "Routed Gtr to Verb"},
            {"an instrument to a bus", op::SetTrackOutput{TrackOutput::track(3), 2}, "Routed Keys to Verb"},
            {"back to master", op::SetTrackOutput{TrackOutput::master(), 3}, "Routed Verb to master"},
        });
}

TEST(RoutingReducer, Inputs) {
    // Channels count from zero here and from one in the description, so pair(2) is reported as
    // "3-4".
    const routing::InputEndpoint interface {
        routing::InputDeviceRef::named("Interface"), routing::InputChannels::pair(2)
    };
    // Gtr has no input of its own in the rich session, so clearing one counts as an edit only
    // after an input has been put in place.
    Session with_input = rich_session();
    with_input.track_mut(1)->input = interface;
    check_case(with_input,
               {"clear", op::SetTrackInput{std::nullopt, 1}, "Set Gtr input to Default input · 1"});
    check_table(rich_session(),
                {
                    {"clear what is clear", op::SetTrackInput{std::nullopt, 1}, std::nullopt},
                    {"set", op::SetTrackInput{interface, 1}, "Set Gtr input to Interface · 3-4"},
                    {"set on a missing track", op::SetTrackInput{interface, 9}, std::nullopt},
                });
}

// SetSends carries the whole new list, not one change to it. The description comes from comparing
// the lists: one altered field is named, one added send names its receiver, and a swapped receiver
// falls back to "Changed Gtr's sends".
TEST(RoutingReducer, Sends) {
    Session one_send = routed();
    one_send.track_mut(1)->sends = {send(3)};
    Session at_limit = routed();
    at_limit.track_mut(1)->sends = {send(3, 12.0f)};
    // The request for 30 dB is limited to 12 dB before it is compared with the held send. The two
    // are then equal, so nothing would change and the op is refused.
    check_case(at_limit,
               {"a level beyond the limit already there", op::SetSends{{send(3, 30.0f)}, 1}, std::nullopt});

    check_table(one_send,
                {
                    {"a level", op::SetSends{{send(3, -3.0f)}, 1}, "Set Gtr's send to Verb to -3.0 dB"},
                    {"a tap", op::SetSends{{send(3, -6.0f, routing::SendTap::Pre)}, 1},
                     "Made Gtr's send to Verb pre-fader"},
                    {"switched off", op::SetSends{{send(3, -6.0f, routing::SendTap::Post, false)}, 1},
                     "Disabled Gtr's send to Verb"},
                    {"removed", op::SetSends{{}, 1}, "Removed Gtr's send to Verb"},
                    {"one more", op::SetSends{{send(5), send(3)}, 1}, "Sent Gtr to Aux"},
                    {"another receiver", op::SetSends{{send(5)}, 1}, "Changed Gtr's sends"},
                    {"as they are", op::SetSends{{send(3)}, 1}, std::nullopt},
                });

    // Gtr starts without sends here. Two sends to one bus are refused even though their levels
    // differ, and Aux can't send to Verb because Verb already outputs to Aux.
    check_table(routed(),
                {
                    {"a first send", op::SetSends{{send(3)}, 1}, "Sent Gtr to Verb"},
                    {"a level above the range", op::SetSends{{send(3, 30.0f)}, 1}, "Sent Gtr to Verb"},
                    {"two sends to one bus", op::SetSends{{send(3), send(3, -3.0f)}, 1}, std::nullopt},
                    {"a send to a lane", op::SetSends{{send(2)}, 1}, std::nullopt},
                    {"a send to itself", op::SetSends{{send(5)}, 5}, std::nullopt},
                    {"a send that leads back", op::SetSends{{send(3)}, 5}, std::nullopt},
                    {"sends of a missing track", op::SetSends{{send(3)}, 9}, std::nullopt},
                });

    Session s = routed();
    // The description of an accepted send doesn't show its level, so the stored value is read
    // directly: 30 dB has become 12 dB.
    ASSERT_TRUE(s.reduce_op(op::SetSends{{send(3, 30.0f)}, 1}).has_value());
    EXPECT_EQ(s.track(1)->sends[0].level_db, 12.0f);
}

// Taking the sampler off Keys leaves it putting out events under routes to an
// audio bus. Those routes stay; a new one is refused, and undoing the edits that
// dropped them puts them back instead of refusing the undo.
TEST(RoutingReducer, UndoPutsBackRoutesThatADeviceEditLeftStanding) {
    Session start = routed();
    // Both routes are written before the harness takes the session, so they are part of its
    // starting state and no undo step removes them.
    start.track_mut(2)->output = TrackOutput::track(3);
    start.track_mut(2)->sends = {send(5)};
    testing::SessionHarness h(start);
    ASSERT_TRUE(h.apply(op::RemoveDevice{2, 201}).has_value());
    // A copy taken by value, so the later edits don't alter it and it can serve as the state the
    // two undos must reach.
    const Session without_sampler = h.read();
    EXPECT_EQ(without_sampler.track(2)->sends, std::vector<TrackSend>{send(5)});

    // The send to Aux is already there, but the one to Verb is new, and Keys now puts out events.
    // The list is refused as a whole.
    EXPECT_FALSE(h.apply(op::SetSends{{send(5), send(3)}, 2}).has_value());
    ASSERT_TRUE(h.apply(op::SetSends{{}, 2}).has_value());
    // The group makes two ops one undo step. With the cleared sends before it, that gives two
    // steps after the removal of the device.
    ASSERT_TRUE(h.group({op::SetTrackOutput{TrackOutput::master(), 2}, op::SetMuted{2, true}}, "Quiet Keys"));
    // The output to Verb was dropped by the group, so setting it again counts as a new route and
    // is refused, although the same route stood a moment ago.
    EXPECT_FALSE(h.apply(op::SetTrackOutput{TrackOutput::track(3), 2}).has_value());

    // The first undo reverts the group and the second puts the send back. A redo stack of exactly
    // two also shows that the refused edits left no step of their own.
    h.undo();
    h.undo();
    EXPECT_TRUE(h.read().redo_stack.size() == 2 && same_state(h.read(), without_sampler));
    h.redo();
    h.redo();
    EXPECT_TRUE(h.read().track(2)->sends.empty());
    EXPECT_EQ(h.read().track(2)->output, TrackOutput::master());
    // Three steps to take back after the redos: the group, the cleared sends and the removed
    // device.
    for (int k = 0; k < 3; ++k) h.undo();
    // Taking the device off and putting it back are written in the ledger.
    EXPECT_TRUE(h.read().undo_stack.empty() && testing::same_document_but_ledger(h.read(), start));
}

// A level that is not a number would be stored as it is (clamping keeps NaN),
// and the session document could not be read back.
TEST(RoutingReducer, ASendLevelThatIsNotANumberIsRefused) {
    // Infinity, unlike NaN, can be ordered against the ends of the range, so clamping turns it
    // into the lowest level and the send is accepted.
    check_table(routed(),
                {
                    {"NaN", op::SetSends{{send(3, std::nanf(""))}, 1}, std::nullopt},
                    {"minus infinity is the lowest level",
                     op::SetSends{{send(3, -std::numeric_limits<float>::infinity())}, 1}, "Sent Gtr to Verb"},
                });
}

// The result of create is dereferenced unchecked, so its arguments must fit together; format,
// layout and panner are all made from the same mono layout.
routing::AudioTrack mono(TrackId id, float volume = -20.0f) {
    const auto layout = routing::ChannelLayout::mono();
    routing::MixStrip strip;
    strip.volume_db = volume;
    return *routing::AudioTrack::create(id, routing::TrackFormat::fixed(layout), layout, strip,
                                        routing::Panner::centred(layout));
}

TEST(RoutingReducer, MultichannelRecords) {
    Session no_record = rich_session();
    // The op replaces an existing record. With the entry for Keys erased it is refused, even
    // though the record offered carries the right track id.
    no_record.multichannel.tracks.erase(2);
    check_case(no_record, {"a track without a record", op::SetMultichannelTrack{mono(2), 2}, std::nullopt});

    routing::RoutingGraph graph;
    // A valid connection from Gtr to the project output, with each of two channels mapped to the
    // same channel on the other side.
    graph.connections.push_back({routing::Endpoint::track(1), routing::Endpoint::project_output(),
                                 routing::ChannelMatrix{2, 2, {{0, 0, 0.0f}, {1, 1, 0.0f}}},
                                 routing::ChannelAdaptation::identity()});
    // Differs from the valid graph in its source alone, so the refusal can be put down to track
    // 99, which doesn't exist.
    routing::RoutingGraph bad = graph;
    bad.connections[0].source = routing::Endpoint::track(99);
    routing::ProjectOutput stage;
    stage.name = "Stage";
    // The rich session holds a default graph and a default project output, so setting those again
    // changes nothing and is refused. A record must also carry the id of the track it is set on,
    // which mono(2) on track 1 does not.
    check_table(
        rich_session(),
        {
            {"mono", op::SetMultichannelTrack{mono(1), 1}, "Set Gtr channel format"},
            {"the current record",
             op::SetMultichannelTrack{Session::default_audio_track(*rich_session().track(1)), 1},
             std::nullopt},
            {"another track's record", op::SetMultichannelTrack{mono(2), 1}, std::nullopt},
            {"a picture lane", op::SetMultichannelTrack{mono(4), 4}, std::nullopt},
            {"routing", op::SetMultichannelRouting{graph}, "Updated channel routing"},
            {"the current routing", op::SetMultichannelRouting{routing::RoutingGraph{}}, std::nullopt},
            {"routing from a missing track", op::SetMultichannelRouting{bad}, std::nullopt},
            {"project output", op::SetProjectOutput{stage}, "Set project output format"},
            {"the current project output", op::SetProjectOutput{routing::ProjectOutput{}}, std::nullopt},
        });

    // The stored record carries the track's own volume, mute and solo.
    Session s = rich_session();
    s.track_mut(1)->volume_db = -3.0f;
    s.track_mut(1)->solo = true;
    ASSERT_TRUE(s.reduce_op(op::SetMultichannelTrack{mono(1, -20.0f), 1}).has_value());
    // The record offered had -20 dB, but the track's -3 dB wins; the layout below does come from
    // the record.
    EXPECT_EQ(s.multichannel.tracks.at(1).strip.volume_db, -3.0f);
    EXPECT_TRUE(s.multichannel.tracks.at(1).strip.solo);
    EXPECT_EQ(s.multichannel.tracks.at(1).layout, routing::ChannelLayout::mono());
}

TEST(SettingsReducer, ProjectSettings) {
    const Session base = rich_session();
    // Works on a fresh copy of the base and starts from its current settings, so a block differs
    // just in the fields its lambda sets. Session and result are both returned, so that a refusal
    // can be checked for having left the session alone.
    const auto apply = [&](const auto& change) {
        Session s = base;
        ProjectSettings settings = s.settings();
        change(settings);
        auto result = s.reduce_op(op::SetProjectSettings{settings});
        return std::pair{std::move(s), std::move(result)};
    };

    // A session holding tracks keeps its rate; with nothing else changed that is a refusal.
    {
        auto [s, result] = apply([](ProjectSettings& p) { p.sample_rate = 96000; });
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(same_state(s, base));
    }
    {
        auto [s, result] = apply([](ProjectSettings& p) {
            p.sample_rate = 96000;
            p.name = "Tune";
        });
        ASSERT_TRUE(result.has_value());
        // The rate is dropped without refusing the edit, because the name in the same op still
        // changes.
        EXPECT_EQ(s.sample_rate, 48000u);
        EXPECT_EQ(s.name, "Tune");
        EXPECT_EQ(result->playback, PlaybackImpact::None);  // a name alone
        EXPECT_TRUE(result->revision);
        // Compared with the settings as stored, not as asked for, so the dropped rate must not
        // appear in the text.
        EXPECT_EQ(result->description, *ProjectSettings::change_description(base.settings(), s.settings()));
    }
    // The project never ends before its content (clip 11 ends at 144000).
    {
        auto [s, result] = apply([](ProjectSettings& p) { p.length = Samples{1000}; });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(s.length, Samples{144000});
    }
    // A tempo change rebuilds playback.
    {
        auto [s, result] = apply([](ProjectSettings& p) { p.tempo = Tempo::from(90.0); });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->playback, PlaybackImpact::FullRebuild);
    }
    // A blank name keeps the current one; a name with spaces is stored as given.
    {
        auto [s, result] = apply([](ProjectSettings& p) { p.name = "  "; });
        EXPECT_FALSE(result.has_value());
        // The spaces stay here, whereas SetTrackName trims " Bass " to "Bass".
        auto [t, renamed] = apply([](ProjectSettings& p) { p.name = " Tune "; });
        ASSERT_TRUE(renamed.has_value());
        EXPECT_EQ(t.name, " Tune ");
    }
    // An empty session takes a new rate; undo restores every field.
    Session empty = Session::blank(1, "Song");
    ProjectSettings faster = empty.settings();
    faster.sample_rate = 96000;
    faster.tempo = Tempo::from(140.0);
    // The expected text is built from the clamped settings, since those are what the session
    // stores.
    check_case(empty, {"rate and tempo", op::SetProjectSettings{faster},
                       *ProjectSettings::change_description(empty.settings(), faster.clamped())});
}

// An inverse carries the value the session held, so undo puts back a loaded
// value that a fresh edit would clamp or trim.
TEST(TrackReducerInverses, RestoreLoadedValuesExactly) {
    Session loaded = rich_session();
    // Written straight into the fields, which skips the limits an op would apply: 20 dB is above
    // the 12 dB ceiling, and -100 dB is below the master's floor of -60 dB.
    loaded.track_mut(1)->volume_db = 20.0f;
    // The multichannel record repeats the track's volume, so both must start at 20 dB for undo to
    // have the same value to put back in both.
    loaded.multichannel.tracks.at(1).strip.volume_db = 20.0f;
    loaded.master_db = -100.0f;
    loaded.track_mut(1)->name = " Gtr ";
    // The double spaces in the expected texts come from the loaded name " Gtr ", which is quoted
    // untrimmed.
    check_table(loaded, {
                            {"volume", op::SetVolume{1, 0.0f}, "Set  Gtr  volume to +0.0 dB"},
                            {"master volume", op::SetMasterVolume{0.0f}, "Set master volume to +0.0 dB"},
                            {"name", op::SetTrackName{"Bass", 1}, "Renamed  Gtr  to Bass"},
                        });

    Session s = loaded;
    const auto volume = s.reduce_op(op::SetVolume{1, 0.0f});
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(volume->inverse, SessionOp(op::SetVolume{1, 20.0f}));
    // The inverse goes through reduce_inverse. A plain reduce_op would treat 20 dB as a fresh edit
    // and store 12 dB, as the lines further down show.
    ASSERT_TRUE(testing::reduce_inverse(s, volume->inverse).has_value());
    EXPECT_EQ(s.track(1)->volume_db, 20.0f);
    EXPECT_EQ(s.multichannel.tracks.at(1).strip.volume_db, 20.0f);

    // Fresh edits still clamp and trim.
    Session fresh = rich_session();
    ASSERT_TRUE(fresh.reduce_op(op::SetVolume{1, 20.0f}).has_value());
    EXPECT_EQ(fresh.track(1)->volume_db, 12.0f);
    ASSERT_TRUE(fresh.reduce_op(op::SetMasterVolume{-100.0f}).has_value());
    EXPECT_EQ(fresh.master_db, -60.0f);
    ASSERT_TRUE(fresh.reduce_op(op::SetTrackName{" Bass ", 1}).has_value());
    EXPECT_EQ(fresh.track(1)->name, "Bass");
}

}  // namespace
}  // namespace velmora
