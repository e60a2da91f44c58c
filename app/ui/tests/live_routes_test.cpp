// Parameter gestures and on-screen keyboard notes routed through a project window's root:
// where a move lands (a document edit or an automation pass) and which notes sound.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/live/live_input.hpp"
#include "model/testing/fake_event_input.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// in_mode puts the engine here and edited_values expects this position on each recorded edit, so
// an edit stamped with any other time fails the test that reads it.
constexpr std::uint64_t kPlayhead = 480000;
// Track 2 has to agree with the lane that one_lane builds and with the key that in_mode writes
// into modes. Change the three together.
const ParamRef kVolume = ParamRef::track_volume(2);
// Three different values in rising order, so a lost, doubled or reordered move shows in the list
// of edits. The count is repeated as 3u where the captured points are checked.
constexpr std::uint16_t kValues[] = {1000, 2000, 3000};

WorkspaceOptions one_lane() {
    WorkspaceOptions o;
    o.session = SessionBuilder().lane(2, "Bass").build();
    return o;
}

// Builds one fader move on kVolume. Touch defaults to true, which stands for a hand on the
// control, and release() below is the matching end of that hold.
actions::MoveParam move(std::uint16_t value, bool touch = true) {
    actions::MoveParam a;
    a.param = kVolume;
    a.value = value;
    a.touch = touch;
    return a;
}

actions::ReleaseParam release() {
    actions::ReleaseParam a;
    a.param = kVolume;
    return a;
}

// The action type decides the stage of the gesture: MoveControlParam for a drag under way,
// CommitControlParam for its end. Both carry the same two fields, so one template fills either.
template <class A>
A control(std::uint16_t value) {
    A a;
    a.param = kVolume;
    a.value = value;
    return a;
}

// The harness's transport session answers for track 2 in `mode`; the engine plays (or not)
// at the playhead.
void in_mode(WorkspaceHarness& h, AutomationMode mode, bool playing) {
    // Set both the mode and the engine state before the first move is routed, since the two
    // together decide whether that move becomes an edit or opens a pass.
    h.transport_session->modes[2] = mode;
    h.engine_at(kPlayhead, playing);
}

// Returns the values in the order the transport session received them and checks the parameter and
// position of each on the way. The checks are EXPECT because a gtest ASSERT can't be used in a
// function that returns a value.
std::vector<std::uint16_t> edited_values(WorkspaceHarness& h) {
    std::vector<std::uint16_t> out;
    for (const auto& [param, level, at] : h.transport_session->edits) {
        EXPECT_EQ(param, kVolume);
        EXPECT_EQ(at, kPlayhead);
        out.push_back(level.value);
    }
    return out;
}

// Write mode alone opens no pass: with the engine stopped each move goes straight to the document.
// The release adds nothing, so three moves give three edits and not four.
TEST(LiveRoutes, FaderMovesWhileStoppedAreOneEditEach) {
    WorkspaceHarness h(one_lane());
    in_mode(h, AutomationMode::Write, false);
    for (const std::uint16_t v : kValues) h.route(move(v));
    h.route(release());
    EXPECT_EQ(edited_values(h), (std::vector<std::uint16_t>{1000, 2000, 3000}));
    EXPECT_FALSE(h.transport().param_pass().has_value());
}

TEST(LiveRoutes, FaderMovesWhileWritingWaitForThePassToCommit) {
    WorkspaceHarness h(one_lane());
    in_mode(h, AutomationMode::Write, true);
    for (const std::uint16_t v : kValues) h.route(move(v));
    h.route(release());
    EXPECT_TRUE(h.transport_session->edits.empty());
    // The check comes before the dereference below, which needs an open pass. One routed move is
    // one captured point, so the three values of kValues give a size of 3.
    ASSERT_TRUE(h.transport().param_pass().has_value());
    EXPECT_EQ(h.transport().param_pass()->captured.at(kVolume).size(), 3u);
    EXPECT_TRUE(h.session().undo_stack.empty());

    // Stopping commits the pass into the document as one record.
    h.route(actions::StopPlayback{});
    EXPECT_FALSE(h.transport().param_pass().has_value());
    // The pass reaches the document through the session's undo stack and not through the transport
    // session's edits, which is why the stack grows from 0 to 1 while edits stays empty.
    EXPECT_EQ(h.session().undo_stack.size(), 1u);
    EXPECT_TRUE(h.transport_session->edits.empty());
}

// Both modes capture while playing and differ in what ends the pass. For Touch it is the release,
// for Latch it is the stop, and either way the whole gesture is one undo record.
TEST(LiveRoutes, ReleaseEndsATouchPassAndNotALatchPass) {
    struct Case {
        AutomationMode mode;
        bool open_after_release;
    };
    const Case cases[] = {{AutomationMode::Touch, false}, {AutomationMode::Latch, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        WorkspaceHarness h(one_lane());
        in_mode(h, c.mode, true);
        h.route(move(1000));
        h.route(move(2000));
        // Without this check the Touch case could succeed with no pass ever opened, because it
        // expects none after the release.
        ASSERT_TRUE(h.transport().param_pass().has_value());
        h.route(release());
        EXPECT_EQ(h.transport().param_pass().has_value(), c.open_after_release);
        // In the Touch case the pass is already committed here, so the stop must not add a second
        // record. In the Latch case this stop is the commit. The stack holds one record in both.
        h.route(actions::StopPlayback{});
        EXPECT_FALSE(h.transport().param_pass().has_value());
        EXPECT_EQ(h.session().undo_stack.size(), 1u);
        EXPECT_TRUE(h.transport_session->edits.empty());
    }
}

// Moves of a device card are held back while the transport is stopped, unlike the fader moves
// above. The commit carries 3500 and the last move 3000, so the single edit must come from the
// commit's own value.
TEST(LiveRoutes, ADeviceCardDragIsOneEditWhenItEnds) {
    WorkspaceHarness h(one_lane());
    in_mode(h, AutomationMode::Read, false);
    for (const std::uint16_t v : kValues) h.route(control<actions::MoveControlParam>(v));
    EXPECT_TRUE(h.transport_session->edits.empty());
    EXPECT_FALSE(h.transport().param_pass().has_value());
    h.route(control<actions::CommitControlParam>(3500));
    EXPECT_EQ(edited_values(h), (std::vector<std::uint16_t>{3500}));
}

TEST(LiveRoutes, ADeviceCardDragWhileWritingIsRecordedAndItsCommitEndsTheHold) {
    WorkspaceHarness h(one_lane());
    in_mode(h, AutomationMode::Touch, true);
    h.route(control<actions::MoveControlParam>(1000));
    h.route(control<actions::MoveControlParam>(2000));
    ASSERT_TRUE(h.transport().param_pass().has_value());
    // Two moves are two captured points. The commit that follows repeats the last value, 2000, and
    // acts as the release of the hold.
    EXPECT_EQ(h.transport().param_pass()->captured.at(kVolume).size(), 2u);
    h.route(control<actions::CommitControlParam>(2000));
    // Touch writes only while held: the commit ends the pass, no separate edit.
    EXPECT_FALSE(h.transport().param_pass().has_value());
    EXPECT_TRUE(h.transport_session->edits.empty());
    EXPECT_EQ(h.session().undo_stack.size(), 1u);
}

// Follows two counts: the keys held and the MIDI events monitored. A press that starts a note and
// a release that ends it each add one event, while a repeated press or a release of a silent key
// changes neither count.
TEST(LiveRoutes, APianoKeySoundsOnceAndOnlyASoundingKeyStops) {
    WorkspaceHarness h;
    const auto key = [](std::uint8_t semitone, bool pressed) {
        actions::SetKeyboardNote a;
        a.key = live::PointerKey{live::PianoKey{Pitch{semitone, 0}}};
        a.pressed = pressed;
        return a;
    };
    // Read afresh at each call, so the lambda gives the state after the latest routed action.
    const auto held = [&] { return h.w().live_input.read(h.app()).held().size(); };
    const auto sent = [&] { return h.midi->monitored().size(); };

    h.route(key(60, true));
    h.route(key(60, true));
    EXPECT_EQ(held(), 1u);
    EXPECT_EQ(sent(), 1u);
    // Key 62 was never pressed, so its release must send nothing and must leave key 60 held.
    h.route(key(62, false));
    EXPECT_EQ(held(), 1u);
    EXPECT_EQ(sent(), 1u);
    h.route(key(60, false));
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(sent(), 2u);

    // A computer-keyboard slot goes through the keyboard map in the same way.
    actions::SetKeyboardNote slot;
    slot.key = live::PhysicalKey{3};
    slot.pressed = true;
    h.route(slot);
    // The count goes on from the two events of the piano key: the first press of the slot makes it
    // 3 and this repeat leaves it there.
    h.route(slot);
    EXPECT_EQ(held(), 1u);
    EXPECT_EQ(sent(), 3u);
    EXPECT_TRUE(h.session().undo_stack.empty());
}

}  // namespace
}  // namespace velmora::ui
