/*
 * Checks the mixer commands: arm, mute and solo, levels, sends, outputs, channel layouts and
 * routes to the project output. Commands run inside the harness's `edit`, and the tests then look
 * at the session's state and its undo stack. The rule behind most checks is that a command which
 * changes nothing, or cannot apply, adds no undo step. Some commands refuse silently, so only the
 * stack shows it, while others return a result that carries the refusal. Step descriptions serve
 * as a short check of what a command decided, such as how many tracks it really changed.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace mix_commands_test {
namespace {

using devices::Domain;
using routing::ChannelLayout;
using routing::TrackOutput;
using testing::SessionBuilder;
using testing::SessionHarness;

using Cx = gui::Context<Session>;

// Lanes A (1), B (2), C (3), an events lane K (4), a bus X (5).
Session mixer() {
    // Track ids are written out because the tests refer to them directly; 5 is the one bus, and so
    // the only track that can take a send.
    return SessionBuilder()
        .lane(1, "A")
        .lane(2, "B")
        .lane(3, "C")
        .lane(4, "K", Domain::Events)
        .bus(5, "X")
        .build();
}

// Handles the empty stack itself, since `back` on an empty vector is undefined.
std::string last(const SessionHarness& h) {
    const auto& stack = h.read().undo_stack;
    return stack.empty() ? std::string("<none>") : stack.back().description;
}

// A selection is switched on if at least one of its tracks is off, and switched off only when they
// are all on.
TEST(MixCommands, SelectionTogglesSetAMixedSelectionWhole) {
    SessionHarness h(mixer());
    // Arms 1 and 3 but leaves 2, which makes the selection mixed.
    h.edit([](Session& s, Cx& cx) {
        s.toggle_arm(1, 0, cx);
        s.toggle_arm(3, 0, cx);
    });
    EXPECT_TRUE(h.read().tracks_would_arm({1, 2, 3}));
    h.edit([](Session& s, Cx& cx) { s.toggle_arm_tracks({1, 2, 3}, 0, cx); });
    // Counts changed tracks, not selected ones: 1 and 3 were armed already, so only track 2 is
    // counted.
    EXPECT_EQ(last(h), "Armed 1 track");
    EXPECT_TRUE(h.read().track(2)->armed);
    // The unknown id 99 is ignored; if it counted as a track that is not armed, the answer would
    // be true.
    EXPECT_FALSE(h.read().tracks_would_arm({1, 3, 99}));
    h.edit([](Session& s, Cx& cx) { s.toggle_arm_tracks({1, 3}, 0, cx); });
    EXPECT_EQ(last(h), "Disarmed 2 tracks");

    // One track is a plain flip, also when it is set already.
    h.edit([](Session& s, Cx& cx) {
        s.toggle_mute(2, 0, cx);
        s.toggle_mute_tracks({2}, 0, cx);
    });
    // The first call muted track 2 and the second, with a selection of one, unmuted it. The text
    // names the track where larger selections give a count.
    EXPECT_EQ(last(h), "Unmuted B");
    h.edit([](Session& s, Cx& cx) { s.toggle_mute_tracks({1, 2}, 0, cx); });
    EXPECT_EQ(last(h), "Muted 2 tracks");
    // Includes the bus, which can be soloed like a lane.
    h.edit([](Session& s, Cx& cx) { s.toggle_solo_tracks({5, 1}, 0, cx); });
    EXPECT_EQ(last(h), "Soloed 2 tracks");
    h.edit([](Session& s, Cx& cx) { s.toggle_solo_tracks({5, 1}, 0, cx); });
    EXPECT_EQ(last(h), "Unsoloed 2 tracks");

    // From here nothing may be recorded: unknown ids, an empty selection and an unknown single
    // track all leave the stack at this size.
    const std::size_t steps = h.read().undo_stack.size();
    h.edit([](Session& s, Cx& cx) {
        s.toggle_solo_tracks({98, 99}, 0, cx);
        s.toggle_solo_tracks({}, 0, cx);
        s.toggle_arm(99, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), steps);
    // With no tracks there is none to switch on, so the answer for an empty selection is false.
    EXPECT_FALSE(h.read().tracks_would_mute({}));
    EXPECT_FALSE(h.read().tracks_would_solo({}));
}

TEST(MixCommands, MonitorCycleAndNudges) {
    SessionHarness h(mixer());
    for (int i = 0; i < 3; ++i) h.edit([](Session& s, Cx& cx) { s.cycle_monitor_mode(4, 0, cx); });
    // Three steps lead back to `Auto`. The last of them went from `Off`, which is what the single
    // undo below brings back.
    EXPECT_EQ(h.read().track(4)->monitor_mode, MonitorMode::Auto);
    EXPECT_EQ(h.read().undo_stack.size(), 3u);
    h.undo();
    EXPECT_EQ(h.read().track(4)->monitor_mode, MonitorMode::Off);

    struct Case {
        float start;
        float step;
        float expected;
        bool recorded;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Volumes are held between -60 and 12 dB: 11.5 + 1 stops at 12, and a step from 12 changes
    // nothing, so it is not recorded. A step that is not a number is ignored, while minus infinity
    // goes to the lower limit.
    for (const Case& c : std::initializer_list<Case>{{11.5f, 1.0f, 12.0f, true},
                                                     {12.0f, 1.0f, 12.0f, false},
                                                     {0.0f, std::nanf(""), 0.0f, false},
                                                     {0.0f, -inf, -60.0f, true},
                                                     {-3.0f, 1.5f, -1.5f, true}}) {
        Session start = mixer();
        // The track and the master start at the same level, so one expected value serves both
        // commands.
        start.tracks.at(1).volume_db = c.start;
        start.master_db = c.start;
        SessionHarness m(start);
        m.edit([&](Session& s, Cx& cx) { s.nudge_volume(1, 0, cx, c.step); });
        m.edit([&](Session& s, Cx& cx) { s.nudge_master(0, cx, c.step); });
        EXPECT_EQ(m.read().track(1)->volume_db, c.expected) << c.start << " + " << c.step;
        EXPECT_EQ(m.read().master_db, c.expected) << c.start << " + " << c.step;
        // One step for the track and one for the master, or none if the level did not move.
        EXPECT_EQ(m.read().undo_stack.size(), c.recorded ? 2u : 0u) << c.start << " + " << c.step;
    }

    h.edit([](Session& s, Cx& cx) { s.set_master_volume(0, cx, -6.0f); });
    EXPECT_EQ(h.read().master_db, -6.0f);
}

// These setters report failure through their return value, so a caller can tell a change from a
// refusal without looking at the undo stack.
TEST(MixCommands, ProjectWideSettersReturnTheResult) {
    SessionHarness h(SessionBuilder().scene("Intro", 0).build());
    // Starts from the current settings, so the bit depth is the only difference.
    ProjectSettings next = h.read().settings();
    next.bit_depth = 16;
    EXPECT_TRUE(h.edit([&](Session& s, Cx& cx) { return s.set_settings(next, 0, cx); }).has_value());
    EXPECT_EQ(h.read().bit_depth, 16);
    const auto same = h.edit([&](Session& s, Cx& cx) { return s.set_settings(next, 0, cx); });
    // Must stop the test here, because `error` may only be read when there is no value.
    ASSERT_FALSE(same.has_value());
    EXPECT_EQ(same.error().display(), "SetProjectSettings was refused or would change nothing");

    const Key minor = Key{};
    EXPECT_TRUE(h.edit([&](Session& s, Cx& cx) { return s.set_scene_key(0, minor, 0, cx); }).has_value());
    EXPECT_EQ(h.read().scenes[0].key, minor);
    // There is one scene, at index 0, so index 4 is out of range.
    EXPECT_FALSE(h.edit([&](Session& s, Cx& cx) { return s.set_scene_key(4, minor, 0, cx); }).has_value());
}

// ---- sends and routing

std::string text_of(const std::expected<std::string, EditRefusal>& r) {
    // Turns success and refusal into one string, so a single comparison checks both the outcome
    // and its wording.
    return r ? *r : "refused: " + r.error().display();
}

// Sends are addressed by row, which is their position in the track's list and follows the order
// they were added.
TEST(SendCommands, SendsAreAddedChangedAndRemovedByRow) {
    // A (1) outputs to X (5); buses Y (6) and Z (7).
    Session start = SessionBuilder(mixer()).bus(6, "Y").bus(7, "Z").output(1, 5).build();
    // `start` is kept unchanged for the comparison at the end of the test.
    SessionHarness h(start);
    const auto send = [&](TrackId t, TrackId to) {
        return text_of(h.edit([&](Session& s, Cx& cx) { return s.send_track_to_report(t, to, 0, cx); }));
    };
    EXPECT_EQ(send(1, 5), "Sent A to X") << "a send to the aux a track outputs to";
    // One send per destination: the second attempt is refused, although the track's output to X
    // did not stand in the way of the first.
    EXPECT_EQ(send(1, 5), "refused: this track already feeds that one");
    EXPECT_EQ(send(1, 2), "refused: only an aux track takes a route");
    EXPECT_EQ(send(99, 5), "refused: no track here by that id");
    EXPECT_EQ(send(1, 6), "Sent A to Y");
    EXPECT_EQ(send(1, 7), "Sent A to Z");
    const routing::TrackSend fresh{5, 0.0f, routing::SendTap::Post, true};
    // A new send starts at 0 dB, after the fader and switched on.
    EXPECT_EQ(h.read().track(1)->sends[0], fresh);

    // Takes a pointer to a member function, so toggling and removing share one helper, fixed to
    // track 1.
    const auto row = [&](auto command, std::size_t r) {
        return text_of(h.edit([&](Session& s, Cx& cx) { return (s.*command)(1, r, 0, cx); }));
    };
    EXPECT_EQ(row(&Session::toggle_send_report, 1), "Disabled A's send to Y");
    // The three sends occupy rows 0 to 2, so 3 is the first row past the end.
    EXPECT_EQ(row(&Session::toggle_send_report, 3), "refused: no send here by that row");
    EXPECT_EQ(text_of(h.edit([](Session& s, Cx& cx) { return s.toggle_send_report(2, 0, 0, cx); })),
              "refused: no send here by that row");
    h.edit([](Session& s, Cx& cx) { s.toggle_send_tap(1, 2, 0, cx); });
    EXPECT_EQ(last(h), "Made A's send to Z pre-fader");
    h.edit([](Session& s, Cx& cx) { s.nudge_send_level(1, 2, 0, cx, -6.0f); });
    EXPECT_EQ(last(h), "Set A's send to Z to -6.0 dB");
    h.edit([](Session& s, Cx& cx) { s.nudge_send_level(1, 2, 0, cx, 12.0f); });
    // The step is added to the current level: -6 + 12 = 6.
    EXPECT_EQ(last(h), "Set A's send to Z to 6.0 dB");

    // A step that is not a number records nothing; an infinite one reaches the limit.
    const std::size_t steps = h.read().undo_stack.size();
    h.edit([](Session& s, Cx& cx) { s.nudge_send_level(1, 2, 0, cx, std::nanf("")); });
    EXPECT_EQ(h.read().undo_stack.size(), steps);
    h.edit(
        [](Session& s, Cx& cx) { s.nudge_send_level(1, 2, 0, cx, std::numeric_limits<float>::infinity()); });
    // Infinity is held at the upper limit of 12 dB.
    EXPECT_EQ(h.read().track(1)->sends[2].level_db, 12.0f);

    EXPECT_EQ(row(&Session::remove_send_report, 0), "Removed A's send to X");
    // Removing row 0 moves the others up, so Y is now row 0 and Z row 1; a row number kept from
    // before would point at the wrong send.
    const auto& sends = h.read().track(1)->sends;
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].to, 6u);
    EXPECT_EQ(sends[1].to, 7u);

    while (!h.read().undo_stack.empty()) h.undo();
    // Undoing each step in turn must lead back to the starting document, which covers the undo of
    // every command above.
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), start));
}

TEST(SendCommands, TrackOutput) {
    SessionHarness h(SessionBuilder(mixer()).bus(6, "Y").output(6, 5).build());
    h.edit([](Session& s, Cx& cx) { s.set_track_output(1, TrackOutput::track(5), 0, cx); });
    EXPECT_EQ(h.read().track(1)->output, TrackOutput::track(5));
    // Bus 6 already outputs to 5, so sending 5 to 6 would close the loop 5, 6, 5. The output stays
    // at the master and no step is added.
    h.edit([](Session& s, Cx& cx) { s.set_track_output(5, TrackOutput::track(6), 0, cx); });
    EXPECT_EQ(h.read().track(5)->output, TrackOutput::master()) << "a loop is refused by the reducer";
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
}

// The cycle runs from mono through stereo, 5.1, 7.1 and 7.1.4 back to mono; a layout outside it
// also goes to mono.
TEST(SendCommands, ChannelLayoutCycle) {
    struct Case {
        ChannelLayout from;
        ChannelLayout to;
        // One panner position for each channel of the new layout, such as 12 for 7.1.4.
        std::size_t positions;
    };
    for (const Case& c :
         std::initializer_list<Case>{{ChannelLayout::mono(), ChannelLayout::stereo(), 2},
                                     {ChannelLayout::stereo(), ChannelLayout::surround51(), 6},
                                     {ChannelLayout::surround51(), ChannelLayout::surround71(), 8},
                                     {ChannelLayout::surround71(), ChannelLayout::surround714(), 12},
                                     {ChannelLayout::surround714(), ChannelLayout::mono(), 1},
                                     {ChannelLayout::lt_rt(), ChannelLayout::mono(), 1},
                                     {ChannelLayout::custom("odd"), ChannelLayout::mono(), 1}}) {
        Session start = mixer();
        routing::AudioTrack& a = start.multichannel.tracks.at(1);
        a.layout = c.from;
        // The adaptive format and the turned position differ from what the command should leave
        // behind, so the checks below can tell a reset from values that were merely kept.
        a.format = routing::TrackFormat::adaptive(16);
        a.panner = routing::Panner::centred(c.from);
        a.panner.positions.begin()->second.azimuth_degrees = 30.0f;
        // Makes sure the hand-built track is valid to begin with, so a failure further down is the
        // command's.
        ASSERT_TRUE(a.validate()) << c.from.identifier();
        SessionHarness h(start);
        h.edit([](Session& s, Cx& cx) { s.cycle_channel_layout(1, 0, cx); });
        const routing::AudioTrack& after = *h.read().audio_track(1);
        EXPECT_EQ(after.layout, c.to) << c.from.identifier();
        EXPECT_EQ(after.format, routing::TrackFormat::fixed(c.to));
        EXPECT_EQ(after.panner, routing::Panner::centred(c.to)) << c.from.identifier();
        EXPECT_EQ(after.panner.positions.size(), c.positions);
    }
    // A picture lane has no audio track entry, and so no layout to cycle.
    SessionHarness h(SessionBuilder().lane(1, "FILM", Domain::Picture).build());
    h.edit([](Session& s, Cx& cx) { s.cycle_channel_layout(1, 0, cx); });
    EXPECT_TRUE(h.read().undo_stack.empty()) << "no declaration, nothing happens";
}

// Finite values beyond the range are clamped, but infinite or undefined angles refuse the whole
// position.
TEST(SendCommands, SpatialPosition) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const routing::ChannelRole left = ChannelLayout::stereo().roles().front();
    struct Case {
        const char* name;
        routing::ChannelRole role;
        routing::SpatialPosition position;
        std::optional<routing::SpatialPosition> stored;  // none: nothing recorded
    };
    // The limits are 180 degrees either way for azimuth, 90 for elevation and 1 for the third
    // value. An LFE level of minus infinity is allowed and is also the starting value; plus
    // infinity and not-a-number are refused. The last case repeats the starting position, so there
    // is nothing to record.
    const Case cases[]{
        {"azimuth clamped",
         left,
         {270.0f, 0.0f, 0.0f, -inf},
         routing::SpatialPosition{180.0f, 0.0f, 0.0f, -inf}},
        {"all clamped",
         left,
         {-300.0f, 100.0f, 2.0f, -6.0f},
         routing::SpatialPosition{-180.0f, 90.0f, 1.0f, -6.0f}},
        {"elevation not a number", left, {10.0f, nan, 0.0f, -inf}, std::nullopt},
        {"infinite azimuth", left, {inf, 0.0f, 0.0f, -inf}, std::nullopt},
        {"LFE not a number", left, {10.0f, 0.0f, 0.0f, nan}, std::nullopt},
        {"LFE of +inf", left, {10.0f, 0.0f, 0.0f, inf}, std::nullopt},
        {"role not in the panner", routing::ChannelRole::Lfe, {10.0f, 0.0f, 0.0f, -inf}, std::nullopt},
        {"unchanged", left, {0.0f, 0.0f, 0.0f, -inf}, std::nullopt},
    };
    for (const Case& c : cases) {
        SessionHarness h(mixer());
        h.edit([&](Session& s, Cx& cx) { s.set_spatial_position(1, c.role, c.position, 0, cx); });
        const auto& positions = h.read().audio_track(1)->panner.positions;
        if (c.stored) {
            EXPECT_EQ(positions.at(c.role), *c.stored) << c.name;
            EXPECT_EQ(h.read().undo_stack.size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(h.read().undo_stack.empty()) << c.name;
        }
    }
}

// Routing a track builds a matrix from its channels to the project output's, and single cells can
// then be switched on and off.
TEST(SendCommands, ProjectOutputRoutes) {
    Session start = mixer();
    start.multichannel.project_output.layout = ChannelLayout::surround51();
    SessionHarness h(start);
    // Runs twice to show that an existing route is neither doubled nor recorded again.
    for (int i = 0; i < 2; ++i) h.edit([](Session& s, Cx& cx) { s.route_track_to_project_output(1, 0, cx); });
    ASSERT_EQ(h.read().multichannel.routing.connections.size(), 1u);
    const routing::Connection* c = h.read().route_to_project_output(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->matrix.source_channels, 2);
    EXPECT_EQ(c->matrix.destination_channels, 6);
    // Only channels both sides have are joined, 0 to 0 and 1 to 1; the other four outputs of the
    // 5.1 layout receive nothing from this track.
    EXPECT_EQ(c->matrix.cells, (std::vector<routing::MatrixCell>{{0, 0, 0.0f}, {1, 1, 0.0f}}));
    EXPECT_EQ(c->adaptation, routing::ChannelAdaptation::manual_no_automatic_upmix());
    EXPECT_EQ(h.read().undo_stack.size(), 1u) << "the second run changes nothing";

    // One cell on and off again.
    const routing::ChannelMatrix before = c->matrix;
    h.edit([](Session& s, Cx& cx) { s.toggle_project_output_cell(1, 1, 4, 0, cx); });
    // A cell switched on is added at the end, from source channel 1 to destination 4; switching it
    // off gives exactly the earlier matrix.
    EXPECT_EQ(h.read().route_to_project_output(1)->matrix.cells.back(), (routing::MatrixCell{1, 4, 0.0f}));
    h.edit([](Session& s, Cx& cx) { s.toggle_project_output_cell(1, 1, 4, 0, cx); });
    EXPECT_EQ(h.read().route_to_project_output(1)->matrix, before);
    const std::size_t steps = h.read().undo_stack.size();
    h.edit([](Session& s, Cx& cx) {
        // The matrix has two source channels, 0 and 1, so 2 is the first invalid one.
        s.toggle_project_output_cell(1, 2, 0, 0, cx);  // out of range
        s.toggle_project_output_cell(2, 0, 0, 0, cx);  // no connection
        s.clear_track_project_output_route(2, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), steps);
    h.edit([](Session& s, Cx& cx) { s.clear_track_project_output_route(1, 0, cx); });
    EXPECT_EQ(h.read().route_to_project_output(1), nullptr);

    // A stereo track into a stereo output is the identity.
    SessionHarness stereo(mixer());
    stereo.edit([](Session& s, Cx& cx) { s.route_track_to_project_output(2, 0, cx); });
    // With equal layouts no channel is left over, so the route is marked as the identity and not
    // as a manual adaptation.
    EXPECT_EQ(stereo.read().route_to_project_output(2)->adaptation, routing::ChannelAdaptation::identity());
}

// The output follows the same cycle as a track, so 7.1.4 leads back to mono, and the output's name
// is kept.
TEST(SendCommands, ProjectOutputLayoutCycle) {
    Session start = mixer();
    start.multichannel.project_output.layout = ChannelLayout::surround714();
    SessionHarness h(start);
    h.edit([](Session& s, Cx& cx) { s.cycle_project_output_layout(0, cx); });
    EXPECT_EQ(h.read().multichannel.project_output.layout, ChannelLayout::mono());
    EXPECT_EQ(h.read().multichannel.project_output.name, start.multichannel.project_output.name);

    // A connection sized for the stereo output keeps it from changing.
    SessionHarness routed(mixer());
    // This makes a matrix with two destination channels, which would no longer fit if the output
    // went on to 5.1.
    routed.edit([](Session& s, Cx& cx) { s.route_track_to_project_output(1, 0, cx); });
    routed.edit([](Session& s, Cx& cx) { s.cycle_project_output_layout(0, cx); });
    EXPECT_EQ(routed.read().multichannel.project_output.layout, ChannelLayout::stereo());
    // The one step is the route itself; the refused layout change adds none.
    EXPECT_EQ(routed.read().undo_stack.size(), 1u);
}

}  // namespace
}  // namespace mix_commands_test
}  // namespace velmora
