/*
 * Checks two contracts of boxed actions: when two of them compare equal, and what a clone shares
 * with its source. equality_cases builds a table of action pairs with the expected answer, using
 * small maker lambdas, and the first test calls equals in both directions over that table, then
 * compares a clone with its source. The second test empties boxes after cloning and looks at list
 * contents and shared_ptr counts. A new field rule is covered by a maker and a row.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"

namespace velmora::actions {
namespace {

using gui::BoxedAction;

// A row owns both of its boxes, and the label is what a failing row is traced by.
struct EqualityCase {
    const char* what;
    BoxedAction a;
    BoxedAction b;
    bool equal;
};

automation::Breakpoint point(std::uint32_t id, std::uint64_t at, std::uint16_t value) {
    automation::Breakpoint p;
    p.id = id;
    p.at = Samples(at);
    p.value = Level{value};
    return p;
}

Note note(std::uint64_t id, std::uint64_t start) {
    Note n;
    n.id = NoteId{id};
    n.start = Ticks(start);
    n.length = Ticks(120);
    return n;
}

// Builds the rows afresh on each call. The payloads come first so that a row can choose between
// one payload used twice and two of equal content, which is the difference several rows are about.
std::vector<EqualityCase> equality_cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const editor::BindingRef lane = editor::BindingRef::for_param(automation::ParamRef::track_volume(4));
    const std::vector<automation::Breakpoint> points = {point(1, 0, 100), point(2, 480, 30000)};
    const SharedList<automation::Breakpoint> shared_points(points);
    const auto cut_list = std::make_shared<const std::vector<ClipRef>>(std::vector<ClipRef>{{1, 2}, {3, 4}});
    // The same clips in a second allocation: the pointers differ and the contents don't, so a row
    // using both tells comparison by content from comparison by pointer.
    const auto cut_copy = std::make_shared<const std::vector<ClipRef>>(*cut_list);
    const Shared<PastePlan> clip_paste(PastePlan{PastePlan::Clips{}});
    // The sample action holds a view of its name: the two names outlive the cases, in two
    // buffers of their own.
    static const std::string sample_a = "Night Drive";
    static const std::string sample_b = "Night Drive";

    // One maker per type, taking the fields a case varies.
    auto on_track = [](auto value, TrackId track) {
        // Any action with a track field fits here, so two action types can be given the same track
        // and differ in type alone.
        value.track = track;
        return gui::boxed(std::move(value));
    };
    auto mute = [](std::vector<TrackId> tracks) {
        ToggleTracksMute a;
        a.tracks = std::move(tracks);
        return gui::boxed(std::move(a));
    };
    auto pan = [](float value) {
        SetTrackPan a;
        a.track = 1;
        a.pan = value;
        return gui::boxed(a);
    };
    auto rename = [](std::string name) {
        RenameTrack a;
        a.track = 1;
        a.name = SharedText(std::move(name));
        return gui::boxed(std::move(a));
    };
    auto output = [](std::optional<TrackId> to) {
        SetTrackOutput a;
        a.track = 1;
        a.output = to;
        return gui::boxed(a);
    };
    auto device_param = [](std::optional<double> value) {
        SetDeviceParam a;
        a.device = 2;
        a.param = 7;
        a.value = value;
        return gui::boxed(a);
    };
    auto curve = [&](auto value, SharedList<automation::Breakpoint> list) {
        // Binding and points are set alike for SetCurve and PreviewWaveformCurve, which leaves the
        // type as the one difference in a pair of them.
        value.binding = lane;
        value.points = std::move(list);
        return gui::boxed(std::move(value));
    };
    auto notes = [](std::vector<Note> list) {
        AddNotes a;
        a.track = 1;
        a.clip = 2;
        a.notes = SharedList<Note>(std::move(list));
        return gui::boxed(std::move(a));
    };
    auto cut = [](std::shared_ptr<const std::vector<ClipRef>> clips) {
        CommitCut a;
        // The plan wrapper is new at each call while the clip list inside is the caller's, so
        // equality has to look through the wrapper.
        a.plan = Shared<CutPlan>(CutPlan{CutPlan::Clips{std::move(clips)}});
        return gui::boxed(std::move(a));
    };
    auto paste = [](Shared<PastePlan> plan) {
        CommitPaste a;
        a.plan = std::move(plan);
        return gui::boxed(std::move(a));
    };
    auto launch = [](std::uint64_t scene) {
        LaunchSlot a;
        a.track = 1;
        a.scene = scene;
        return gui::boxed(a);
    };
    auto scene_key = [](std::optional<Key> key) {
        SetSceneKey a;
        a.key = key;
        return gui::boxed(a);
    };
    auto fix = [](delivery::DeliveryFix value) {
        ApplyDeliveryFix a;
        a.fix = value;
        return gui::boxed(a);
    };
    auto zoom = [](float factor, float anchor) {
        ZoomTimeline a;
        a.factor = factor;
        a.anchor = anchor;
        return gui::boxed(a);
    };
    auto sample = [](std::string_view name) {
        OpenSample a;
        // Stores a view and no text, so a maker call with a temporary string would leave the row
        // dangling.
        a.sample = name;
        return gui::boxed(a);
    };
    auto keyboard = [](std::uint8_t slot, bool pressed) {
        SetKeyboardNote a;
        a.key = live::PhysicalKey{slot};
        a.pressed = pressed;
        return gui::boxed(a);
    };
    using Fix = delivery::DeliveryFix;

    std::vector<EqualityCase> cases;
    auto add = [&](const char* what, BoxedAction a, BoxedAction b, bool equal) {
        cases.push_back({what, std::move(a), std::move(b), equal});
    };
    add("select vs remove, one track", on_track(SelectTrack{}, 1), on_track(RemoveTrack{}, 1), false);
    add("select, same track", on_track(SelectTrack{}, 1), on_track(SelectTrack{}, 1), true);
    add("select, other track", on_track(SelectTrack{}, 1), on_track(SelectTrack{}, 2), false);
    // Order counts: {1, 2} against {2, 1} is unequal although both name the same tracks.
    add("mute set order", mute({1, 2}), mute({2, 1}), false);
    add("mute empty sets", mute({}), mute({}), true);
    // Floats compare as numbers and not as bit patterns: 0.0f and -0.0f differ in the sign bit and
    // are still equal.
    add("pan 0 vs -0", pan(0.0f), pan(-0.0f), true);
    const BoxedAction nan_pan = pan(nan);
    // Both sides come from one box and still differ, because NaN is unequal to itself. A shortcut
    // that took clones to be equal would fail here.
    add("pan NaN vs its clone", nan_pan.clone(), nan_pan.clone(), false);
    add("rename by case", rename("Bass"), rename("bass"), false);
    add("rename built apart", rename("Bass"), rename("Bass"), true);
    add("output none vs aux", output(std::nullopt), output(9), false);
    add("output none vs none", output(std::nullopt), output(std::nullopt), true);
    // An absent value must not collapse into 0.0, or this pair would compare equal.
    add("device param none vs 0", device_param(std::nullopt), device_param(0.0), false);
    add("device param none vs none", device_param(std::nullopt), device_param(std::nullopt), true);
    add("curve vs preview, one payload", curve(SetCurve{}, shared_points),
        curve(PreviewWaveformCurve{}, shared_points), false);
    // Each side copies the points into a list of its own, so equality can't rest on the pointer.
    add("curves built apart", curve(SetCurve{}, SharedList<automation::Breakpoint>(points)),
        curve(SetCurve{}, SharedList<automation::Breakpoint>(points)), true);
    add("notes in another order", notes({note(1, 0), note(2, 96)}), notes({note(2, 96), note(1, 0)}), false);
    add("cut plans built apart", cut(cut_list), cut(cut_copy), true);
    add("clip paste, one plan", paste(clip_paste), paste(clip_paste), true);
    // Unlike the cut plans, two paste plans of equal content in separate objects are unequal; the
    // row before shows that one plan used twice is equal.
    add("clip pastes planned apart", paste(clip_paste),
        paste(Shared<PastePlan>(PastePlan{PastePlan::Clips{}})), false);
    add("launch slot, other scene", launch(0), launch(1), false);
    // A default-constructed Key still counts as a key being present.
    add("scene key none vs key", scene_key(std::nullopt), scene_key(Key{}), false);
    add("scene key none vs none", scene_key(std::nullopt), scene_key(std::nullopt), true);
    // The numbers after the kind, 1, 1 against 2, 2, must not count for ClearSolo. The next row
    // uses a kind whose value does count.
    add("clear-solo fix ignores its value", fix({Fix::ClearSolo, 1, 1}), fix({Fix::ClearSolo, 2, 2}), true);
    add("unmute fix compares its value", fix(Fix::unmute(1)), fix(Fix::unmute(2)), false);
    add("zoom anchor 0 vs -0", zoom(2, 0.0f), zoom(2, -0.0f), true);
    add("zoom NaN factor", zoom(nan, 0), zoom(nan, 0), false);
    add("sample names compare by bytes", sample(sample_a), sample(sample_b), true);
    add("keyboard press vs release", keyboard(3, true), keyboard(3, false), false);
    add("keyboard, same slot", keyboard(3, true), keyboard(3, true), true);
    add("empty payload, same type", ClearTimeRange::boxed(), ClearTimeRange::boxed(), true);
    add("empty payloads of two types", ClearTimeRange::boxed(), CommitDrop::boxed(), false);
    // One side carries track 1 and the other has no fields; the similar names must not make them
    // equal.
    add("data vs unit of one stem", on_track(ToggleTrackSource{}, 1), ToggleSelectedSource::boxed(), false);
    return cases;
}

TEST(ActionValues, EqualityFollowsTheFieldRules) {
    for (const auto& c : equality_cases()) {
        SCOPED_TRACE(c.what);
        // Asked both ways because each call runs the equals of a different side, and a type check
        // missing on one side would show in one direction only.
        EXPECT_EQ(c.a->equals(*c.b), c.equal);
        EXPECT_EQ(c.b->equals(*c.a), c.equal);
        // A clone equals its source unless a NaN field makes the value unequal to itself.
        EXPECT_EQ(c.a->clone()->equals(*c.a), c.a->equals(*c.a));
    }
}

// A plain vector is copied into the clone, while a SharedList is shared by raising its use count.
TEST(ActionValues, ClonesOwnTheirListsAndShareTheirSharedPayloads) {
    ToggleTracksArm three;
    three.tracks = {5, 6, 7};
    BoxedAction arm = gui::boxed(std::move(three));
    BoxedAction arm_clone = arm.clone();
    // Assigning an empty box destroys the source action, so the clone's tracks can't be borrowed
    // from it.
    arm = BoxedAction();
    EXPECT_EQ(arm_clone->as<ToggleTracksArm>()->tracks, (std::vector<TrackId>{5, 6, 7}));

    const SharedList<Note> notes(std::vector<Note>{note(1, 0)});
    AddNotes one;
    one.notes = notes;
    BoxedAction add = gui::boxed(std::move(one));
    BoxedAction add_clone = add.clone();
    EXPECT_EQ(add_clone->as<AddNotes>()->notes.value.get(), notes.value.get());
    // Three owners: the local list, the action and its clone. The moved-from action no longer
    // holds a reference.
    EXPECT_EQ(notes.value.use_count(), 3);
    // With both boxes emptied the count must fall to 1, the local list; anything higher would mean
    // that a box kept its payload alive.
    add = BoxedAction();
    add_clone = BoxedAction();
    EXPECT_EQ(notes.value.use_count(), 1);
}

}  // namespace
}  // namespace velmora::actions
