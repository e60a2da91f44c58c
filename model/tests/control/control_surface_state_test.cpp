// The control-surface state driven through the fake driver on the test clock:
// resolution over two surfaces, claims, commands, moves and quiet releases,
// display rows, and inputs held back while learning.
#include "model/surfaces/control_surface_state.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/tests/control/surface_rig.hpp"

namespace velmora::control {
namespace {

using namespace std::chrono_literals;

// The rig has two surfaces, ids 1 and 2, and bindings are resolved per pair of element and
// surface. Hence the counts: one usable layer binding gives 2, two give 4.
TEST(ControlSurfaceState, ResolvesLayerFocusAndProjectBindingsOnEverySurface) {
    SurfaceRig rig;
    ControllerLayer layer;
    layer.bindings.emplace("fader.1",
                           layer_binding("fader.1", {LayerTarget::SelectedTrackVolume, {}}, jump()));
    layer.bindings.emplace(
        "btn.play", layer_binding("btn.play", {LayerTarget::Command, {SurfaceCommand::Play, 0}}, toggle()));
    rig.act([&](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_layer(layer, cx); });
    // Without a focus track the volume binding is left out.
    ASSERT_EQ(rig.s().bindings().size(), 2u);
    EXPECT_TRUE(rig.s().bindings().contains(SurfaceElement{"btn.play", 1}));
    EXPECT_TRUE(rig.s().bindings().contains(SurfaceElement{"btn.play", 2}));

    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_focus_track(TrackId{2}, cx); });
    ASSERT_EQ(rig.s().bindings().size(), 4u);
    // The layer names the selected track rather than a track number; the focus track fills that
    // in, here giving the volume of track 2.
    EXPECT_EQ(rig.s().bindings().at(SurfaceElement{"fader.1", 2}).target,
              SurfaceTarget::of_param(ParamRef::track_volume(2)));
    const int notes = rig.notes;
    const auto claims = rig.driver->claims().size();
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_focus_track(TrackId{2}, cx); });
    rig.act([&](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_layer(layer, cx); });
    // Setting an equal focus track or an equal layer is a no-op: no notification goes out and no
    // claims are sent again.
    EXPECT_EQ(rig.notes, notes);
    EXPECT_EQ(rig.driver->claims().size(), claims);

    // A project binding replaces the layer's on both surfaces and claims its coding there.
    rig.driver->clear_records();
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(ParamRef::track_pan(1)),
                                   Glue{GlueMode::relative(0.01f), false},
                                   encoding::Encoding::RelativeBinaryOffset});
    for (const SurfaceId id : {1u, 2u}) {
        const SurfaceBinding& b = rig.s().bindings().at(SurfaceElement{"fader.1", id});
        EXPECT_EQ(b.target, SurfaceTarget::of_param(ParamRef::track_pan(1)));
        EXPECT_EQ(b.glue.mode.kind, GlueMode::Relative);
    }
    // The layer's play button is still bound, yet it gives no claim: the list each surface gets
    // holds just the fader with its project coding.
    const std::vector<ElementClaim> want{{"fader.1", encoding::Encoding::RelativeBinaryOffset}};
    const std::vector<std::pair<SurfaceId, std::vector<ElementClaim>>> sent{{1, want}, {2, want}};
    EXPECT_EQ(rig.driver->claims(), sent);

    // The same devices in another order count as a change.
    rig.driver->clear_records();
    rig.driver->set_devices({{"Port B", 2}, {"Port A", 1}});
    rig.app.run_until_idle();
    ASSERT_EQ(rig.s().devices().size(), 2u);
    // The reported order is kept, and both surfaces get their claims anew although neither was
    // added or removed.
    EXPECT_EQ(rig.s().devices()[0].id, 2u);
    EXPECT_EQ(rig.driver->claims().size(), 2u);
}

TEST(ControlSurfaceState, CommandsFireOnRisingEdgesOnly) {
    SurfaceRig rig;
    const SurfaceCommand play{SurfaceCommand::Play, 0};
    rig.bind(ProjectControlBinding{"btn.play", SurfaceTarget::of_command(play), toggle()});
    // A press input counts as an edge by itself: two downs with no up between them fire twice, and
    // the up fires nothing.
    for (const bool down : {true, true, false}) rig.input(press_in("btn.play", down));
    EXPECT_EQ(rig.events, (std::vector{command(play), command(play)}));
    rig.events.clear();
    // Levels are judged against the one before: 0 to 100 and 0 to 90 fire, 100 to 127 does not. A
    // level of 100 out of 65535 already counts as down.
    for (const std::uint16_t v : std::vector<std::uint16_t>{0, 100, 127, 0, 90})
        rig.input(absolute_in("btn.play", v, 2));
    EXPECT_EQ(rig.events, (std::vector{command(play), command(play)}));
    rig.events.clear();
    rig.input(SurfaceInput{SurfaceValue::of_delta(3), "btn.play", 1, std::nullopt});
    rig.input(absolute_in("unbound", 100));
    EXPECT_TRUE(rig.events.empty());
}

TEST(ControlSurfaceState, MovesAndQuietReleases) {
    SurfaceRig rig;
    const ParamRef vol = ParamRef::track_volume(1);
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(vol), jump()});

    // Three moves within 120 ms: one release 120 ms after the last.
    rig.input(absolute_in("fader.1", 1000));
    rig.wait(50ms);
    rig.input(absolute_in("fader.1", 2000));
    rig.wait(50ms);
    rig.input(absolute_in("fader.1", 3000));
    EXPECT_EQ(rig.events, (std::vector{move(vol, 1000), move(vol, 2000), move(vol, 3000)}));
    // The moves fall at 0, 50 and 100 ms and each restarts the 120 ms timer, so the release is due
    // at 220. The clock stands at 219 after this wait and at 220 after the next.
    rig.wait(119ms);
    EXPECT_EQ(rig.events.size(), 3u);
    rig.wait(1ms);
    EXPECT_EQ(rig.events.back(), release(vol));
    EXPECT_EQ(rig.events.size(), 4u);
    EXPECT_EQ(rig.s().pending_quiet_releases(), 0u);

    // Touch false ends the gesture at once and cancels the pending release.
    rig.events.clear();
    rig.input(absolute_in("fader.1", 4000));
    // The level is unchanged, so the end of the touch gives a release and no second move. The wait
    // below outlasts the timer started by the first input, which shows that it is gone.
    rig.input(absolute_in("fader.1", 4000, 1, false));
    EXPECT_EQ(rig.events, (std::vector{move(vol, 4000), release(vol)}));
    rig.wait(500ms);
    EXPECT_EQ(rig.events.size(), 2u);

    // A touch-sensing element starts no timer.
    rig.events.clear();
    rig.input(absolute_in("fader.1", 5000, 2, true));
    EXPECT_EQ(rig.s().pending_quiet_releases(), 0u);
    rig.wait(500ms);
    // Where touch is reported, the end of the gesture has to come from touch, so half a second of
    // silence brings no release.
    EXPECT_EQ(rig.events, (std::vector{move(vol, 5000)}));
}

TEST(ControlSurfaceState, UncaughtPickupDoesNotPostponeTheRelease) {
    SurfaceRig rig;
    const ParamRef vol = ParamRef::track_volume(1);
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(vol), pickup()});
    const std::uint16_t c = rig.value(vol)->value;
    // Keeps the unsigned c - 1 below from wrapping round.
    ASSERT_GT(c, 1000);
    rig.input(absolute_in("fader.1", static_cast<std::uint16_t>(c - 1)));  // settles nothing yet
    rig.input(absolute_in("fader.1", static_cast<std::uint16_t>(c + 1)));  // crosses: caught
    rig.wait(100ms);
    rig.input(absolute_in("fader.1", 0));  // caught, moves; postpones
    rig.wait(100ms);
    // The clock is 200 ms past the catch, whose own timer would have fired at 120. The move at 100
    // ms put the release off to 220, which the next wait reaches. The two events are the moves to
    // c + 1 and to 0.
    EXPECT_EQ(rig.events.size(), 2u);
    rig.wait(20ms);
    ASSERT_EQ(rig.events.size(), 3u);
    EXPECT_EQ(rig.events.back(), release(vol));
}

TEST(ControlSurfaceState, ToggleButtonOnAParameter) {
    SurfaceRig rig;
    const ParamRef vol = ParamRef::track_volume(1);
    rig.bind(ProjectControlBinding{"btn.1", SurfaceTarget::of_param(vol), toggle()});
    const Level c = *rig.value(vol);
    // Toggling flips about the midpoint: from 32768 up it goes to 0, below that to 65535.
    const std::uint16_t want = c.value >= 32768 ? 0 : 65535;
    rig.input(press_in("btn.1", true));
    // A button has its own end, the up input, so no timer runs and the release comes with the up.
    EXPECT_EQ(rig.s().pending_quiet_releases(), 0u);
    rig.input(press_in("btn.1", false));
    EXPECT_EQ(rig.events, (std::vector{move(vol, want), release(vol)}));
}

TEST(ControlSurfaceState, ResolvingEndsPendingGesturesWithARelease) {
    SurfaceRig rig;
    const ParamRef vol = ParamRef::track_volume(1);
    const ParamRef pan = ParamRef::track_pan(2);
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(vol), jump()});
    rig.bind(ProjectControlBinding{"fader.2", SurfaceTarget::of_param(pan), jump()});
    rig.input(absolute_in("fader.1", 1000));
    rig.input(absolute_in("fader.2", 2000, 2));
    ASSERT_EQ(rig.s().pending_quiet_releases(), 2u);
    rig.events.clear();
    // Resolving can point an element at another target, so open gestures are closed at once, each
    // with a release for the parameter it was moving, instead of waiting out their 120 ms.
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.resolve_layer(cx); });
    EXPECT_EQ(rig.events, (std::vector{release(vol), release(pan)}));
    EXPECT_EQ(rig.s().pending_quiet_releases(), 0u);
    rig.wait(1s);
    // The timers went with the early releases, so neither parameter is released twice.
    EXPECT_EQ(rig.events.size(), 2u);
}

TEST(ControlSurfaceState, LearningHoldsInputsBack) {
    SurfaceRig rig;
    const ParamRef vol = ParamRef::track_volume(1);
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(vol), jump()});
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_learning(true, cx); });
    // Repeating the flag changes nothing, and the driver is not told again: its capture list at
    // the end is one true and one false.
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_learning(true, cx); });
    const SurfaceInput in = absolute_in("fader.1", 1234);
    rig.input(in);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.raws, (std::vector{RawSurfaceInput{in}}));
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_learning(false, cx); });
    // The same input is sent anew. The one held back earlier is not replayed when learning ends,
    // as the single move shows.
    rig.input(in);
    EXPECT_EQ(rig.events, (std::vector{move(vol, 1234)}));
    EXPECT_EQ(rig.driver->learn_captures(), (std::vector<bool>{true, false}));
}

TEST(ControlSurfaceState, DisplayRowsAreDiffedAndEchoed) {
    const ParamRef vol = ParamRef::track_volume(1);
    const ParamRef gone = ParamRef::track_volume(99);
    // A binding whose track is gone stays stored and shows no value.
    SurfaceRig rig({ProjectControlBinding{"fader.1", SurfaceTarget::of_param(vol), jump()},
                    ProjectControlBinding{"fader.9", SurfaceTarget::of_param(gone), jump()}});
    rig.bind(
        ProjectControlBinding{"btn.play", SurfaceTarget::of_command({SurfaceCommand::Play, 0}), toggle()});
    const auto shown = rig.driver->displays();
    ASSERT_GE(shown.size(), 2u);
    const auto& [id, rows] = shown.back();
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(rows.size(), 2u);  // the command gives no row
    EXPECT_EQ(rows[0].element, "fader.1");
    EXPECT_EQ(rows[0].value, rig.value(vol));
    EXPECT_EQ(rows[1].element, "fader.9");
    EXPECT_EQ(rows[1].text, "—");
    EXPECT_EQ(rows[1].value, std::nullopt);
    // A value sent to a surface is stored as the echo expected from it. A row without a value has
    // nothing to echo and gets no takeover entry.
    EXPECT_EQ(rig.s().takeover().at(SurfaceElement{"fader.1", 2}).echo, rig.value(vol));
    EXPECT_FALSE(rig.s().takeover().contains(SurfaceElement{"fader.9", 2}));

    rig.driver->clear_records();
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.refresh_display(cx); });
    // Rows equal to those sent last are not sent again. Resolving, below, sends them afresh, once
    // per surface.
    EXPECT_TRUE(rig.driver->displays().empty());
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.resolve_layer(cx); });
    EXPECT_EQ(rig.driver->displays().size(), 2u);

    // The displayed value coming back is swallowed once.
    rig.input(absolute_in("fader.1", rig.value(vol)->value));
    // With jump glue this input would otherwise move the volume, so the silence is due to the
    // stored echo.
    EXPECT_TRUE(rig.events.empty());
}

TEST(ControlSurfaceState, DroppingTheStateEndsItsReadersAndTimers) {
    SurfaceRig rig;
    rig.bind(ProjectControlBinding{"fader.1", SurfaceTarget::of_param(ParamRef::track_volume(1)), jump()});
    // The count returned is 1 while the state is listening and 0 after it is dropped, which shows
    // that its reader has ended.
    EXPECT_EQ(rig.driver->push(absolute_in("fader.1", 1000)), 1u);
    rig.app.run_until_idle();
    ASSERT_EQ(rig.s().pending_quiet_releases(), 1u);
    // An outside observer of the events keeps nothing alive.
    std::vector<SurfaceEvent> after_drop;
    auto watch = rig.app.subscribe<SurfaceEvent>(
        rig.state, [&](const auto&, const SurfaceEvent& e, gui::App&) { after_drop.push_back(e); });
    // Gives up the rig's handle while a release is still pending. The subscription above does not
    // hold the state, so its reader and its timer end with it.
    rig.state = {};
    rig.app.run_until_idle();
    EXPECT_EQ(rig.driver->push(absolute_in("fader.1", 2000)), 0u);
    // Far beyond the 120 ms at which the pending release was due.
    rig.wait(1s);
    EXPECT_TRUE(after_drop.empty());
}

}  // namespace
}  // namespace velmora::control
