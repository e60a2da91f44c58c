// What a track row's controls do under the pointer: the folder twisty, the instrument chip and
// silent marker, the help wrappers, the pan and fader drags and wheels, the automation toggle
// and marks, the lane's clicks, band drag, guides and range grip, and the menus the header
// and lane open in the window's workspace.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/curve/automation_mark.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/header_controls.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/import/arrival.hpp"
#include "model/import/media_profile.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using help::HelpSubject;
using testing::EditRowsRig;
using velmora::testing::SessionBuilder;

// Every action of type A the window dispatched, with its data, in order.
template <class A>
std::shared_ptr<std::vector<A>> record(gui::App& app) {
    // The handler and the caller share this vector. The handler holds its own copy of the pointer,
    // so it can still write to the vector for as long as the app keeps the handler. Register the
    // recorder before the gesture under test, because it holds only what was dispatched after this
    // call. Tests that run several cases against one recorder clear it between them.
    auto seen = std::make_shared<std::vector<A>>();
    app.on_action<A>([seen](const A& a, gui::ActionEvent&) { seen->push_back(a); });
    return seen;
}

// The match is on the whole action name, so callers must give it with its namespace, as in
// "velmora::ClickTrack".
bool dispatched(EditRowsRig& rig, const std::string& name) {
    const auto& names = rig.tw().dispatched();
    return std::ranges::find(names, name) != names.end();
}

// An element that was not drawn fails the test here but does not stop it. The caller carries on
// with empty bounds, so later size or position mismatches may only echo this first failure.
gui::Bounds bounds(EditRowsRig& rig, const char* name, std::uint64_t id) {
    const auto b = rig.tw().bounds(gui::ElementId(name, id));
    EXPECT_TRUE(b) << name << " " << id;
    return b.value_or(gui::Bounds{});
}

// Sends one press and one release at the same point, both with the same modifiers and click count.
// A count of 2 sends only the second click of a double click, so a test that wants the first one
// must send it itself. Settling at the end lets the recorders fill before the caller reads them.
void click_at(EditRowsRig& rig, gui::Point p, gui::Modifiers m = {}, int count = 1) {
    rig.tw().mouse_down(p, gui::MouseButton::Left, m, count);
    rig.tw().mouse_up(p, gui::MouseButton::Left, m, count);
    rig.settle();
}

// Changes the editor's state directly, without going through an action. The notify tells observers
// of the change, and the settle and draw that follow bring the laid-out rows up to date. Bounds
// fetched before this call may be out of date after it, so fetch them again.
void edit_editor(EditRowsRig& rig, const std::function<void(editing::Editor&)>& f) {
    rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
        f(e);
        cx.notify();
    });
    rig.settle();
    rig.tw().draw({1000, 600});
}

// The timeline strip is where the lanes are: the test sets the probe the view's layout would.
void probe_lanes(EditRowsRig& rig, TrackId track) {
    // The pair is the lane's left edge and its width, which the view uses to turn a pointer's x
    // into a time. The lane must already be drawn, and the probe has to be set again if a test
    // overwrites it.
    const gui::Bounds lane = bounds(rig, "lane", track);
    *rig.read().timeline_probe = ProbePair{lane.left(), lane.size.width};
}

// Track 2 plays into bus 1, which makes the bus a folder with a twisty. Track 3 is an ordinary
// lane and must have none.
TEST(TrackHeader, FolderTwistyShowsTheFolderStateAndOpensOrShutsIt) {
    EditRowsRig rig(SessionBuilder().bus(1, "DRUMS").lane(2, "KICK").output(2, 1).lane(3, "BASS").build());
    const auto toggles = record<actions::ToggleFolderCollapse>(rig.app());
    EXPECT_EQ(rig.tw().text(gui::ElementId("folder-twisty", 1)), "▾");
    EXPECT_EQ(bounds(rig, "folder-twisty", 1).size.height, 12);
    EXPECT_EQ(rig.tw().cursor(gui::ElementId("folder-twisty", 1)), gui::Cursor::PointingHand);
    EXPECT_FALSE(rig.tw().bounds(gui::ElementId("folder-twisty", 3)));
    // The header's text while open is the baseline. The summary has to be missing here and present
    // once shut, because checking only the shut state would also pass for a header that shows it
    // all the time.
    const std::string open = rig.tw().text(gui::ElementId("track-header", 1));

    // The folder is shut through the editor's own set and not by a click, so what the twisty shows
    // is tested apart from what it dispatches.
    edit_editor(rig, [](editing::Editor& e) { e.collapsed.insert(1); });
    EXPECT_EQ(rig.tw().text(gui::ElementId("folder-twisty", 1)), "▸");
    const std::string shut = rig.tw().text(gui::ElementId("track-header", 1));
    const std::string summary = *rig.session().read(rig.app()).folder_summary(1);
    // The header draws the summary in capitals, so the search text is put in capitals too.
    EXPECT_EQ(open.find(text::to_upper(summary)), std::string::npos);
    EXPECT_NE(shut.find(text::to_upper(summary)), std::string::npos);

    // The twisty lies inside the header, which has a click action of its own. The press must
    // produce exactly one toggle for the folder's track and must not reach the header as a track
    // click as well.
    rig.tw().click(gui::ElementId("folder-twisty", 1));
    rig.settle();
    ASSERT_EQ(toggles->size(), 1u);
    EXPECT_EQ(toggles->front().track, 1u);
    EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));
}

// The three lanes separate the conditions: track 1 takes events and has a clip, track 2 takes
// events but is empty, and track 3 is audio. None of them is given an instrument.
TEST(TrackHeader, EventLanesShowAnInstrumentChipAndASilentMarkerWithoutAnInstrument) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "KEYS", devices::Domain::Events)
                        .clip(1, velmora::testing::event_clip(10, 0, 48000))
                        .lane(2, "PADS", devices::Domain::Events)
                        .lane(3, "VOX")
                        .build());
    // The style is optional, and the ASSERT below stops the test if the chip was not drawn,
    // because the checks after it dereference the result.
    const auto chip = rig.tw().style(gui::ElementId("instrument", 1));
    ASSERT_TRUE(chip);
    EXPECT_EQ(bounds(rig, "instrument", 1).size.height, 16);
    EXPECT_EQ(chip->background, theme.raised());
    EXPECT_EQ(chip->border_widths, gui::Edges<float>::all(1));
    EXPECT_EQ(chip->border_color, theme.raised_edge());
    EXPECT_EQ(chip->cursor, gui::Cursor::PointingHand);
    EXPECT_TRUE(rig.tw().bounds(gui::ElementId("instrument", 2)));
    EXPECT_FALSE(rig.tw().bounds(gui::ElementId("instrument", 3)));  // plain text on an audio lane
    // The audio lane still says what kind of track it is, but as part of the header's text and not
    // as an element that can be clicked.
    EXPECT_NE(rig.tw()
                  .text(gui::ElementId("track-header", 3))
                  .find(rig.session().read(rig.app()).track_kind_detail(3)),
              std::string::npos);

    // Silent: material to play and nothing to sound it.
    const gui::Bounds silent = bounds(rig, "silent", 1);
    EXPECT_EQ(silent.size.width, 14);
    EXPECT_EQ(silent.size.height, 14);
    // Track 2 lacks an instrument just as track 1 does, but it has no clip, so nothing goes
    // unheard and no marker appears.
    EXPECT_FALSE(rig.tw().bounds(gui::ElementId("silent", 2)));

    for (const char* id : {"instrument", "silent"}) {
        SCOPED_TRACE(id);
        rig.tw().click(gui::ElementId(id, 1));
        rig.settle();
        EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));  // the press stays with the chip
    }
}

TEST(TrackHeader, HelpModePointsAtEachControlsSubject) {
    // Track 1 plays into bus 2, so the bus is a folder and the twisty case below has an element to
    // point at.
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").bus(2, "ALL").output(1, 2).build());
    const auto help = rig.read().help;
    help.update(rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& cx) {
        h.set_on(true);
        cx.notify();
    });
    rig.settle();
    // The automation toggle's subject names the volume parameter's binding, while the other
    // controls' subjects name only their track.
    const auto volume = editor::BindingRef::for_param(ParamRef::track_volume(1));
    struct Case {
        const char* id;
        TrackId element;
        HelpSubject subject;
    };
    const Case cases[] = {
        {"track-header", 1, HelpSubject::of_track(HelpSubject::TrackHeader, 1)},
        {"folder-twisty", 2, HelpSubject::of_track(HelpSubject::Folder, 2)},
        {"arm", 1, HelpSubject::of_track(HelpSubject::Arm, 1)},
        {"solo", 1, HelpSubject::of_track(HelpSubject::Solo, 1)},
        {"mute", 1, HelpSubject::of_track(HelpSubject::Mute, 1)},
        {"launcher-stop", 1, HelpSubject::of_track(HelpSubject::StopTrack, 1)},
        {"track-automation", 1, HelpSubject::of_binding(HelpSubject::AutomationToggle, volume)},
        {"header-pan", 1, HelpSubject::of_track(HelpSubject::Pan, 1)},
        {"header-fader", 1, HelpSubject::of_track(HelpSubject::Level, 1)},
        {"routing", 1, HelpSubject::of_track(HelpSubject::Output, 1)},
        {"lane", 1, HelpSubject::of_track(HelpSubject::Lane, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const gui::Bounds b = bounds(rig, c.id, c.element);
        // The header's own subject is offered where no control sits: its top-left corner.
        const gui::Point at = std::string(c.id) == "track-header"
                                  ? gui::Point{b.left() + 1, b.top() + 1}
                                  : rig.tw().centre(gui::ElementId(c.id, c.element));
        // Help follows the pointer, so a move without a press is enough. The settle lets the view
        // react before the hovered subject is read.
        rig.tw().mouse_move(at);
        rig.settle();
        EXPECT_EQ(help.read(rig.app()).hovered, c.subject);
        // The window lets the next move claim a subject anew.
        help.update(rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>&) { h.settle(); });
    }
}

TEST(AutomationMark, OneShapePerMark) {
    const Theme theme = Theme::dark();
    // Without a mark there is no element at all, which differs from an empty box that would still
    // take up 6 points and a margin.
    EXPECT_FALSE(automation_mark(std::nullopt, theme));
    struct Case {
        AutomationMark mark;
        // Each mark is 6 points wide, and only these three values tell them apart: a flat bar 2
        // high, a hollow 6 by 6 outline, and a filled 6 by 6 square. An empty fill means the mark
        // must have no background.
        float height;
        std::optional<gui::Rgba> fill;
        float border;
    };
    const Case cases[] = {
        {AutomationMark::Follows, 2, theme.ink_muted(), 0},
        {AutomationMark::Touched, 6, std::nullopt, 1},
        {AutomationMark::Latched, 6, theme.accent(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mark));
        const auto mark = automation_mark(c.mark, theme);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->style.size.width, gui::Length::px(6));
        EXPECT_EQ(mark->style.size.height, gui::Length::px(c.height));
        EXPECT_EQ(mark->style.background, c.fill);
        EXPECT_EQ(mark->style.border_widths, gui::Edges<float>::all(c.border));
        // With a border width of 0 the border colour cannot be seen, so it is checked only for the
        // outlined mark.
        if (c.border > 0) {
            EXPECT_EQ(mark->style.border_color, theme.accent());
        }
        EXPECT_EQ(mark->style.margin.right, 3);
        // With grow and shrink both at 0, a crowded or roomy header line cannot stretch or squeeze
        // the mark out of its fixed size.
        EXPECT_EQ(mark->style.grow, 0);
        EXPECT_EQ(mark->style.shrink, 0);
    }
}

TEST(TrackHeader, AutomationToggleShowsTheVolumeLaneAndItsMarkFollowsTheCurve) {
    EditRowsRig rig(
        SessionBuilder()
            .lane(1, "DRUMS")
            .edit(1,
                  [](Track& t) {
                      // The curve has no breakpoints. The binding alone is enough for the header
                      // to show the mark, whether or not the curve has any shape yet.
                      t.bindings.push_back(automation::Binding{
                          automation::ControlSource{automation::Curve(std::vector<automation::Breakpoint>{})},
                          ParamRef::track_volume(1), automation::Binding::full_depth});
                  })
            .lane(2, "BASS")
            .build());
    // The automated volume's mark: a 6 by 2 bar in the header's third line.
    const Theme theme = Theme::dark();
    // Counts the quads in one header that have the colour and exact size of the Follows mark.
    // Expecting a count of 1 catches a mark drawn twice as well as one left out.
    auto marks = [&](TrackId track) {
        return std::ranges::count_if(rig.tw().ops(gui::ElementId("track-header", track)),
                                     [&](const auto& op) {
                                         const auto* q = std::get_if<gui::Quad>(&op);
                                         return q != nullptr && q->fill == theme.ink_muted() &&
                                                q->bounds.size.width == 6 && q->bounds.size.height == 2;
                                     });
    };
    EXPECT_EQ(marks(1), 1);
    EXPECT_EQ(marks(2), 0);
    const auto shown = record<actions::ToggleAutomationLane>(rig.app());
    // Track 2 has no automation, yet its toggle still names the volume binding, so a lane can be
    // asked for before there is a curve to show in it.
    rig.tw().click(gui::ElementId("track-automation", 2));
    rig.settle();
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(shown->front().binding, editor::BindingRef::for_param(ParamRef::track_volume(2)));
    EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));
}

TEST(HeaderControls, PanAndFaderDragsMoveOnlyTheDraggedTracksParameter) {
    // Track 2 sits in a folder: its header is indented, its controls further right.
    EditRowsRig rig(SessionBuilder().bus(1, "ALL").lane(2, "KICK").output(2, 1).lane(3, "BASS").build());
    const auto moves = record<actions::MoveParam>(rig.app());
    // The drag goes from the control's centre to the point at fraction `to` of its width, and
    // `domain` is the value expected there. Pan runs from -1 to 1, so 0.75 gives -1 + 2 * 0.75 =
    // 0.5. The fader runs from -60 to 12 dB, so 0.25 gives -60 + 72 * 0.25 = -42.
    struct Case {
        const char* control;
        TrackId track;
        float to;  // fraction across the control; beyond its ends holds at them
        ParamRef param;
        float domain;
    };
    const Case cases[] = {
        {"header-pan", 2, -0.5f, ParamRef::track_pan(2), -1.0f},
        {"header-pan", 2, 1.5f, ParamRef::track_pan(2), 1.0f},
        {"header-pan", 2, 0.75f, ParamRef::track_pan(2), 0.5f},
        {"header-pan", 3, 0.25f, ParamRef::track_pan(3), -0.5f},
        {"header-fader", 2, -1.0f, ParamRef::track_volume(2), -60.0f},
        {"header-fader", 3, 2.0f, ParamRef::track_volume(3), 12.0f},
        {"header-fader", 3, 0.25f, ParamRef::track_volume(3), -42.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.control << " " << c.track << " " << c.to);
        // All the cases share one recorder. Clearing it keeps the moves of the previous case,
        // which may concern another track, out of the check on every move below.
        moves->clear();
        const gui::Bounds b = bounds(rig, c.control, c.track);
        const gui::Point from = rig.tw().centre(gui::ElementId(c.control, c.track));
        rig.tw().drag(from, {b.left() + b.size.width * c.to, from.y}, 4);
        rig.settle();
        ASSERT_FALSE(moves->empty());
        for (const auto& m : *moves) EXPECT_EQ(m.param, c.param);  // no other header applied a move
        // A drag can send several moves, and only the last belongs to the end point. The expected
        // number goes through the parameter's own from_domain, because the action carries the
        // converted value and not the pan position or dB figure itself.
        EXPECT_EQ(moves->back().value, c.param.from_domain(c.domain).value);
        EXPECT_TRUE(moves->back().touch);
        // The view also has to remember which parameter is held, and it must be the dragged
        // track's own.
        EXPECT_EQ(rig.read().held_param, c.param);
        EXPECT_FALSE(dispatched(rig, "velmora::SelectTrack"));
    }
    EXPECT_FALSE(rig.read().drag_state.read(rig.app()).current());  // no track was dragged
}

// The pan reading is drawn in the middle of its pan box, whatever its length.
TEST(HeaderControls, ThePanReadingSitsInTheMiddleOfItsBox) {
    // Centre, part of the way left and fully right give three different readings, one for each
    // track.
    const float pans[] = {0.0f, -0.35f, 1.0f};
    SessionBuilder b;
    // Track ids start at 1 and the array at 0, hence the id - 1. The pan is copied into the
    // lambda, so the edit does not depend on the loop variable.
    for (TrackId id = 1; id <= std::size(pans); ++id)
        b.lane(id, "T").edit(id, [pan = pans[id - 1]](Track& t) { t.pan = pan; });
    EditRowsRig rig(b.build());
    // This is the whole window's display list and not the ops of one header, so a text line has to
    // match by position as well as by wording.
    const gui::DisplayList& list = rig.tw().window().frame().display_list();
    for (TrackId id = 1; id <= std::size(pans); ++id) {
        const std::string reading = automation::print_pan(pans[id - 1]);
        SCOPED_TRACE(reading);
        const gui::Bounds box = bounds(rig, "header-pan", id);
        const gui::TextLine* found = nullptr;
        for (const auto& item : list.items()) {
            const auto* line = std::get_if<gui::TextLine>(&item.op);
            if (line == nullptr || line->line->text != reading) continue;
            // Accepts lines that touch the stretch from the box's top to 30 points below its
            // bottom. The slack is deliberate in its effect: a reading drawn too low is still
            // found and then fails the centring check, which says more than a missing line would.
            if (line->origin.y + line->line_height < box.top() || line->origin.y > box.bottom() + 30)
                continue;
            found = line;
        }
        ASSERT_NE(found, nullptr);
        // The centres of line and box are compared, not their left edges, so the check holds for
        // short and long readings alike. One point of difference is allowed on each axis.
        EXPECT_NEAR(found->origin.x + found->line->width / 2, box.left() + box.size.width / 2, 1.0f);
        EXPECT_NEAR(found->origin.y + found->line_height / 2, box.top() + box.size.height / 2, 1.0f);
    }
}

TEST(HeaderControls, MostlyVerticalWheelsMoveThePanAndNudgeTheVolume) {
    // The pan starts at -0.25, off centre, so a wheel that sets an absolute value cannot be
    // mistaken for one that moves from the current pan.
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").edit(1, [](Track& t) { t.pan = -0.25f; }).build());
    const auto pans = record<actions::SetTrackPan>(rig.app());
    const auto nudges = record<actions::NudgeTrackVolume>(rig.app());
    using Unit = gui::ScrollDelta::Unit;
    struct Case {
        const char* control;
        gui::ScrollDelta delta;
        std::optional<float> value;  // the pan set, or the nudge in dB
    };
    // A wheel point moves the pan by 0.01 against the sign of the delta: 20 points give -0.25 -
    // 0.20 = -0.45, and -200 points would give 1.75, which is held at 1. The fader moves 1 dB for
    // 8 points, so two lines of -20 points each give 40 / 8 = 5 dB. The two cases held at an end
    // come out the same whether or not an earlier pan was applied. An empty value means that no
    // action may be sent.
    const Case cases[] = {
        {"header-pan", {Unit::Lines, {0, 1}}, -0.45f},           // one line is 20 points
        {"header-pan", {Unit::Points, {0, -200}}, 1.0f},         // held at the right end
        {"header-pan", {Unit::Points, {0, 200}}, -1.0f},         // and at the left
        {"header-pan", {Unit::Points, {30, 20}}, std::nullopt},  // mostly sideways
        {"header-pan", {Unit::Points, {20, 20}}, std::nullopt},  // as much sideways
        {"header-fader", {Unit::Points, {0, 8}}, -1.0f},
        {"header-fader", {Unit::Lines, {0, -2}}, 5.0f},
        {"header-fader", {Unit::Points, {4, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.control << " " << c.delta.delta.x << "," << c.delta.delta.y);
        pans->clear();
        nudges->clear();
        rig.tw().scroll(rig.tw().centre(gui::ElementId(c.control, 1)), c.delta);
        rig.settle();
        const bool pan = std::string(c.control) == "header-pan";
        // One wheel event makes one action at most. The other recorder is checked too, so a wheel
        // over the pan cannot also nudge the volume, nor the reverse.
        EXPECT_EQ((pan ? pans->size() : nudges->size()), c.value ? 1u : 0u);
        EXPECT_EQ((pan ? nudges->size() : pans->size()), 0u);
        if (!c.value) continue;
        if (pan) {
            EXPECT_EQ(pans->front().track, 1u);
            EXPECT_FLOAT_EQ(pans->front().pan, *c.value);
        } else {
            EXPECT_EQ(nudges->front().track, 1u);
            EXPECT_FLOAT_EQ(nudges->front().step, *c.value);
        }
    }
}

TEST(TrackLane, ClicksSelectTheTrackMakeAClipOrCutTheRange) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "BASS").build());
    // The lane shows 96000 samples from time 0, so the point a quarter of the way across stands at
    // 24000 samples before any snapping.
    edit_editor(rig,
                [](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{0}, 96000, 48000); });
    probe_lanes(rig, 1);
    const auto selects = record<actions::SelectTrack>(rig.app());
    const auto clips = record<actions::NewClipOnLane>(rig.app());
    const auto ranges = record<actions::SelectRange>(rig.app());
    const gui::Bounds lane = bounds(rig, "lane", 1);
    const gui::Point quarter{lane.left() + lane.size.width / 4, lane.top() + 10};

    click_at(rig, quarter);
    ASSERT_EQ(selects->size(), 1u);
    EXPECT_EQ(selects->front().track, 1u);

    click_at(rig, quarter, {}, 2);
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ(clips->front().track, 1u);
    // The expected time comes from the view's own conversion of the same x. It returns an optional
    // that can be dereferenced here because the probe has been given a real width.
    EXPECT_EQ(clips->front().at, *rig.read().new_clip_time(quarter.x, rig.app()));

    // A timeline with no width settles no time: the second click makes nothing.
    *rig.read().timeline_probe = ProbePair{lane.left(), 0};
    click_at(rig, quarter, {}, 2);
    EXPECT_EQ(clips->size(), 1u);
    probe_lanes(rig, 1);

    // Option-click with the range tool takes this track out of a range that covers it.
    gui::Modifiers option;
    option.alt = true;
    edit_editor(rig, [](editing::Editor& e) {
        e.tool = editing::Tool::Range;
        // The range covers track 1 only, which leaves track 2 as the track outside it for the
        // clicks further down.
        e.range = RangeSelection::create(Samples{1000}, Samples{9000}, std::vector<TrackId>{1});
    });
    // The earlier clicks may have left selections here. Clearing them makes the empty check below
    // speak for the option-click alone.
    selects->clear();
    click_at(rig, quarter, option);
    // The click stands at about 24000 samples, outside the range's 1000 to 9000, and still takes
    // the track out. What counts is whether the range covers the track, not whether the pointer is
    // inside its time. The action repeats the whole stretch and lists only the pressed track.
    ASSERT_EQ(ranges->size(), 1u);
    EXPECT_EQ(*ranges->front().tracks, std::vector<TrackId>{1});
    EXPECT_EQ(ranges->front().start, Samples{1000});
    EXPECT_EQ(ranges->front().end, Samples{9000});
    EXPECT_EQ(ranges->front().mode, RangeEdit::Subtract);
    EXPECT_TRUE(selects->empty());

    // ... not from a track the range leaves out, nor without option.
    click_at(rig, {quarter.x, bounds(rig, "lane", 2).top() + 10}, option);
    // A plain click on track 1 selects it as usual, even with the range tool in hand and a range
    // covering the track. The range count therefore stays at 1, and the two clicks appear as
    // selections of track 2 and then track 1.
    click_at(rig, quarter);
    EXPECT_EQ(ranges->size(), 1u);
    ASSERT_EQ(selects->size(), 2u);
    EXPECT_EQ(selects->at(0).track, 2u);
    EXPECT_EQ(selects->at(1).track, 1u);
}

TEST(TrackLane, EventLanesShowGuidesAtTheQuarters) {
    EditRowsRig rig(SessionBuilder().lane(1, "KEYS", devices::Domain::Events).lane(2, "VOX").build());
    for (const TrackId track : {TrackId{1}, TrackId{2}}) {
        SCOPED_TRACE(track);
        const gui::Bounds lane = bounds(rig, "lane", track);
        std::vector<float> tops;
        // Any quad one point high and as wide as the lane is taken for a guide. Comparing the full
        // list therefore also shows that no further line of that kind is drawn, and that the
        // guides come in order from the top.
        for (const auto& op : rig.tw().ops(gui::ElementId("lane", track))) {
            const auto* q = std::get_if<gui::Quad>(&op);
            if (q && q->bounds.size.height == 1 && q->bounds.size.width == lane.size.width)
                tops.push_back(q->bounds.top() - lane.top());
        }
        const float h = lane.size.height - 1;  // inside the bottom border
        // The quarters are measured on the height without the border: a lane 61 points high gives
        // 60, with guides at 15, 30 and 45. The audio lane must have none.
        const std::vector<float> want =
            track == 1 ? std::vector<float>{h * 0.25f, h * 0.5f, h * 0.75f} : std::vector<float>{};
        EXPECT_EQ(tops, want);
    }
}

TEST(TrackLane, RangeGripCoversTheEditorsRangeWhileTheRangeToolIsInHand) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "BASS").build());
    auto set = [&](editing::Tool tool, std::uint64_t span) {
        edit_editor(rig, [&](editing::Editor& e) {
            e.tool = tool;
            e.viewport = editor::Viewport::over(Samples{0}, 48000, 48000);
            // The span is written after the viewport is made, so the zero case below can be set
            // directly.
            e.viewport.span = span;
            e.range = RangeSelection::create(Samples{12000}, Samples{36000}, std::vector<TrackId>{1});
        });
    };
    set(editing::Tool::Range, 48000);
    const gui::Bounds lane = bounds(rig, "lane", 1);
    const gui::Bounds grip = bounds(rig, "range-grab", 1);
    // With 48000 samples across the lane, the range from 12000 to 36000 starts at 12000 / 48000 =
    // 0.25 of the width and covers 24000 / 48000 = 0.5 of it.
    EXPECT_FLOAT_EQ(grip.left() - lane.left(), lane.size.width * 0.25f);
    EXPECT_FLOAT_EQ(grip.size.width, lane.size.width * 0.5f);
    EXPECT_EQ(grip.size.height, lane.size.height - 1);  // down to the bottom border
    EXPECT_EQ(rig.tw().cursor(gui::ElementId("range-grab", 1)), gui::Cursor::Grab);
    EXPECT_FALSE(rig.tw().bounds(gui::ElementId("range-grab", 2)));  // not in the range

    set(editing::Tool::Range, 0);
    // A span of zero gives no scale to place the range by. The grip must then collapse to nothing
    // at the lane's left edge, and not take on an infinite or undefined position. It is still
    // drawn as an element, unlike in the case below.
    EXPECT_EQ(bounds(rig, "range-grab", 1).left(), lane.left());
    EXPECT_EQ(bounds(rig, "range-grab", 1).size.width, 0);
    set(editing::Tool::Pointer, 48000);
    // The range is still set here. Putting the range tool down is enough to remove the grip.
    EXPECT_FALSE(rig.tw().bounds(gui::ElementId("range-grab", 1)));
}

TEST(TrackLane, ABandDragOverALaneChangesNothing) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").build());
    const gui::Bounds lane = bounds(rig, "lane", 1);
    // The session has no clips, so the press lands on bare lane and cannot pick one up.
    rig.tw().drag({lane.left() + 40, lane.top() + 10}, {lane.left() + 200, lane.top() + 30});
    rig.settle();
    // The band is the view's gesture; the drag itself begins no session drag and selects nothing.
    EXPECT_FALSE(rig.read().drag_state.read(rig.app()).current());
    EXPECT_FALSE(dispatched(rig, "velmora::SelectTrack"));
}

TEST(TrackLane, RangeMenuOnlyInsideARangeCoveringTheTrack) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "BASS").build());
    edit_editor(rig, [](editing::Editor& e) {
        e.viewport = editor::Viewport::over(Samples{0}, 48000, 48000);
        e.range = RangeSelection::create(Samples{12000}, Samples{24000}, std::vector<TrackId>{1});
    });
    *rig.read().timeline_probe = ProbePair{200, 400};  // 120 samples a point
    const auto& view = rig.read();
    struct Case {
        const char* what;
        TrackId track;
        float x;
        bool menu;
    };
    // With the timeline at x = 200 and 120 samples a point, x = 300 is (300 - 200) * 120 = 12000,
    // the range's first sample, which counts as inside. x = 399 is 23880, still inside, and x =
    // 400 is 24000, the end, which does not. On track 2, x = 320 falls within the range's time, so
    // only the track rules it out.
    const Case cases[] = {
        {"at its start", 1, 300, true},
        {"just inside its end", 1, 399, true},
        {"at its end", 1, 400, false},
        {"before it", 1, 250, false},
        {"a track it leaves out", 2, 320, false},
        {"left of the timeline", 1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function is called directly with an x and no pointer event, so the probe need not
        // match where the lanes are really drawn.
        const auto items = range_menu_at(view, c.track, c.x, rig.app());
        EXPECT_EQ(items.has_value(), c.menu);
        if (items) {
            // The rows must be those built for the editor's whole range, compared through their
            // text description.
            EXPECT_EQ(context_menu::testing::describe(*items),
                      context_menu::testing::describe(context_menu::range_menu_items(
                          rig.session().read(rig.app()), *rig.editor().read(rig.app()).range)));
        }
    }
    // Without a workspace the menus are dropped; the presses still context-select.
    for (const char* id : {"track-header", "routing"}) {
        const gui::Point p = rig.tw().centre(gui::ElementId(id, 2));
        rig.tw().mouse_down(p, gui::MouseButton::Right);
        rig.tw().mouse_up(p, gui::MouseButton::Right);
    }
    rig.tw().click(gui::ElementId("routing", 1));
    rig.settle();
    // Two right clicks on track 2 and one left click on track 1's routing make three. The routing
    // control opens a menu on a left click as well, which is why that press context-selects and
    // does not count as a track click.
    EXPECT_EQ(std::ranges::count(rig.tw().dispatched(), std::string("velmora::ContextSelectTrack")), 3);
    EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));
}

// The menus open in the workspace that owns the view, at the pointer.
class HeaderMenus : public ::testing::Test {
protected:
    // Each test in this fixture gets a fresh harness, so no menu carries over from one to the
    // next. Tracks 1 and 2 serve as a selected group, with track 3 outside it. Track 3 takes
    // events, which suits the instrument menu.
    testing::WorkspaceHarness h{testing::with_session(SessionBuilder()
                                                          .lane(1, "DRUMS")
                                                          .lane(2, "BASS")
                                                          .lane(3, "KEYS", devices::Domain::Events)
                                                          .bus(4, "VERB")
                                                          .send(1, 4)
                                                          .build())};
    const EditView& view() { return h.w().edit_view.read(h.app()); }
    // With no menu open this gives an empty list, so a menu that failed to open shows up as a
    // plain mismatch of rows.
    std::vector<std::string> shown() {
        const auto& menu = h.w().context_menu.state();
        return menu ? context_menu::testing::describe(menu->items) : std::vector<std::string>{};
    }
    // Needs an open menu, since it reads the state without checking it.
    context_menu::Position at() { return h.w().context_menu.state()->position; }
};

TEST_F(HeaderMenus, TrackMenuActsOnTheSelectedGroupWhenThePressedTrackIsInIt) {
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.selection = Selection{TrackSelection({1, 2})};
        cx.notify();
    });
    struct Case {
        TrackId track;
        std::vector<TrackId> group;
    };
    // Track 2 is in the selection, so its menu is built for the group of 1 and 2. Track 3 is not,
    // so its menu gets an empty group and the selection is left out of it.
    for (const Case& c : {Case{2, {1, 2}}, Case{3, {}}}) {
        SCOPED_TRACE(c.track);
        const auto want =
            context_menu::testing::describe(context_menu::track_menu_items(h.session(), c.track, c.group));
        // The second case opens its menu while the first is still up, so it also shows that a new
        // menu takes the place of the old one.
        open_track_menu(view(), c.track, {30, 40}, h.tw().window());
        h.tw().run_until_idle();
        EXPECT_EQ(shown(), want);
        EXPECT_EQ(at(), (context_menu::Position{30, 40}));
    }
}

TEST_F(HeaderMenus, RoutingAndInstrumentMenusOpenWhereThePointerIs) {
    open_routing_menu(view(), 1, {50, 60}, h.tw().window());
    h.tw().run_until_idle();
    EXPECT_EQ(shown(), context_menu::testing::describe(context_menu::track_output_items(h.session(), 1)));
    EXPECT_EQ(at(), (context_menu::Position{50, 60}));

    // The rows are built here and handed to the view, so this checks the way from the view to the
    // workspace: the same rows and the same position must arrive. The routing menu is still open
    // and has to give way.
    view().open_menu(context_menu::instrument_menu_items(h.session(), 3), {70, 80}, h.app());
    h.tw().run_until_idle();
    EXPECT_EQ(shown(), context_menu::testing::describe(context_menu::instrument_menu_items(h.session(), 3)));
    EXPECT_EQ(at(), (context_menu::Position{70, 80}));

    view().open_menu(context_menu::lane_menu_items(std::nullopt), {5, 5}, h.app());
    h.tw().run_until_idle();
    EXPECT_EQ(shown(), context_menu::testing::describe(context_menu::lane_menu_items(std::nullopt)));
}

// The workspace's own arrangement view, its rows drawn in a second window of the harness's
// app: a click on the instrument chip or on the silent marker opens the instrument menu in the
// workspace where the pointer clicked.
TEST(TrackHeader, ClickingTheInstrumentChipOrSilentMarkerOpensTheInstrumentMenuThere) {
    // Track 3 has a clip and no instrument, so its header draws both the chip and the silent
    // marker that the loop below clicks.
    testing::WorkspaceHarness h{testing::with_session(SessionBuilder()
                                                          .lane(1, "DRUMS")
                                                          .lane(3, "KEYS", devices::Domain::Events)
                                                          .clip(3, velmora::testing::event_clip(30, 0, 48000))
                                                          .build())};
    // This is the workspace's own view and not a copy made for the test. That is what leads a
    // click in the second window back to this workspace's menu.
    const gui::Entity<EditView> view = h.w().edit_view;
    gui::WindowOptions options;
    options.title = "rows";
    options.size = {1000, 600};
    // The lambda holds its own handle to the view, because the options, and the lambda with them,
    // are moved into the window.
    options.root = [view](gui::Window&, gui::App& app) -> gui::AnyView {
        return app.insert(testing::RowsHost{view, 600, 0, false});
    };
    const auto opened = h.tw().windows().open_window(std::move(options));
    ASSERT_TRUE(opened);
    gui::Window& rows = *h.tw().windows().get(opened->id());
    // Elements are recorded when a frame is drawn, so without this there would be nothing for the
    // search below to find.
    rows.draw();
    const auto want = context_menu::testing::describe(context_menu::instrument_menu_items(h.session(), 3));
    for (const char* name : {"instrument", "silent"}) {
        SCOPED_TRACE(name);
        const auto& records = rows.frame().elements();
        // An element's id includes those of its ancestors, so only its last part is compared.
        const auto it = std::ranges::find_if(records, [&](const gui::ElementRecord& r) {
            return r.own_id && r.id.last() == gui::ElementId(name, 3);
        });
        ASSERT_NE(it, records.end());
        // The offsets from the corner differ, 3 across and 4 down. A menu placed at the element's
        // corner, or with x and y swapped, would fail the position check.
        const gui::Point at{it->bounds.left() + 3, it->bounds.top() + 4};
        // Closes the menu left by the previous pass. Without this the second pass could succeed on
        // the first one's menu, as both clicks expect the same rows.
        h.edit([](Workspace& w, Workspace::Cx& cx) { w.dismiss_context_menu(cx); });
        ASSERT_FALSE(h.w().context_menu.state());
        rows.mouse_move({at, std::nullopt, {}});
        rows.mouse_down({at, gui::MouseButton::Left, {}, 1});
        rows.mouse_up({at, gui::MouseButton::Left, {}, 1});
        h.tw().run_until_idle();
        ASSERT_TRUE(h.w().context_menu.state());
        EXPECT_EQ(context_menu::testing::describe(h.w().context_menu.state()->items), want);
        EXPECT_EQ(h.w().context_menu.state()->position, (context_menu::Position{at.x, at.y}));
        // Draws a new frame so that the next pass looks its element up in current records.
        rows.draw();
    }
}

TEST(TrackRows, ADesktopFileOverALaneShowsTheChipAndTheLandingWithoutChangingTheSession) {
    import::MediaProfile profile;
    // The profile is filled in by hand: one second of stereo, 48000 frames at 48000 a second. The
    // session gets it along with the arrival, so the landing can have a length and be shown as a
    // span.
    profile.name = "kick.wav";
    profile.locator = "/media/kick.wav";
    import::AudioStream audio;
    audio.layout = routing::ChannelLayout::stereo();
    audio.sample_rate = 48000;
    audio.frames = 48000;
    profile.audio.push_back(audio);
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .lane(2, "BASS")
                        .with([&](Session& s) {
                            s.length = Samples{480000};
                            s.arrivals = {import::Arrival::read("kick.wav", "/media/kick.wav", profile)};
                        })
                        .build());
    // The lane shows 192000 samples, four seconds. The box check near the end divides by the same
    // number, so change the two together.
    edit_editor(rig,
                [](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{0}, 192000, 48000); });
    const auto state = rig.read().drag_state;
    // The window's arrival handling begins the drag of what is arriving.
    state.update(rig.app(), [](SessionDragState& s, SessionDragState::Cx& cx) {
        s.begin(drag::SessionDrag{drag::SessionDrag::Arrivals{}}, false, 0, cx);
    });
    rig.settle();
    ASSERT_TRUE(state.read(rig.app()).current());
    // Taken before the file moves over the lane, so the last check can show that hovering only
    // previews the landing and adds no clip.
    const auto before = rig.session().read(rig.app()).tracks.at(1).clips.size();

    const gui::Bounds lane = bounds(rig, "lane", 1);
    const gui::Point over{lane.left() + lane.size.width / 2, lane.top() + 20};
    // The file is moved over the lane but never dropped. The settle lets the drag state take in
    // the move, and the draw after it puts the landing's box into the lane's ops.
    rig.tw().window().file_drag_move(over, {"/media/kick.wav"});
    rig.settle();
    rig.tw().draw({1000, 600});

    // The later checks read the landing from this zone, so the test stops here unless lane 1
    // accepts the file and offers a span.
    const auto zone = state.read(rig.app()).zone_state(drag::DropZone{drag::DropZone::Lane{1}});
    ASSERT_EQ(zone.kind, ui_kit::ZoneKind::Accepted);
    ASSERT_EQ(zone.landing.kind, ui_kit::Landing::Span);
    const auto chip = drag::arrival_chip(state.read(rig.app()), Theme::dark(), over.x, over.y);
    ASSERT_TRUE(chip);
    // The chip's text must be the label of the drag's current plan, so what the pointer shows
    // agrees with what a drop would do.
    EXPECT_EQ(drag::chip_text(state.read(rig.app()))->label, state.read(rig.app()).plan()->label());

    // The landing's box on the lane: a target-coloured outline over the landing's stretch.
    const Theme theme = Theme::dark();
    int boxes = 0;
    for (const auto& op : rig.tw().ops(gui::ElementId("lane", 1))) {
        const auto* q = std::get_if<gui::Quad>(&op);
        // The box is recognised by its one-point border in the target colour. Everything else
        // drawn on the lane is passed over.
        if (q == nullptr || q->border != gui::Edges<float>::all(1) || q->border_color != theme.target())
            continue;
        ++boxes;
        // The landing's start is read from the drag state and not worked out from the pointer, so
        // the check holds wherever the landing settles. A start of 96000 would put the box at
        // 96000 / 192000, half way across the lane.
        EXPECT_FLOAT_EQ(q->bounds.left(),
                        lane.left() + lane.size.width * static_cast<float>(zone.landing.start) / 192000.0f);
        EXPECT_EQ(q->bounds.top(), lane.top() + 6);
    }
    // The checks in the loop run only when a box is found, so this count is what fails if none was
    // drawn. It also rules out a second box.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(rig.session().read(rig.app()).tracks.at(1).clips.size(), before);
}

}  // namespace
}  // namespace velmora::ui
