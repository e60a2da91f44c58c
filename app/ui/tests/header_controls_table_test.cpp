// Every small control of the arrangement and the automation manager that names an entity and
// dispatches one action for it, clicked in a project window: what it dispatches, and whether
// the click also reaches the track header beneath.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

constexpr std::uint64_t kSecond = 48000;

// DRUMS (1) with its volume automated and playing from the launcher, BASS (2), the folder
// GROUP (3) holding KICK (4), two scenes; and, with `more`, that many lanes after them.
Session two_tracks(TrackId more = 0) {
    SessionBuilder b;
    b.lane(1, "DRUMS")
        .lane(2, "BASS")
        .edit(1,
              [](Track& t) {
                  t.bindings.push_back(automation::Binding{
                      automation::ControlSource{automation::Curve(
                          {automation::Breakpoint{1, Samples{0}, Level{100}, Shape{Shape::Linear}}})},
                      ParamRef::track_volume(1), automation::Binding::full_depth});
                  // The stop key acts only while the track plays from the launcher.
                  t.source = track::PlaybackSource::Session;
              })
        .bus(3, "GROUP")
        .lane(4, "KICK")
        .output(4, 3)
        .scene("intro", 0)
        .scene("verse", 4 * kSecond)
        .with([](Session& s) { s.length = Samples{10 * kSecond}; });
    for (TrackId t = 5; t < 5 + more; ++t) b.lane(t, "T" + std::to_string(t));
    return b.build();
}

const editor::BindingRef kVolume = editor::BindingRef::for_param(ParamRef::track_volume(1));

struct Page {
    explicit Page(Session session = two_tracks()) : h(testing::with_session(std::move(session))) {
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.selection = Selection::one_track(1);
            e.toggle_lane(kVolume, cx);
        });
        h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_automation_manager(cx); });
        h.draw();
        log->clear();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const gui::BoxedAction& a : *log) out.emplace_back(a->name());
        return out;
    }
    template <class A>
    std::vector<A> sent() {
        std::vector<A> out;
        for (const gui::BoxedAction& a : *log)
            if (const A* x = a->as<A>()) out.push_back(*x);
        return out;
    }
    void click_at(gui::Point p, gui::Modifiers m = {}) {
        log->clear();
        h.tw().mouse_down(p, gui::MouseButton::Left, m);
        h.tw().mouse_up(p, gui::MouseButton::Left, m);
        h.settle();
        h.draw();
    }
};

TEST(HeaderControls, EachControlDispatchesItsActionAndOnlyTheHeaderSelects) {
    const std::uint64_t lane = kVolume.key();
    struct Case {
        gui::ElementId id;
        const char* label;  // none: a control whose text is not its own (the snap switch, the clock)
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {{"mute", 1}, "M", {"velmora::ToggleTrackMute"}},
        {{"solo", 1}, "S", {"velmora::ToggleTrackSolo"}},
        {{"arm", 1}, "R", {"velmora::ToggleTrackArm"}},
        {{"launcher-stop", 1}, "■", {"velmora::ToggleTrackSource"}},
        {{"track-automation", 2}, "~", {"velmora::ToggleAutomationLane"}},
        {{"lane-close", lane}, "×", {"velmora::ToggleAutomationLane"}},
        {gui::ElementId("edit-automation"), "auto", {"velmora::ToggleAutomationMode"}},
        {gui::ElementId("edit-blade"), "cut", {"velmora::ToggleBladeTool"}},
        {gui::ElementId("edit-range"), "range", {"velmora::ToggleRangeTool"}},
        {gui::ElementId("edit-snap-switch"), nullptr, {"velmora::ToggleSnap"}},
        {gui::ElementId("edit-clock"), nullptr, {"velmora::CycleTimeFormat"}},
        {{"scene", 1}, "verse", {"velmora::LocateToScene"}},
        {{"folder-twisty", 3}, "▾", {"velmora::ToggleFolderCollapse"}},
        {{"folder-foot", 3}, "˅", {"velmora::ToggleFolderCollapse"}},
        {{"binding-show", lane}, "▸", {"velmora::ToggleAutomationLane"}},
        {{"binding-jump", lane}, "⇥", {"velmora::JumpToCurve"}},
        {{"binding-thin", lane}, "≡", {"velmora::ThinCurve"}},
        {{"binding-clear", lane}, "✕", {"velmora::ClearCurve"}},
        {gui::ElementId("automation-collapse"), "▾", {"velmora::ToggleAutomationManager"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.display());
        Page p;
        ASSERT_TRUE(p.h.tw().bounds(c.id).has_value());
        if (c.label != nullptr) {
            EXPECT_EQ(p.h.tw().text(c.id), c.label);
        }
        p.click_at(p.h.tw().centre(c.id));
        const auto names = p.names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names, c.sent);
        for (const std::string& n : names) EXPECT_NE(n, "velmora::ClickTrack");
    }
    // A shut folder's twisty points the other way.
    Page p;
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.collapsed.insert(3);
        cx.notify();
    });
    p.h.draw();
    EXPECT_EQ(p.h.tw().text(gui::ElementId("folder-twisty", 3)), "▸");
    EXPECT_FALSE(p.h.tw().bounds(gui::ElementId("folder-foot", 3)).has_value());
}

// What the keys captured when they were drawn: the track, the lane, the scene.
TEST(HeaderControls, EachControlNamesTheEntityItWasDrawnFor) {
    Page p;
    const auto click = [&p](const gui::ElementId& id) { p.click_at(p.h.tw().centre(id)); };
    click({"mute", 2});
    ASSERT_EQ(p.sent<actions::ToggleTrackMute>().size(), 1u);
    EXPECT_EQ(p.sent<actions::ToggleTrackMute>()[0].track, 2u);
    // Track 1 has its volume lane shown; track 2's chip names track 2's volume, also while
    // track 2's pan has a lane shown.
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.toggle_lane(editor::BindingRef::for_param(ParamRef::track_pan(2)), cx);
    });
    p.h.draw();
    ASSERT_TRUE(p.h.tw().bounds(
        gui::ElementId("lane-close", editor::BindingRef::for_param(ParamRef::track_pan(2)).key())));
    click({"track-automation", 2});
    ASSERT_EQ(p.sent<actions::ToggleAutomationLane>().size(), 1u);
    EXPECT_EQ(p.sent<actions::ToggleAutomationLane>()[0].binding,
              editor::BindingRef::for_param(ParamRef::track_volume(2)));
    click({"folder-twisty", 3});
    ASSERT_EQ(p.sent<actions::ToggleFolderCollapse>().size(), 1u);
    EXPECT_EQ(p.sent<actions::ToggleFolderCollapse>()[0].track, 3u);
    click({"scene", 1});
    ASSERT_EQ(p.sent<actions::LocateToScene>().size(), 1u);
    EXPECT_EQ(p.sent<actions::LocateToScene>()[0].scene, 1u);
    click({"binding-clear", kVolume.key()});
    ASSERT_EQ(p.sent<actions::ClearCurve>().size(), 1u);
    EXPECT_EQ(p.sent<actions::ClearCurve>()[0].binding, kVolume);
}

// A lane's height handle asks for the pointer's distance below its centre, and only while its
// own drag is active; a pinch over the lanes zooms about the pointer's place in them.
TEST(HeaderControls, TheLaneHandleMeasuresFromItsCentreAndAPinchZoomsAboutThePointer) {
    Page p;
    const editor::BindingRef bass = editor::BindingRef::for_param(ParamRef::track_volume(2));
    p.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_lane(bass, cx); });
    p.h.draw();
    const gui::Point centre = p.h.tw().centre(gui::ElementId("lane-resize", kVolume.key()));
    const gui::Point other = p.h.tw().centre(gui::ElementId("lane-resize", bass.key()));
    p.log->clear();
    p.h.tw().mouse_down(centre);
    p.h.tw().mouse_move({centre.x, centre.y + 30}, gui::MouseButton::Left);
    p.h.settle();
    auto resized = p.sent<actions::ResizeAutomationLane>();
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].binding, kVolume);
    EXPECT_FLOAT_EQ(resized[0].height, 30);
    // Over the other lane's handle, that handle asks nothing: the drag is not its own.
    p.h.tw().mouse_move(other, gui::MouseButton::Left);
    p.h.settle();
    resized = p.sent<actions::ResizeAutomationLane>();
    ASSERT_FALSE(resized.empty());
    for (const auto& r : resized) EXPECT_EQ(r.binding, kVolume);
    p.h.tw().mouse_up(other);
    p.h.settle();

    const gui::Bounds lane = *p.h.tw().bounds(gui::ElementId("lane", TrackId{2}));
    p.log->clear();
    p.h.tw().pinch({lane.left() + lane.size.width / 2, lane.top() + lane.size.height / 2}, 0.25f);
    p.h.settle();
    const auto zoom = p.sent<actions::ZoomTimeline>();
    ASSERT_EQ(zoom.size(), 1u);
    EXPECT_FLOAT_EQ(zoom[0].factor, 1.25f);
    EXPECT_FLOAT_EQ(zoom[0].anchor, 0.5f);

    // Anywhere on the view: over the edit bar it zooms about the same place; over the
    // headers, left of the lanes, it does nothing.
    const gui::Bounds bar = *p.h.tw().bounds(gui::ElementId("edit-bar"));
    const gui::Bounds header = *p.h.tw().bounds(gui::ElementId("track-header", TrackId{2}));
    struct Case {
        const char* what;
        gui::Point at;
        std::optional<float> anchor;
    };
    const Case cases[] = {
        {"over the edit bar", {lane.left() + lane.size.width / 4, bar.top() + bar.size.height / 2}, 0.25f},
        {"over the headers", {header.left() + 4, header.top() + 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.log->clear();
        p.h.tw().pinch(c.at, -0.5f);
        p.h.settle();
        const auto zooms = p.sent<actions::ZoomTimeline>();
        if (c.anchor) {
            ASSERT_EQ(zooms.size(), 1u);
            EXPECT_FLOAT_EQ(zooms[0].factor, 0.5f);
            EXPECT_FLOAT_EQ(zooms[0].anchor, *c.anchor);
        } else {
            EXPECT_TRUE(zooms.empty());
        }
    }
}

TEST(HeaderControls, AHeaderClickCarriesItsModifiersAndTheManagersHeaderToggles) {
    struct Case {
        const char* what;
        gui::Modifiers held;
        bool additive;
        bool extend;
    };
    const Case cases[] = {
        {"plain", {}, false, false},
        {"command", {.platform = true}, true, false},
        {"shift", {.shift = true}, false, true},
        {"both", {.shift = true, .platform = true}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        const gui::Bounds header = *p.h.tw().bounds(gui::ElementId("track-header", TrackId{2}));
        p.click_at({header.left() + 4, header.top() + 4}, c.held);
        const auto clicks = p.sent<actions::ClickTrack>();
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].track, 2u);
        EXPECT_EQ(clicks[0].additive, c.additive);
        EXPECT_EQ(clicks[0].extend, c.extend);
    }
    {
        // From the keyboard (the focused track activated) the track is selected alone: the
        // selection is neither added to nor extended.
        Page p;
        p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.selection = Selection{TrackSelection({1, 4})};
            e.focus = KeyboardFocus::on_track(2);
            cx.notify();
        });
        p.h.tw().window().dispatch_action(actions::ActivateFocused::boxed());
        p.h.settle();
        EXPECT_EQ(p.h.editor().selection, Selection::one_track(2));
    }
    Page p;
    const gui::Bounds header = *p.h.tw().bounds(gui::ElementId("automation-header"));
    p.click_at({header.left() + 4, header.top() + header.size.height / 2});
    EXPECT_EQ(p.names(), std::vector<std::string>{"velmora::ToggleAutomationManager"});
}

// Over a list taller than the page, so that what the fader passes on scrolls the rows.
TEST(HeaderControls, TheFaderNudgesOnVerticalScrollsAndPassesTheRestOn) {
    struct Case {
        const char* what;
        gui::ScrollDelta delta;
        std::optional<float> step;
    };
    const Case cases[] = {
        {"8 down, 2 across", {gui::ScrollDelta::Unit::Points, {2, 8}}, -1.0f},
        {"3 lines", {gui::ScrollDelta::Unit::Lines, {0, 3}}, -7.5f},
        {"as much across", {gui::ScrollDelta::Unit::Points, {8, 8}}, std::nullopt},
        {"more across", {gui::ScrollDelta::Unit::Points, {12, 8}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p(two_tracks(30));
        const gui::ScrollHandle rows = p.h.w().edit_view.read(p.h.app()).scroll_handle;
        ASSERT_GT(rows.max_offset(p.h.tw().window()).value_or(gui::Point{}).y, 8);
        const gui::Point at = p.h.tw().centre(gui::ElementId("header-fader", TrackId{2}));
        p.log->clear();
        p.h.tw().scroll(at, c.delta);
        p.h.settle();
        p.h.draw();
        const auto nudges = p.sent<actions::NudgeTrackVolume>();
        const float scrolled = rows.offset(p.h.tw().window()).y;
        if (c.step) {
            ASSERT_EQ(nudges.size(), 1u);
            EXPECT_EQ(nudges[0].track, 2u);
            EXPECT_FLOAT_EQ(nudges[0].step, *c.step);
            EXPECT_EQ(scrolled, 0.0f);  // the nudge kept the scroll
        } else {
            EXPECT_TRUE(nudges.empty());
            EXPECT_EQ(scrolled, 8.0f);  // the rows beneath took it
        }
    }
}

}  // namespace
}  // namespace velmora::ui
