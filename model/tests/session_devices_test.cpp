/*
 * Checks the edits on device chains, automation bindings and control bindings at the level of the
 * reducer. Most cases are table rows that start from rich_session and expect either a description
 * or a refusal. Separate blocks apply an edit and then its inverse, to pin what an undo restores
 * and what it does not. Shared rules run through the file: an edit that changes nothing is
 * refused, ids must not clash, and the binding lists stay sorted.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using automation::Binding;
using automation::ParamRef;
using testing::check_case;
using testing::check_table;
using testing::hosted_device;
using testing::rich_session;
using testing::same_state;

// Wraps devices in a rack with a single slot and no edges. A container can be put inside another,
// which is how the tests reach a given nesting depth.
devices::Device container(DeviceId id, std::vector<devices::Device> inside) {
    devices::Device rack = devices::CATALOG[5].build(id);
    devices::ChainSlot slot;
    slot.name = "A";
    slot.chain = devices::Chain(std::move(inside), {});
    rack.container_mut()->slots.push_back(std::move(slot));
    return rack;
}

// Full depth is the default because the bindings in rich_session have it: a binding built without
// a depth can then equal the stored one, which the "bind as bound" row needs.
Binding binding(ParamRef target, std::uint16_t depth = Binding::full_depth) {
    Binding b;
    b.target = target;
    b.depth = depth;
    return b;
}

// A curve that rises from the lowest to the highest level over 48000 samples. It differs from the
// empty curve that the volume binding starts with, so setting it counts as a change.
automation::Curve ramp() {
    return automation::Curve({{1, Samples{0}, Level{0}, {}}, {2, Samples{48000}, Level{65535}, {}}});
}

// Gtr's chain holds Comp 100 and EQ 102, with the edges of Comp.
Session with_edges() {
    Session s = rich_session();
    Track& gtr = *s.track_mut(1);
    gtr.chain.insert(1, hosted_device(102, "EQ"));
    // The fields are the device, the port, whether it is an input, and the name. Comp gets one
    // edge on each side, both naming port 0.
    gtr.chain.push_edge({100, 0, true, "input"});
    gtr.chain.push_edge({100, 0, false, "EQ"});
    return s;
}

TEST(DeviceReducer, InsertRemoveReplaceMove) {
    // The container itself counts as a level: a device in a rack is depth 2 and accepted, a rack
    // in a rack with a device is depth 3 and refused.
    const devices::Device two_deep = container(300, {hosted_device(301, "Inner")});
    const devices::Device three_deep = container(300, {container(301, {hosted_device(302, "Deep")})});
    Session nested = rich_session();
    nested.track_mut(1)->chain.insert(1, two_deep);
    // Id 301 is not on the track's own spine but inside the rack, so the check for taken ids has
    // to look into containers too.
    check_case(nested, {"an id used inside a container", op::InsertDevice{hosted_device(301, "Again"), 1, 0},
                        std::nullopt});

    // A device has to fit the signal of the chain it enters: the audio devices EQ and Comp are
    // refused in track 2's events chain, by insert and by move alike. Device 102 is no part of
    // this session, which is why it can be inserted here.
    check_table(
        rich_session(),
        {
            {"insert", op::InsertDevice{hosted_device(102, "EQ"), 1, 1}, "Added EQ to Gtr"},
            {"insert depth 2", op::InsertDevice{two_deep, 1, 1}, "Added audio rack to Gtr"},
            {"insert depth 3", op::InsertDevice{three_deep, 1, 1}, std::nullopt},
            {"insert a taken id", op::InsertDevice{hosted_device(100, "Comp"), 1, 1}, std::nullopt},
            {"insert audio into an events chain", op::InsertDevice{hosted_device(102, "EQ"), 2, 0},
             std::nullopt},
            {"insert onto a missing track", op::InsertDevice{hosted_device(102, "EQ"), 9, 0}, std::nullopt},
            {"remove", op::RemoveDevice{1, 100}, "Removed Comp from Gtr"},
            {"remove a missing device", op::RemoveDevice{1, 999}, std::nullopt},
            {"move to a bus", op::MoveDevice{100, 1, 3, 0}, "Moved Comp in Verb"},
            {"move into an events chain", op::MoveDevice{100, 1, 2, 0}, std::nullopt},
            {"move a missing device", op::MoveDevice{999, 1, 3, 0}, std::nullopt},
        });

    // The target index counts in the chain after the device has been taken out. With Comp 100
    // removed from two devices, EQ remains and the valid places are 0 and 1, so index 2 is refused
    // and not cut down to the end as it is for inserted clips.
    check_table(with_edges(),
                {
                    {"move to its own position", op::MoveDevice{100, 1, 1, 0}, std::nullopt},
                    {"move along its chain", op::MoveDevice{102, 1, 1, 0}, "Moved EQ in Gtr"},
                    // Without the device the chain has one place fewer.
                    {"move past the shortened chain", op::MoveDevice{100, 1, 1, 2}, std::nullopt},
                });
}

// The inverse of a removal is a plain insert that carries the device and its place but no edges.
// Undo thus brings the device back unconnected.
TEST(DeviceReducer, RemovingADeviceDropsItsEdgesForGood) {
    Session s = with_edges();
    const auto removed = s.reduce_op(op::RemoveDevice{1, 100});
    ASSERT_TRUE(removed.has_value());
    // Comparing with a fresh with_edges session is needed because s has already lost the device.
    EXPECT_EQ(removed->inverse, SessionOp(op::InsertDevice{with_edges().track(1)->chain.spine[0], 1, 0}));
    ASSERT_TRUE(testing::reduce_inverse(s, removed->inverse).has_value());
    EXPECT_EQ(s.track(1)->chain.spine, with_edges().track(1)->chain.spine);
    // Empty although the device is back: both of Comp's edges went with the removal.
    EXPECT_TRUE(s.track(1)->chain.edges.empty());
}

TEST(DeviceReducer, ReplaceKeepsOnlyEdgesThatFitAndUndoRestoresTheOld) {
    const Session before = with_edges();
    Session s = before;
    // The edges come in with device id 0, as they are meant for the newcomer; the reducer writes
    // the new device's id, 103, into those it keeps.
    const std::vector<devices::Edge> edges{{0, 0, true, "input"}, {0, 1, true, "side"}, {0, 0, false, "out"}};
    const auto replaced = s.reduce_op(op::ReplaceDevice{edges, hosted_device(103, "Limiter"), 1, 100});
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->description, "Swapped Limiter for Comp on Gtr");
    // The edge to input port 1 is dropped: the new device has one input.
    EXPECT_EQ(s.track(1)->chain.edges,
              (std::vector<devices::Edge>{{103, 0, true, "input"}, {103, 0, false, "out"}}));
    // Unlike a removal, a replacement carries the old edges in its inverse, so the undo restores
    // the whole state and not just the device.
    ASSERT_TRUE(testing::reduce_inverse(s, replaced->inverse).has_value());
    EXPECT_TRUE(same_state(s, before));

    // The id being replaced is free for the newcomer, since its owner leaves in the same edit: 100
    // for 100 is accepted. Id 102 still belongs to EQ on the same spine and is refused. A device
    // that takes events in does not fit the audio chain.
    check_table(before,
                {
                    {"replace keeping the id", op::ReplaceDevice{{}, hosted_device(100, "Comp 2"), 1, 100},
                     "Swapped Comp 2 for Comp on Gtr"},
                    {"replace with another spine device's id",
                     op::ReplaceDevice{{}, hosted_device(102, "EQ"), 1, 100}, std::nullopt},
                    {"replace a missing device", op::ReplaceDevice{{}, hosted_device(103, "X"), 1, 999},
                     std::nullopt},
                    {"replace with events in", op::ReplaceDevice{{}, devices::CATALOG[0].build(103), 1, 100},
                     std::nullopt},
                });
}

TEST(DeviceReducer, BypassParametersAndSamplerSource) {
    Session bypassed = rich_session();
    // The flag is set directly, so that enabling is a change; in rich_session Comp is not bypassed
    // and the same edit would be refused.
    bypassed.track_mut(1)->chain.spine[0].bypassed = true;
    check_case(bypassed, {"enable", op::SetBypass{1, 100, false}, "Enabled Comp"});

    const Session base = rich_session();
    // The expected text comes from the session's own display function, so the row checks that the
    // description uses it and does not tie the test to one number format.
    const std::string start_text = *base.param_display(201, 0, 0.5);
    // A hosted parameter may have a stored value or none. Parameter 5 has 0.25 stored, so setting
    // 0.25 again is refused and clearing it with std::nullopt is accepted. Parameter 7 has none,
    // so clearing it is refused. A value beyond the range is shown clamped: 4.0 reads as 100%. A
    // sampler source may be removed, but a new one must be imported media with sound.
    check_table(
        base,
        {
            {"bypass", op::SetBypass{1, 100, true}, "Bypassed Comp"},
            {"bypass as it is", op::SetBypass{1, 100, false}, std::nullopt},
            {"bypass a missing device", op::SetBypass{1, 999, true}, std::nullopt},
            {"hosted value", op::SetPluginParam{0.5, 1, 100, 5}, "Set Comp parameter 5 to 50%"},
            {"hosted value as stored", op::SetPluginParam{0.25, 1, 100, 5}, std::nullopt},
            {"hosted value to its default", op::SetPluginParam{std::nullopt, 1, 100, 5},
             "Set Comp parameter 5 to default"},
            {"hosted value never stored", op::SetPluginParam{0.3, 1, 100, 7}, "Set Comp parameter 7 to 30%"},
            {"hosted default never stored", op::SetPluginParam{std::nullopt, 1, 100, 7}, std::nullopt},
            {"hosted value beyond the range shows clamped", op::SetPluginParam{4.0, 1, 100, 7},
             "Set Comp parameter 7 to 100%"},
            {"native value", op::SetPluginParam{0.5, 2, 201, 0}, "Set sampler start to " + start_text},
            {"parameter of a missing device", op::SetPluginParam{0.5, 1, 999, 5}, std::nullopt},
            {"sampler source", op::SetSamplerSource{AssetId{2}, 2, 201}, "Set source for sampler"},
            {"sampler source removed", op::SetSamplerSource{std::nullopt, 2, 201}, "Set source for sampler"},
            {"sampler source as it is", op::SetSamplerSource{AssetId{1}, 2, 201}, std::nullopt},
            {"sampler source of silent media", op::SetSamplerSource{AssetId{3}, 2, 201}, std::nullopt},
            {"sampler source not imported", op::SetSamplerSource{AssetId{9}, 2, 201}, std::nullopt},
            {"source for a device that is no sampler", op::SetSamplerSource{AssetId{2}, 1, 100},
             std::nullopt},
        });

    // Undoing a value that was never stored clears it again.
    Session s = base;
    const auto set = s.reduce_op(op::SetPluginParam{0.3, 1, 100, 7});
    ASSERT_TRUE(set.has_value());
    // The inverse has to hold std::nullopt and not some number: storing a value on undo would
    // leave the device with an entry it did not have before.
    EXPECT_EQ(set->inverse, SessionOp(op::SetPluginParam{std::nullopt, 1, 100, 7}));

    // The sampler source is a revision entry only on undo and redo.
    Session sampler = base;
    const auto source = sampler.reduce_op(op::SetSamplerSource{AssetId{2}, 2, 201});
    ASSERT_TRUE(source.has_value());
    EXPECT_FALSE(source->revision);
}

TEST(AutomationReducer, TrackAndClipBindings) {
    Session deep = rich_session();
    // The binding starts at full depth, so it is lowered first; otherwise setting 65535 would
    // change nothing.
    deep.track_mut(1)->bindings[0].depth = 0;
    check_case(deep, {"depth to full", op::SetBindingDepth{ParamRef::track_volume(1), 65535},
                      "Set vol automation depth to 100%"});

    Session clip_bound = rich_session();
    // SetClipCurve needs a binding that is already on the clip, and the table below shows the same
    // edit refused without one. The binding on the track does not stand in for it.
    clip_bound.track_mut(1)->clips[0].bindings.push_back(binding(ParamRef::track_volume(1)));
    check_case(clip_bound, {"clip curve", op::SetClipCurve{ParamRef::track_volume(1), ramp(), 1, 10},
                            "Edited clip 10 vol automation"});

    const auto vol = ParamRef::track_volume(1);
    const auto pan = ParamRef::track_pan(1);
    // Clearing, curve and depth edits need an existing binding, and the volume is bound at the
    // start while the pan is not. That is why the same edits pass for vol and fail for pan. Depth
    // is shown as a rounded share of 65535: 32768 / 65535 is just over one half and reads as 50%.
    check_table(
        rich_session(),
        {
            {"bind", op::BindParam{pan, binding(pan)}, "Automated Gtr pan"},
            {"bind as bound", op::BindParam{vol, binding(vol)}, std::nullopt},
            {"rebind", op::BindParam{vol, binding(vol, 100)}, "Automated Gtr vol"},
            {"clear", op::BindParam{vol, std::nullopt}, "Cleared Gtr vol automation"},
            {"clear what is not bound", op::BindParam{pan, std::nullopt}, std::nullopt},
            {"bind on a missing track",
             op::BindParam{ParamRef::track_pan(9), binding(ParamRef::track_pan(9))}, std::nullopt},
            {"bind a clip", op::BindClipParam{vol, binding(vol), 1, 10}, "Automated clip 10 vol"},
            {"clear a clip's missing binding", op::BindClipParam{vol, std::nullopt, 1, 10}, std::nullopt},
            {"bind a missing clip", op::BindClipParam{vol, binding(vol), 1, 99}, std::nullopt},
            {"curve", op::SetCurve{vol, ramp()}, "Edited Gtr vol automation"},
            {"curve as it is", op::SetCurve{vol, automation::Curve{}}, std::nullopt},
            {"curve of an unbound parameter", op::SetCurve{pan, ramp()}, std::nullopt},
            {"clip curve without a binding", op::SetClipCurve{vol, ramp(), 1, 10}, std::nullopt},
            {"depth to 0", op::SetBindingDepth{vol, 0}, "Set vol automation depth to 0%"},
            {"depth to half", op::SetBindingDepth{vol, 32768}, "Set vol automation depth to 50%"},
            {"depth as it is", op::SetBindingDepth{vol, 65535}, std::nullopt},
            {"depth of an unbound parameter", op::SetBindingDepth{pan, 0}, std::nullopt},
        });

    // Undo of a removal puts the binding back at its sorted place.
    Session s = rich_session();
    // A second binding is needed to see the order. With vol and pan bound, vol is cleared and
    // restored; had the undo appended it, pan would come first.
    ASSERT_TRUE(s.reduce_op(op::BindParam{pan, binding(pan)}).has_value());
    const auto cleared = s.reduce_op(op::BindParam{vol, std::nullopt});
    ASSERT_TRUE(cleared.has_value());
    ASSERT_TRUE(testing::reduce_inverse(s, cleared->inverse).has_value());
    ASSERT_EQ(s.track(1)->bindings.size(), 2u);
    EXPECT_EQ(s.track(1)->bindings[0].target, vol);
    EXPECT_EQ(s.track(1)->bindings[1].target, pan);
}

// A binding filed under a reference must target that reference: one targeting
// another parameter would break the sorted list, and one targeting another
// track makes the saved project fail its own binding check on reopening.
TEST(AutomationReducer, ABindingMustTargetItsReference) {
    const auto pan = ParamRef::track_pan(1);
    // The reference in these rows is the pan of track 1, which the table above binds successfully.
    // For the two track rows the mismatch with the binding's target is therefore what causes the
    // refusal.
    check_table(rich_session(),
                {
                    {"track binding for another track", op::BindParam{pan, binding(ParamRef::track_pan(2))},
                     std::nullopt},
                    {"track binding for another parameter",
                     op::BindParam{pan, binding(ParamRef::track_volume(1))}, std::nullopt},
                    {"clip binding for another parameter",
                     op::BindClipParam{pan, binding(ParamRef::track_volume(1)), 1, 10}, std::nullopt},
                });
}

TEST(AutomationReducer, ControlBindings) {
    const auto play = control::SurfaceTarget::of_command({control::SurfaceCommand::Play, 0});
    const auto solo = [](TrackId t) {
        return control::SurfaceTarget::of_command({control::SurfaceCommand::ToggleSolo, t});
    };
    // The element's name is kept in the binding and also passed as the key of the edit, and the
    // two must agree. The row that files a "fader 2" binding under "fader 3" is refused for this.
    const auto bound = [](std::string element, control::SurfaceTarget target) {
        control::ProjectControlBinding b;
        b.element = std::move(element);
        b.target = target;
        return b;
    };
    // This is the binding that rich_session already has, copied out of the temporary. Binding it
    // again must be refused as no change.
    const auto fader_1 = rich_session().control_bindings[0];
    // Descriptions name the target in words: a solo command is shown with its track's name, a
    // parameter by its own name alone. A command for a track that does not exist is refused, and
    // so is a name of blanks.
    check_table(
        rich_session(),
        {
            {"bind play", op::BindControl{bound("fader 2", play), "fader 2"}, "Bound fader 2 to Play"},
            {"bind solo", op::BindControl{bound("a", solo(1)), "a"}, "Bound a to Solo Gtr"},
            {"bind a parameter",
             op::BindControl{bound("fader 1", control::SurfaceTarget::of_param(ParamRef::track_pan(1))),
                             "fader 1"},
             "Bound fader 1 to pan"},
            {"bind solo of a missing track", op::BindControl{bound("a", solo(9)), "a"}, std::nullopt},
            {"bind under blanks", op::BindControl{bound("  ", play), "  "}, std::nullopt},
            {"bind under another element", op::BindControl{bound("fader 2", play), "fader 3"}, std::nullopt},
            {"bind as bound", op::BindControl{fader_1, "fader 1"}, std::nullopt},
            {"clear", op::BindControl{std::nullopt, "fader 1"}, "Cleared fader 1 control binding"},
            {"clear what is not bound", op::BindControl{std::nullopt, "fader 9"}, std::nullopt},
        });

    // The list stays sorted by element.
    Session s = rich_session();
    // One new element sorts before the existing "fader 1" and the other after it, so an edit that
    // put new bindings at either fixed end of the list would fail one of the checks below.
    ASSERT_TRUE(s.reduce_op(op::BindControl{bound("a", play), "a"}).has_value());
    ASSERT_TRUE(s.reduce_op(op::BindControl{bound("z", play), "z"}).has_value());
    ASSERT_EQ(s.control_bindings.size(), 3u);
    EXPECT_EQ(s.control_bindings[0].element, "a");
    EXPECT_EQ(s.control_bindings[1].element, "fader 1");
    EXPECT_EQ(s.control_bindings[2].element, "z");
}

}  // namespace
}  // namespace velmora
