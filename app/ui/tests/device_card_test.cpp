// A device's card built directly in a window of its own: the face by kind with its badges and
// connector, the power switch, container slots, and the parameter rows' gestures (drag, commit,
// double-click reset, value menu, context menus).
#include "app/ui/chain_panel/device_card.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/chain_panel/param_gestures.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/testing/card_rig.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/devices/device.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace device_card_test {
namespace {

using automation::ParamRef;
using context_menu::testing::describe;
using devices::Domain;
using gui::MouseButton;
using testing::CardRig;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

constexpr TrackId kKeys = 1;
constexpr TrackId kMix = 2;
constexpr DeviceId kSynth = 10;
constexpr DeviceId kArp = 11;
constexpr DeviceId kDucker = 20;
constexpr DeviceId kTone = 21;
constexpr DeviceId kRack = 30;
// The synth's parameters: osc has named values, cutoff (at 1.0) and resonance (at 0) do not.
constexpr plugins::ParamId kOsc = 0;
// The tests pass these ids as row indices too, so they must match the order in which the card
// lists the parameters.
constexpr plugins::ParamId kCutoff = 1;
constexpr plugins::ParamId kResonance = 2;

// Port 1, "side", is the input that studio() feeds from "Kick". The parameter "depth" has no
// value, which the last test relies on, and the device starts bypassed so that its power switch is
// drawn as off.
devices::Device ducker() {
    devices::Device d;
    d.id = kDucker;
    d.name = "Ducker";
    d.kind = devices::NativeKind{};
    d.inputs = {{"in", Domain::Audio}, {"side", Domain::Audio}};
    d.outputs = {{"out", Domain::Audio}};
    d.params = {{"depth"}};
    d.bypassed = true;
    return d;
}

// It has an audio output and no input, the shape for which the face reads UNKNOWN and the
// connector names audio.
devices::Device tone() {
    devices::Device d;
    d.id = kTone;
    d.name = "Tone";
    d.kind = devices::NativeKind{};
    d.outputs = {{"out", Domain::Audio}};
    return d;
}

// Each call builds a new session, so tests share no state. The order of the calls is the order of
// the chain: on MIX it is Ducker, Tone, rack, which puts Tone at place 1 for the hover test.
WorkspaceOptions studio() {
    return testing::with_session(SessionBuilder()
                                     .lane(kKeys, "KEYS", Domain::Events)
                                     .catalog_device(kKeys, 0, kArp)
                                     .catalog_device(kKeys, 4, kSynth)
                                     .lane(kMix, "MIX")
                                     .device(kMix, ducker())
                                     .device(kMix, tone())
                                     .catalog_device(kMix, 5, kRack)
                                     .edit(kMix,
                                           [](Track& t) {
                                               // The edge ends at the Ducker's input 1, and the
                                               // card shows it as "side ← Kick".
                                               t.chain.push_edge({kDucker, 1, true, "Kick"});
                                               auto* rack = t.chain.device_mut(kRack)->container_mut();
                                               rack->slots.front().key = devices::Range{36, 48};
                                           })
                                     .build());
}

gui::ElementId card(DeviceId d) { return {"device", d}; }
// Packs device and index into one number: row 1 of the synth (10) is 1 + 2560 = 2561. Rows of
// different devices stay distinct as long as an index is below 256.
gui::ElementId row(DeviceId d, std::size_t index) { return {"param", index + 256 * d}; }

// Null when the index is past the end or the action is of another type. The pointer refers into
// the list, so the list must be kept in a variable while the result is in use.
template <class A>
const A* action(const std::vector<gui::BoxedAction>& list, std::size_t i) {
    return i < list.size() ? list[i]->template as<A>() : nullptr;
}

TEST(DeviceCard, EachKindShowsItsFaceBadgesAndConnector) {
    struct Case {
        TrackId track;
        DeviceId device;
        std::string face;       // the face's own lines
        std::string connector;  // the arrow and the converted domain after the card
    };
    // The connector names a domain only where the signal changes to it: the synth turns events
    // into audio, while the arpeggiator keeps events and the Ducker keeps audio, so theirs is a
    // bare arrow.
    const Case cases[] = {
        {kKeys, kSynth, "synth\nINSTRUMENT", "→\naudio"},
        {kKeys, kArp, "arpeggiator\nEVENT PROCESSOR", "→"},
        {kMix, kDucker, "Ducker\n1 port\nAUDIO EFFECT\nside ← Kick", "→"},
        {kMix, kTone, "Tone\nUNKNOWN", "→\naudio"},
        {kMix, kRack, "audio rack\nCONTAINER", "→"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        CardRig rig(studio(), c.track, c.device);
        EXPECT_EQ(rig.text(card(c.device)), c.face);
        // The whole text is compared, so a domain shown after a card that converts nothing would
        // fail too.
        EXPECT_EQ(rig.text("card-scene"), c.connector);
        EXPECT_EQ(rig.bounds(card(c.device))->size.width, kCardWidth);
    }
}

TEST(DeviceCard, ParameterRowsShowNameAndValueAndAreIdentifiedByDevice) {
    CardRig rig(studio(), kKeys, kSynth);
    // The expected texts come from the session, and a parameter's position in this list is the
    // index in its row's element id.
    const auto rows = rig.h().session().device_params(kSynth);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rig.text(row(kSynth, i)), rows[i].name + "\n" + rows[i].display);
}

TEST(DeviceCard, AContainerListsItsSlotsWithZoneBars) {
    CardRig rig(studio(), kMix, kRack);
    EXPECT_EQ(rig.text(gui::ElementId("chain-slot", 0)), "chain 1\n0 dev\nkey\nvel");
    // The slot is inset by 4 points on either side of the card.
    EXPECT_EQ(rig.bounds(gui::ElementId("chain-slot", 0))->size.width, kCardWidth - 2 * 4.0f);

    struct Case {
        std::optional<devices::Range> range;
        std::optional<float> start;
        std::optional<float> width;
    };
    // Keys are scaled by 127. Range 36 to 48 starts at about 0.283 and spans 12/127, about 0.094.
    // A reversed range keeps its first key as the start, and both it and a single-key range get
    // the minimum span of 0.02, so a bar remains visible. Without a range there is no bar.
    const Case cases[] = {
        {devices::Range{36, 48}, 36.0f / 127.0f, 48.0f / 127.0f - 36.0f / 127.0f},
        {devices::Range{48, 36}, 48.0f / 127.0f, 0.02f},
        {devices::Range{60, 60}, 60.0f / 127.0f, 0.02f},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto zone = chain_slot_zone(c.range);
        ASSERT_EQ(zone.has_value(), c.start.has_value());
        // Both sides are known to be empty here, so there is nothing left to compare.
        if (!zone) continue;
        EXPECT_FLOAT_EQ(zone->start, *c.start);
        EXPECT_FLOAT_EQ(zone->span, *c.width);
    }
}

TEST(DeviceCard, ThePowerSwitchTogglesBypassAtThePressAndStartsNoDrag) {
    CardRig rig(studio(), kMix, kDucker);
    const gui::ElementId power("device-power", kDucker);
    // Bypassed: the switch is off.
    ASSERT_TRUE(rig.style(power));
    EXPECT_EQ(rig.style(power)->justify, gui::Justify::Start);
    const gui::Point at = rig.centre(power);
    rig.down(at);
    // Taken before the button is released, which proves that the toggle belongs to the press.
    // Taking also empties the list, so the later check on names sees only what the move and
    // release add.
    const auto kept = rig.take();
    ASSERT_EQ(kept.size(), 1u);
    const auto* toggle = action<actions::ToggleDeviceBypass>(kept, 0);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->track, kMix);
    EXPECT_EQ(toggle->device, kDucker);
    // The same 40-point travel starts a drag from the card's face further down; from the switch it
    // must not.
    rig.move({at.x + 40, at.y + 40});
    EXPECT_FALSE(rig.window().is_dragging());
    rig.up({at.x + 40, at.y + 40});
    EXPECT_TRUE(rig.names().empty());
    // The card itself is a drag source.
    const gui::Point face = rig.centre(card(kDucker));
    rig.down({face.x, face.y + 20});
    rig.move({face.x + 40, face.y + 60});
    EXPECT_TRUE(rig.window().is_dragging());
    rig.up({face.x + 40, face.y + 60});
}

TEST(DeviceCard, DraggingARowMovesLiveAndCommitsOnceOnRelease) {
    CardRig rig(studio(), kKeys, kSynth);
    const gui::Point at = rig.centre(row(kSynth, kCutoff));
    rig.down(at);
    ASSERT_TRUE(rig.drag());
    EXPECT_EQ(rig.drag()->target, ParamRef::device_param(kKeys, kSynth, kCutoff));
    EXPECT_EQ(rig.drag()->start_value, 1.0);
    // Cutoff has no named values, so releasing it never offers a value menu.
    EXPECT_FALSE(rig.drag()->menu_on_release);

    rig.move({at.x, at.y + 45});
    rig.move({at.x, at.y + 90});
    const auto moves = rig.take();
    ASSERT_EQ(moves.size(), 2u);
    // The start is 1.0 and 180 points cover the full range: 45 points down takes off 0.25, 90
    // points 0.5. Values are sent on a 0 to 65535 scale and rounded: 0.75 gives 49151.25, sent as
    // 49151, and 0.5 gives 32767.5, sent as 32768.
    EXPECT_EQ(action<actions::MoveControlParam>(moves, 0)->value, 49151);  // 0.75
    EXPECT_EQ(action<actions::MoveControlParam>(moves, 1)->value, 32768);  // 0.5
    // The driven row shows the display of the dragged value and an outline.
    const std::string shown = *rig.h().session().param_display(kSynth, kCutoff, 0.5);
    EXPECT_EQ(rig.text(row(kSynth, kCutoff)), "cutoff\n" + shown);
    EXPECT_NE(rig.style(row(kSynth, kCutoff))->border_color, gui::kTransparent);
    EXPECT_EQ(rig.style(row(kSynth, kResonance))->border_color, gui::kTransparent);

    // Released outside the card window's rows: one commit of the last value, nothing held.
    rig.up({400, 690});
    const auto done = rig.take();
    ASSERT_EQ(done.size(), 1u);
    const auto* commit = action<actions::CommitControlParam>(done, 0);
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->param, ParamRef::device_param(kKeys, kSynth, kCutoff));
    EXPECT_EQ(commit->value, 32768);
    EXPECT_FALSE(rig.drag());
    // A move with no button held, to show that the row lets go of the pointer after the commit.
    rig.move({at.x, at.y - 50}, std::nullopt);
    EXPECT_TRUE(rig.names().empty());
}

TEST(DeviceCard, ADoubleClickOnAContinuousRowCommitsOnceThenResetsWithoutACommit) {
    CardRig rig(studio(), kKeys, kSynth);
    const gui::Point at = rig.centre(row(kSynth, kResonance));
    rig.down(at, MouseButton::Left, 1);
    rig.up(at, MouseButton::Left, 1);
    rig.down(at, MouseButton::Left, 2);
    rig.up(at, MouseButton::Left, 2);
    const auto kept = rig.take();
    // The first click commits on release; the second press resets, and its release adds nothing. A
    // commit there could write the old value back over the reset.
    ASSERT_EQ(kept.size(), 2u);
    const auto* commit = action<actions::CommitControlParam>(kept, 0);
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->value, 0);  // the unchanged value
    const auto* reset = action<actions::SetDeviceParam>(kept, 1);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->device, kSynth);
    EXPECT_EQ(reset->param, kResonance);
    // An empty value is how the action asks for a reset, so the card need not know the default.
    EXPECT_FALSE(reset->value.has_value());
    EXPECT_FALSE(rig.drag());
    rig.move({at.x, at.y - 60}, std::nullopt);
    EXPECT_TRUE(rig.names().empty());
}

TEST(DeviceCard, ARowWithValueLabelsOpensItsValueMenuUnlessMoved) {
    CardRig rig(studio(), kKeys, kSynth);
    // Returns the live state by reference, so each call sees the menu as it is at that moment.
    const auto menu = [&]() -> const std::optional<context_menu::ContextMenuState>& {
        return rig.h().w().context_menu.state();
    };
    const gui::Point at = rig.centre(row(kSynth, kOsc));
    rig.down(at);
    ASSERT_TRUE(rig.drag());
    EXPECT_TRUE(rig.drag()->menu_on_release);
    rig.up(at);
    // A press and release without movement sends no action at all; opening the menu is its whole
    // effect.
    EXPECT_TRUE(rig.names().empty());
    ASSERT_TRUE(menu());
    EXPECT_EQ(describe(menu()->items),
              describe(context_menu::param_options_menu_items(rig.h().session(), kSynth, kOsc)));
    EXPECT_EQ(menu()->position, (context_menu::Position{at.x, at.y}));
    // Closed here so that the next check can only be met by a menu opened anew.
    rig.h().edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });

    // A second press of a double click is a press like any other: no reset on this row.
    rig.down(at, MouseButton::Left, 2);
    rig.up(at, MouseButton::Left, 2);
    EXPECT_TRUE(rig.names().empty());
    EXPECT_TRUE(menu());
    rig.h().edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });

    // Moved more than 4 points: a commit and no menu.
    rig.down(at);
    // Five points is just past the 4-point limit, so the gesture counts as a drag and ends in a
    // commit.
    rig.move({at.x, at.y - 5});
    rig.up({at.x, at.y - 5});
    EXPECT_EQ(rig.names(), (std::vector<std::string>{std::string(actions::CommitControlParam::kName)}));
    EXPECT_FALSE(menu());
}

TEST(DeviceCard, RightPressesOpenTheParameterMenuOnARowAndTheDeviceMenuElsewhere) {
    CardRig rig(studio(), kKeys, kSynth);
    const auto menu = [&]() -> const std::optional<context_menu::ContextMenuState>& {
        return rig.h().w().context_menu.state();
    };
    const gui::Point on_row = rig.centre(row(kSynth, kCutoff));
    rig.down(on_row, MouseButton::Right);
    // Checked before the release: a right press opens the menu at once, unlike the value menu,
    // which waits for the button to come up.
    ASSERT_TRUE(menu());
    EXPECT_EQ(describe(menu()->items),
              describe(context_menu::param_menu_items(rig.h().session(), kKeys, kSynth, kCutoff)));
    EXPECT_FALSE(rig.drag());
    rig.up(on_row, MouseButton::Right);

    const gui::Bounds face = *rig.bounds(card(kSynth));
    // Six points in from the corner is on the card but clear of the rows. The parameter menu is
    // still open at this press, so the device menu must replace it.
    const gui::Point on_face{face.left() + 6, face.top() + 6};
    rig.down(on_face, MouseButton::Right);
    ASSERT_TRUE(menu());
    EXPECT_EQ(describe(menu()->items),
              describe(context_menu::device_menu_items(rig.h().session(), kKeys, kSynth)));
    EXPECT_EQ(menu()->position, (context_menu::Position{on_face.x, on_face.y}));
}

TEST(DeviceCard, RowsAreOutlinedWhileMidiLearnIsOn) {
    CardRig rig(studio(), kKeys, kSynth);
    const auto outlined = [&](std::size_t index) {
        // Looks at what was painted: only a quad whose border has both width and some opacity
        // counts, since an idle row may carry a transparent border.
        for (const auto& op : rig.ops(row(kSynth, index)))
            if (const auto* q = std::get_if<gui::Quad>(&op); q && q->border.top > 0 && q->border_color.a > 0)
                return true;
        return false;
    };
    EXPECT_FALSE(outlined(kCutoff));
    rig.h().w().learn.update(rig.h().app(),
                             [](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.toggle(cx); });
    // The painted operations belong to the last frame, so a new one is requested and settled
    // before looking again.
    rig.window().request_frame();
    rig.settle();
    // Osc is included: rows with named values are outlined as well as the continuous ones.
    for (const plugins::ParamId p : {kOsc, kCutoff, kResonance}) EXPECT_TRUE(outlined(p)) << p;
}

TEST(DeviceCard, ADragOverTheCardHoversItsChainPlace) {
    CardRig rig(studio(), kMix, kTone);
    const gui::Bounds face = *rig.bounds(card(kTone));
    const gui::Point from{face.left() + 10, face.top() + 10};
    rig.down(from);
    rig.move({from.x + 20, from.y + 20});
    // The first move starts the drag, and this one carries it to three quarters of the card's
    // width, still over Tone itself.
    rig.move({face.left() + face.size.width * 0.75f, from.y + 20});
    ASSERT_TRUE(rig.window().is_dragging());
    const auto& state = rig.h().w().drag_state.read(rig.h().app());
    // The card's place (Tone is second in its chain) is the zone judged; another is not.
    const auto here = state.zone_state(drag::DropZone{drag::DropZone::Chain{kMix, 1}}).kind;
    // Either verdict will do: the test shows that the place is being judged, not whether the drop
    // would be allowed. Place 0 stays Open because the pointer is not over it.
    EXPECT_TRUE(here == ui_kit::ZoneKind::Accepted || here == ui_kit::ZoneKind::Refused);
    EXPECT_EQ(state.zone_state(drag::DropZone{drag::DropZone::Chain{kMix, 0}}).kind, ui_kit::ZoneKind::Open);
    rig.up({face.left() + face.size.width * 0.75f, from.y + 20});
}

TEST(DeviceCard, InHelpModeTheCardIsTheDeviceSubject) {
    CardRig rig(studio(), kMix, kDucker);
    const auto& help = rig.h().w().help;
    help.update(rig.h().app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
        m.set_on(true);
        cx.notify();
    });
    // Lets the change of mode take effect before the pointer moves, since the hover is what
    // records the subject.
    rig.settle();
    const gui::Bounds face = *rig.bounds(card(kDucker));
    // Moved with no button held, near the corner, so the subject is the card and not one of its
    // parameters.
    rig.move({face.left() + 4, face.top() + 4}, std::nullopt);
    EXPECT_EQ(help.read(rig.h().app()).hovered, help::HelpSubject::of_device(kMix, kDucker));
}

TEST(DeviceCard, ARowWithoutAValueTakesNoGesture) {
    CardRig rig(studio(), kMix, kDucker);
    // The dash stands in for the missing value. With no value to start from, the press must
    // neither begin a drag nor send an action.
    EXPECT_EQ(rig.text(row(kDucker, 0)), "depth\n—");
    rig.down(rig.centre(row(kDucker, 0)));
    EXPECT_FALSE(rig.drag());
    EXPECT_TRUE(rig.names().empty());
}

}  // namespace
}  // namespace device_card_test
}  // namespace velmora::ui
