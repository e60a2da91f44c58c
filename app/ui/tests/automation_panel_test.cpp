// The automation manager: which lanes of the selected track it lists and how it counts them,
// the empty state, collapsing, and the keys of its rows.
#include "app/ui/automation_panel/automation_panel.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Positions and lengths in these fixtures are counted in samples, 48000 to the second, so 2 *
// kSecond is sample 96000.
constexpr std::uint64_t kSecond = 48000;

// Wraps the points in a curve that drives `param` at full depth. An empty vector is accepted and
// gives a binding that exists in the session but has no points, which is the case the pan binding
// below stands for.
automation::Binding curve_of(ParamRef param, std::vector<automation::Breakpoint> points) {
    return automation::Binding{automation::ControlSource{automation::Curve(std::move(points))}, param,
                               automation::Binding::full_depth};
}

// The id tells a point from the others of its curve, so points of one curve are given different
// ids here. `value` is a raw 16-bit level, not a decibel or pan figure; the tests get the readable
// label from the session.
automation::Breakpoint at(automation::PointId id, std::uint64_t t, std::uint16_t value) {
    return automation::Breakpoint{id, Samples{t}, Level{value}, Shape{Shape::Linear}};
}

// DRUMS (1): volume from 0 to 2 s, a pan binding without points; BASS (2): volume from 4 s on;
// KEYS (3): nothing automated. Clips 10 on 1 and 20 on 2.
Session automated() {
    // No track 9 is built: the empty-state test selects that id as a track that is gone. KEYS
    // stays without bindings so that tests can add their own and know that every row listed comes
    // from them.
    return SessionBuilder()
        .lane(1, "DRUMS", devices::Domain::Events)
        .lane(2, "BASS", devices::Domain::Events)
        .lane(3, "KEYS", devices::Domain::Events)
        .clip(1, event_clip(10, 0, kSecond))
        .clip(2, event_clip(20, 0, kSecond))
        .edit(1,
              [](Track& t) {
                  // The level climbs from 100 at sample 0 to 900 at sample 96000. The playhead
                  // test needs the two ends to differ, since it compares the row's text at both.
                  t.bindings.push_back(
                      curve_of(ParamRef::track_volume(1), {at(1, 0, 100), at(2, 2 * kSecond, 900)}));
                  // This makes DRUMS hold two bindings while the panel lists one, so a count taken
                  // from the bindings alone would show up as 2.
                  t.bindings.push_back(curve_of(ParamRef::track_pan(1), {}));
              })
        .edit(2,
              [](Track& t) {
                  t.bindings.push_back(curve_of(ParamRef::track_volume(2), {at(1, 4 * kSecond, 500)}));
              })
        .with([](Session& s) { s.length = Samples{10 * kSecond}; })
        .build();
}

// An event clip 30 holding a cc 7 lane with one point, with a volume curve of its own.
Clip controlled_clip() {
    // The lane's one point, at tick 960, lies inside the sequence's segment of ticks 0 to 3840. It
    // is this point that earns the lane a row, as lanes without points are not listed.
    std::vector<ControlLane> lanes{
        ControlLane(ControlTarget::for_cc(7), VoiceId{}, {ControlPoint{1, Ticks{960}, Level{40000}, {}}})};
    auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {}, lanes);
    Clip c = Clip::event(30, "figure", TimelineSegment{Samples{0}, Samples{4 * kSecond}}, std::move(*seq));
    // The clip's curve drives the volume of track 3, so the clip belongs on that track. Tests also
    // put a track curve on the same parameter; the two rows then differ by their owner and not by
    // the parameter.
    c.bindings.push_back(curve_of(ParamRef::track_volume(3), {at(1, 0, 1000), at(2, kSecond, 2000)}));
    return c;
}

// Names the lane by its parameter, without a clip. Its key() is the number in the element ids of
// the DRUMS volume row and of that row's four keys, so tests use it to find them in the window.
const editor::BindingRef kDrumsVolume = editor::BindingRef::for_param(ParamRef::track_volume(1));

// A window over the automated session with the automation manager open and drawn once. Tests
// change a model through `h`, draw, then compare what `rows()` computes with what the window
// shows. The text and bounds come from a drawn frame, so a change made without a draw after it is
// not yet visible in them.
struct Panel {
    Panel() : h(testing::with_session(automated())) {
        // The callback holds its own share of the log. Members are destroyed in reverse order,
        // `log` before `h`, so without that share the window could outlive the vector its callback
        // writes to.
        h.tw().window().on_dispatch(
            [log = log](const gui::Action& a) { log->push_back(std::string(a.name())); });
        // Toggled directly on the workspace rather than by a click. One toggle leaves the panel
        // expanded, the state from which the height and row tests start.
        h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_automation_manager(cx); });
        h.draw();
    }
    WorkspaceHarness h;
    // Declared after `h` yet usable in the constructor, whose body runs once both members are
    // initialised.
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

    const AutomationPanel& panel() { return h.w().automation_panel.read(h.app()); }
    // Computed from the models at the time of the call and returned by value: a vector taken
    // earlier does not follow a later selection or edit, so tests call this again or keep the old
    // one on purpose to compare.
    std::vector<BindingRow> rows() { return panel().rows(h.app()); }
    // Replaces the editor's whole selection, notifies so that its observers render again, and
    // draws, so text and bounds read right after the call belong to the new selection.
    void select(Selection selection) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.selection = std::move(selection);
            cx.notify();
        });
        h.draw();
    }
    std::string text(const gui::ElementId& id) { return h.tw().text(id); }
    bool shown(const gui::ElementId& id) { return h.tw().bounds(id).has_value(); }
};

// Tracks 1 and 2 both have curves, so when either is in the selection the missing rows and names
// come from the selection being ambiguous, not from a lack of automation. Track 3 is the opposite
// case: a single existing track with nothing to list.
TEST(AutomationPanel, WithoutOneTrackSelectedItHasNoSubjectAndShowsTheEmptyState) {
    struct Case {
        const char* what;
        Selection selection;
    };
    const Case cases[] = {
        {"nothing", Selection::none()},
        {"two tracks", Selection{TrackSelection({1, 2})}},
        {"clips on two tracks", Selection::of_clips(ClipSelection({{1, 10}, {2, 20}}))},
        {"a track without automation", Selection::one_track(3)},
        {"a track that is gone", Selection::one_track(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so that no earlier selection can leave rows or text behind.
        Panel p;
        p.select(c.selection);
        EXPECT_TRUE(p.rows().empty());
        const std::string header = p.text(gui::ElementId("automation-header"));
        EXPECT_NE(header.find("0 bindings · 0 shown"), std::string::npos) << header;
        EXPECT_EQ(header.find("DRUMS"), std::string::npos);
        EXPECT_EQ(header.find("BASS"), std::string::npos);
        const std::string all = p.text(gui::ElementId("automation-panel"));
        EXPECT_NE(all.find("no automation"), std::string::npos);
        EXPECT_NE(all.find("drag a fader while writing, or click a lane's name."), std::string::npos);
        // The list element is absent in the empty state, not merely empty.
        EXPECT_FALSE(p.shown(gui::ElementId("automation-list")));
    }
}

TEST(AutomationPanel, ListsTheLanesWithPointsAndCountsTheShownOnes) {
    Panel p;
    // Clips all on one track show that track.
    p.select(Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}})));
    auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);  // the pan binding has no point
    EXPECT_EQ(rows[0].binding, kDrumsVolume);
    EXPECT_EQ(binding_kind_tag(rows[0].kind), "curve");
    // rfind with position 0 can match at the start alone, so this is a test for a prefix. What
    // follows the dot is left open.
    EXPECT_EQ(rows[0].summary.rfind("2 points · ", 0), 0u) << rows[0].summary;
    EXPECT_FALSE(rows[0].shown);
    std::string header = p.text(gui::ElementId("automation-header"));
    EXPECT_NE(header.find("DRUMS"), std::string::npos);
    EXPECT_NE(header.find("1 binding · 0 shown"), std::string::npos) << header;
    // The searches above accept the parts in any order; this equality also fixes their order and
    // that nothing else is written in the header.
    EXPECT_EQ(header, "AUTOMATION\n1 binding · 0 shown\nDRUMS");  // title, note, subject
    const std::uint64_t key = kDrumsVolume.key();
    EXPECT_TRUE(p.shown(gui::ElementId("binding-row", key)));
    // The rows lie in the panel's key context.
    const auto contexts = p.h.tw().contexts(gui::ElementId("binding-row", key));
    EXPECT_TRUE(std::ranges::any_of(contexts, [](const gui::KeyContext& k) {
        return std::ranges::find(k, "AutomationPanel") != k.end();
    }));

    // Showing a lane is editor state and leaves the session as it was: the first count stays at 1
    // and the second goes from 0 to 1.
    p.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_lane(kDrumsVolume, cx); });
    p.h.draw();
    header = p.text(gui::ElementId("automation-header"));
    EXPECT_NE(header.find("1 binding · 1 shown"), std::string::npos) << header;

    // One point: singular; no value before the first point reads as a dash or a value.
    p.select(Selection::one_track(2));
    rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].summary.rfind("1 point · ", 0), 0u) << rows[0].summary;
    const std::string row = p.text(gui::ElementId("binding-row", rows[0].binding.key()));
    EXPECT_NE(row.find(rows[0].value.value_or("—")), std::string::npos) << row;
}

// The header names the track in its palette colour (its colour index modulo 8); with no
// track there is no subject and no colour mark.
TEST(AutomationPanel, TheSubjectTakesTheTracksPaletteColour) {
    Panel p;
    p.h.edit_session([](Session& s, gui::Context<Session>& scx) {
        // 11 lies past the eight palette entries and wraps: 11 modulo 8 is 3, so the mark must
        // have the colour of entry 3.
        s.tracks.at(2).color_ix = 11;
        scx.notify();
    });
    const gui::Rgba bass = theme::current(p.h.app()).track(3);
    // Counts the header's quads filled with exactly that colour. The quads are fetched on each
    // call, so the same lambda serves before and after a selection.
    const auto marks = [&p, bass] {
        const auto quads = ui::testing::quads_of(p.h.tw(), gui::ElementId("automation-header"));
        return std::count_if(quads.begin(), quads.end(),
                             [bass](const gui::Quad& q) { return q.fill == bass; });
    };
    p.select(Selection::none());
    // Zero here shows that nothing else in the header has this colour, so the one quad counted
    // after selecting BASS is the mark.
    EXPECT_EQ(marks(), 0);
    p.select(Selection::one_track(2));
    EXPECT_NE(p.text(gui::ElementId("automation-header")).find("BASS"), std::string::npos);
    EXPECT_EQ(marks(), 1);
}

// A lane the session holds points for but cannot read a value of (a parameter of a device
// that is not in the chain, with automation off) shows the dash.
TEST(AutomationPanel, ALaneWithoutAValueAtThePlayheadShowsADash) {
    Panel p;
    // Device 77 was never added to KEYS. The track has no other binding, so the single row found
    // below must be this one.
    const ParamRef gone = ParamRef::device_param(3, 77, 1);
    p.h.edit_session([&](Session& s, gui::Context<Session>& scx) {
        Track& keys = s.tracks.at(3);
        keys.automation = AutomationMode::Off;
        keys.bindings.push_back(curve_of(gone, {at(1, 0, 100), at(2, kSecond, 200)}));
        scx.notify();
    });
    p.select(Selection::one_track(3));
    const auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].binding, editor::BindingRef::for_param(gone));
    // The model reports the value as absent; the dash is put in when the row is drawn, which the
    // text check below covers.
    EXPECT_FALSE(rows[0].value.has_value());
    const std::string row = p.text(gui::ElementId("binding-row", rows[0].binding.key()));
    EXPECT_NE(row.find("—"), std::string::npos) << row;
}

// A list longer than the panel keeps where it was scrolled while the rows render again.
TEST(AutomationPanel, TheListKeepsItsScrollAcrossRenders) {
    Panel p;
    p.h.edit_session([](Session& s, gui::Context<Session>& scx) {
        // Ids 40 to 55 give 16 clips laid end to end: clip 40 starts at 0, clip 55 at 15 s. Each
        // has one curve with one point and so adds one row. The curves share a parameter, so it is
        // the clip that keeps their rows apart.
        for (ClipId c = 40; c < 56; ++c) {
            Clip clip = event_clip(c, (c - 40) * kSecond, kSecond);
            clip.bindings.push_back(curve_of(ParamRef::track_volume(3), {at(1, 0, 100)}));
            s.tracks.at(3).clips.push_back(std::move(clip));
        }
        scx.notify();
    });
    p.select(Selection::one_track(3));
    ASSERT_EQ(p.rows().size(), 16u);
    const gui::ElementId list("automation-list");
    const gui::Bounds box = *p.h.tw().bounds(list);
    // The pointer is placed 4 points inside the list's corner so that the scroll reaches the list
    // and not what surrounds it.
    p.h.tw().scroll({box.left() + 4, box.top() + 4}, {gui::ScrollDelta::Unit::Points, {0, 40}});
    p.h.settle();
    p.h.draw();
    // Confirms that the list is long enough to scroll the full 40 points. Were it clamped to 0,
    // the final comparison would hold no matter what a render does.
    ASSERT_FLOAT_EQ(p.h.tw().window().scroll_offset(list).y, 40);
    const gui::EntityId id = p.h.w().automation_panel.entity_id();
    const int renders = p.h.tw().render_count(id);
    p.h.engine_at(3 * kSecond);
    p.h.draw();
    // The scroll check below means something only if the panel really rendered in between; moving
    // the playhead is what causes it.
    ASSERT_GT(p.h.tw().render_count(id), renders);
    EXPECT_FLOAT_EQ(p.h.tw().window().scroll_offset(list).y, 40);
}

// Left to right: the kind tag (a silk label, drawn in capitals), the label, the summary, the
// value and the four keys, all inside the row.
TEST(AutomationPanel, ARowShowsItsTagLabelSummaryValueAndKeysInOrder) {
    Panel p;
    p.select(Selection::one_track(1));
    const auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The value is dereferenced in the expected text below. It exists because the playhead has not
    // moved from the start, where the curve has its first point.
    ASSERT_TRUE(rows[0].value.has_value());
    const std::uint64_t key = kDrumsVolume.key();
    // The text ends with the value: the keys add nothing to it, so they are checked by their
    // bounds instead.
    EXPECT_EQ(p.text(gui::ElementId("binding-row", key)),
              fmt::format("CURVE\n{}\n{}\n{}", rows[0].label, rows[0].summary, *rows[0].value));
    const gui::Bounds row = *p.h.tw().bounds(gui::ElementId("binding-row", key));
    // Starts at the row's left edge and moves to each key in turn, so every key must begin to the
    // right of the one before it. Gaps and overlaps between keys are not measured.
    float left = row.left();
    for (const char* id : {"binding-show", "binding-jump", "binding-thin", "binding-clear"}) {
        SCOPED_TRACE(id);
        const gui::Bounds k = *p.h.tw().bounds(gui::ElementId(id, key));
        EXPECT_GT(k.left(), left);
        EXPECT_LE(k.right(), row.right());
        left = k.left();
    }
}

// The header's tabs: chain and automation, and notes only while one event clip is selected.
TEST(AutomationPanel, TheNotesTabJoinsWhileAnEventClipIsSelected) {
    Panel p;
    // True when the tab is drawn and lies within the header from top to bottom. A tab that is
    // missing and one drawn outside the header both give false; the horizontal position is not
    // compared.
    const auto in_header = [&p](const char* tab) {
        const auto header = p.h.tw().bounds(gui::ElementId("automation-header"));
        const auto found = p.h.tw().bounds(gui::ElementId(tab));
        return header && found && found->top() >= header->top() && found->bottom() <= header->bottom();
    };
    p.select(Selection::one_track(1));
    EXPECT_TRUE(in_header("pane-tab-chain"));
    EXPECT_TRUE(in_header("pane-tab-automation"));
    EXPECT_FALSE(in_header("pane-tab-notes"));
    p.select(Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}})));
    EXPECT_TRUE(in_header("pane-tab-notes"));
    p.select(Selection::of_clips(ClipSelection({{1, 10}, {2, 20}})));
    EXPECT_FALSE(in_header("pane-tab-notes"));
}

// Rows are found by ids made from the binding's key, not from their place in the list. The track
// curve added midway becomes row 0 and pushes the two older rows down by one. With ids made from
// the index, the old ids would then lead to other rows and the texts would no longer match.
TEST(AutomationPanel, ClipCurvesAndControllerLanesKeepTheirRowsWhenABindingJoinsAbove) {
    Panel p;
    p.h.edit_session([](Session& s, gui::Context<Session>& scx) {
        s.tracks.at(3).clips.push_back(controlled_clip());
        scx.notify();
    });
    p.select(Selection::one_track(3));
    const auto rows = p.rows();
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::pair<std::string, std::string>> seen;
    // Tag and label are gathered in pairs so that the rows can be searched without relying on
    // their order.
    for (const BindingRow& r : rows) seen.emplace_back(binding_kind_tag(r.kind), r.label);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::string, std::string>{"lane", "cc 7"}),
              seen.end());
    const auto clip = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first == "clip"; });
    ASSERT_NE(clip, seen.end());
    EXPECT_EQ(clip->second.rfind("clip ", 0), 0u) << clip->second;
    std::vector<std::string> texts;
    for (const BindingRow& r : rows) texts.push_back(p.text(gui::ElementId("binding-row", r.binding.key())));

    // A track curve sorts above the clip's rows; theirs keep their element ids.
    p.h.edit_session([](Session& s, gui::Context<Session>& scx) {
        s.tracks.at(3).bindings.push_back(curve_of(ParamRef::track_volume(3), {at(1, 0, 500)}));
        scx.notify();
    });
    p.h.draw();
    const auto after = p.rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].binding, editor::BindingRef::for_param(ParamRef::track_volume(3)));
    // Uses the bindings saved before the edit against the frame drawn after it: `rows[0]` is now
    // the second row, but its id must still lead to the same text.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(p.text(gui::ElementId("binding-row", rows[i].binding.key())), texts[i]);
}

TEST(AutomationPanel, ARowsKeysDispatchForThatRowAloneAndTheRowSeesNoClick) {
    Panel p;
    p.select(Selection::one_track(1));
    const std::uint64_t key = kDrumsVolume.key();
    struct Case {
        const char* id;
        const char* action;
    };
    // Clear goes last, since a lane left without points has no row and its keys could not be
    // clicked any more.
    const Case cases[] = {
        {"binding-show", "velmora::ToggleAutomationLane"},
        {"binding-jump", "velmora::JumpToCurve"},
        {"binding-thin", "velmora::ThinCurve"},
        {"binding-clear", "velmora::ClearCurve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The log gathers actions over the whole life of the window, so it is emptied to make the
        // first entry the one this click caused.
        p.log->clear();
        p.h.tw().click(gui::ElementId(c.id, key));
        p.h.settle();
        ASSERT_FALSE(p.log->empty());
        EXPECT_EQ(p.log->front(), c.action);
        EXPECT_EQ(std::count(p.log->begin(), p.log->end(), std::string("velmora::ToggleAutomationManager")),
                  0);
        p.h.draw();
    }
}

// Among several rows, a row's "✕" clears that row's lane and no other.
TEST(AutomationPanel, ClearOnOneOfSeveralRowsClearsThatLaneAlone) {
    Panel p;
    auto cleared = std::make_shared<std::vector<editor::BindingRef>>();
    // Looks at the action's payload and not just its name, as the name is the same for every row.
    // The cast gives null for other kinds of action, which are passed over.
    p.h.tw().window().on_dispatch([cleared](const gui::Action& a) {
        if (const auto* c = a.as<actions::ClearCurve>()) cleared->push_back(c->binding);
    });
    p.h.edit_session([](Session& s, gui::Context<Session>& scx) {
        s.tracks.at(3).clips.push_back(controlled_clip());
        // Two of the three rows now drive the volume of track 3, one from the track and one from
        // the clip, so a clear that carried the parameter alone could not tell them apart.
        s.tracks.at(3).bindings.push_back(curve_of(ParamRef::track_volume(3), {at(1, 0, 500)}));
        scx.notify();
    });
    p.select(Selection::one_track(3));
    const auto rows = p.rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const BindingRow& r : rows) {
        SCOPED_TRACE(r.label);
        cleared->clear();
        p.h.tw().click(gui::ElementId("binding-clear", r.binding.key()));
        p.h.settle();
        // Comparing the whole vector demands exactly one clear per click, with this row's binding.
        EXPECT_EQ(*cleared, std::vector<editor::BindingRef>{r.binding});
    }
}

TEST(AutomationPanel, CollapsesToItsHeaderAndTheCollapseKeyTogglesOnce) {
    Panel p;
    p.select(Selection::one_track(1));
    EXPECT_EQ(p.h.tw().bounds(gui::ElementId("automation-panel"))->size.height, kAutomationPanelHeight);
    EXPECT_EQ(p.text(gui::ElementId("automation-collapse")), "▾");
    // The bounds and the height of the views above are copied before the click, as the same
    // elements are laid out anew once the panel collapses.
    const gui::Bounds open = *p.h.tw().bounds(gui::ElementId("automation-panel"));
    const float above = p.h.tw().bounds(gui::ElementId("view-row"))->size.height;
    p.log->clear();
    p.h.tw().click(gui::ElementId("automation-collapse"));
    p.h.settle();
    p.h.draw();
    // The whole log is compared because a second toggle from the same click would undo the first
    // and leave the panel open.
    EXPECT_EQ(*p.log, std::vector<std::string>{"velmora::ToggleAutomationManager"});
    EXPECT_FALSE(p.panel().expanded);
    EXPECT_EQ(p.h.tw().bounds(gui::ElementId("automation-panel"))->size.height, kAutomationPanelCollapsed);
    EXPECT_TRUE(p.shown(gui::ElementId("automation-header")));
    EXPECT_EQ(p.text(gui::ElementId("automation-collapse")), "▴");
    EXPECT_FALSE(p.shown(gui::ElementId("automation-list")));
    EXPECT_FALSE(p.shown(gui::ElementId("binding-row", kDrumsVolume.key())));
    EXPECT_TRUE(p.shown(gui::ElementId("automation")));
    // The bottom slot shrinks with it: the views above take what it gave up.
    EXPECT_FLOAT_EQ(p.h.tw().bounds(gui::ElementId("automation-panel"))->bottom(), open.bottom());
    EXPECT_FLOAT_EQ(p.h.tw().bounds(gui::ElementId("view-row"))->size.height,
                    above + kAutomationPanelHeight - kAutomationPanelCollapsed);
}

// The handle on the panel's top edge: dragged up, the panel grows by as much, each move
// measured from where the handle then is.
TEST(AutomationPanel, ItsHandleResizesIt) {
    Panel p;
    p.select(Selection::one_track(1));
    const gui::Point from = p.h.tw().centre(gui::ElementId("automation"));
    // y grows downwards, so moving the pointer to y - 40 drags the handle up and must add 40 to
    // the height.
    p.h.tw().drag(from, {from.x, from.y - 40});
    p.h.settle();
    p.h.draw();
    // The height kept in the panel's state and the one laid out in the window are checked
    // separately, as either could change without the other.
    EXPECT_FLOAT_EQ(p.panel().height, kAutomationPanelHeight + 40);
    EXPECT_FLOAT_EQ(p.h.tw().bounds(gui::ElementId("automation-panel"))->size.height,
                    kAutomationPanelHeight + 40);
    // The bottom slot grew with it, upwards.
    EXPECT_FLOAT_EQ(p.h.tw().centre(gui::ElementId("automation")).y, from.y - 40);
}

// In help mode a row points the help at its binding, the list around the rows at the
// manager, and the tabs at the panel.
TEST(AutomationPanel, InHelpModeTheRowsTheListAndTheTabsNameTheirSubjects) {
    Panel p;
    p.select(Selection::one_track(1));
    p.h.w().help.update(p.h.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
        m.set_on(true);
        cx.notify();
    });
    p.h.settle();
    p.h.draw();
    const gui::Bounds row = *p.h.tw().bounds(gui::ElementId("binding-row", kDrumsVolume.key()));
    const gui::Bounds list = *p.h.tw().bounds(gui::ElementId("automation-list"));
    // Ensures blank list below the row. The second case points 5 above the list's bottom, which
    // this margin keeps more than 5 below the row.
    ASSERT_GT(list.bottom(), row.bottom() + 10);
    struct Case {
        const char* what;
        gui::Point at;
        help::HelpSubject subject;
    };
    const Case cases[] = {
        {"a row",
         {row.left() + row.size.width / 2, row.top() + row.size.height / 2},
         help::HelpSubject::of_binding(help::HelpSubject::Binding, kDrumsVolume)},
        {"the list below the rows",
         {list.left() + 10, list.bottom() - 5},
         help::HelpSubject::of(help::HelpSubject::AutomationManager)},
        {"the tabs", p.h.tw().centre(gui::ElementId("pane-tab-chain")),
         help::HelpSubject::of(help::HelpSubject::ThisPanel)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The subject is worked out from the pointer's position, so the move has to be settled
        // before `hovered` is read.
        p.h.tw().mouse_move(c.at);
        p.h.settle();
        p.h.draw();
        EXPECT_EQ(p.h.w().help.read(p.h.app()).hovered, c.subject);
    }
}

TEST(AutomationPanel, FollowsThePlayheadAsTheTransportMoves) {
    Panel p;
    p.select(Selection::one_track(1));
    const gui::ElementId row("binding-row", kDrumsVolume.key());
    p.h.engine_at(0);
    p.h.draw();
    const std::string start = p.text(row);
    p.h.engine_at(2 * kSecond);
    p.h.draw();
    EXPECT_NE(p.text(row), start);
    // The text differing shows that something moved; this shows that it moved to the right value,
    // the session's own label for the curve at sample 96000, where the last point lies.
    EXPECT_EQ(p.rows()[0].value, p.h.session().curve_value_label(kDrumsVolume, Samples{2 * kSecond}));
}

// Each of the four models it reads redraws it: a change of any shows at once.
TEST(AutomationPanel, RendersAgainOnEachModelsNotification) {
    Panel p;
    p.select(Selection::one_track(1));
    const gui::EntityId id = p.h.w().automation_panel.entity_id();
    struct Case {
        const char* what;
        std::function<void(Panel&)> notify;
    };
    // The session, editor and help cases notify without changing any data, so a render can come
    // from nothing but the notification. The transport case moves the engine's position instead.
    const Case cases[] = {
        {"session",
         [](Panel& q) { q.h.edit_session([](Session&, gui::Context<Session>& cx) { cx.notify(); }); }},
        {"editor",
         [](Panel& q) { q.h.edit_editor([](editing::Editor&, editing::Editor::Cx& cx) { cx.notify(); }); }},
        {"transport", [](Panel& q) { q.h.engine_at(kSecond); }},
        {"help",
         [](Panel& q) {
             q.h.w().help.update(q.h.app(),
                                 [](help::HelpMode&, gui::Context<help::HelpMode>& cx) { cx.notify(); });
             q.h.settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drawn before counting so that renders still due from the previous case are not credited
        // to this one.
        p.h.draw();
        const int renders = p.h.tw().render_count(id);
        c.notify(p);
        p.h.draw();
        EXPECT_GT(p.h.tw().render_count(id), renders);
    }
}

}  // namespace
}  // namespace velmora::ui
