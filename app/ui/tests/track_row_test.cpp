// The arrangement's rows drawn in a row stack: which rows and readings exist as it scrolls,
// the track header's keys and their states, the live readings' texts and the lane's blade mark.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/editing/editor.hpp"
#include "model/events/shape.hpp"
#include "model/routing/audio_input.hpp"
#include "model/session/record_plan.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using testing::EditRowsRig;
using velmora::testing::SessionBuilder;

// Searches the names the rig has recorded so far and clears nothing. An action found once
// therefore stays found for the rest of the test, so a check that something was not dispatched has
// to come before the step that does dispatch it.
bool dispatched(EditRowsRig& rig, const std::string& name) {
    const auto& names = rig.tw().dispatched();
    return std::ranges::find(names, name) != names.end();
}

// Shorthand for one curve breakpoint: `at` is a position in samples and `value` a raw level, where
// 0 is the bottom of the range and 65535 the top. The helper below wraps the numbers in the
// model's types.
struct Point {
    automation::PointId id;
    std::uint64_t at;
    std::uint16_t value;
};

// Track 1 with a linear volume curve through the points.
Session drums_with_volume_curve(const std::vector<Point>& points) {
    std::vector<automation::Breakpoint> curve;
    for (const Point& p : points)
        curve.push_back({p.id, Samples{p.at}, Level{p.value}, Shape{Shape::Linear}});
    return SessionBuilder()
        .lane(1, "DRUMS")
        .edit(1,
              [&](Track& t) {
                  // The curve drives track 1's volume, so the id here has to match the lane built
                  // above. At full depth the readings follow the curve over its whole range.
                  t.bindings.push_back(automation::Binding{
                      automation::ControlSource{automation::Curve(curve)},
                      automation::ParamRef::track_volume(1), automation::Binding::full_depth});
              })
        .build();
}

TEST(TrackRows, ScrollingTheStackKeepsExactlyTheVisibleTracksReadings) {
    SessionBuilder b;
    // Clip ids are the track id plus 1000, which lets the waveform check further down turn a clip
    // id back into its track by subtracting 1000.
    for (TrackId id = 1; id <= 64; ++id)
        b.lane(id, "T" + std::to_string(id)).clip(id, velmora::testing::audio_clip(1000 + id, 0, 48000));
    EditRowsRig rig(b.build());  // 600 points of 72-point rows
    // The stops cover the top, the middle and the very end of the stack: 64 rows of 72 are 4608
    // points, so the last offset is 4008. Coming back to 500 at the end checks that readings
    // dropped on the way down are made again.
    for (const float offset : {0.0f, 500.0f, 2000.0f, 64 * 72.0f - 600, 500.0f}) {
        SCOPED_TRACE(offset);
        rig.scroll_to(offset);
        std::vector<TrackId> want;
        for (TrackId id = 1; id <= 64; ++id) {
            const float top = static_cast<float>(id - 1) * 72;
            // A row counts as visible when any part of it lies inside the 600 points; one that
            // merely touches an edge does not. At offset 500 track 6 ends at 432 and is out, track
            // 7 ends at 504 and is in, and track 16 starts at 1080, before 1100, so the list is 7
            // to 16.
            if (top < offset + 600 && top + 72 > offset) want.push_back(id);
        }
        std::vector<TrackId> readings;
        for (const auto& [track, pair] : rig.read().header_readings) readings.push_back(track);
        // Whole lists are compared, so a reading left behind by a scrolled-away row fails just as
        // a missing one does. The comparison also relies on the readings being iterated in
        // ascending track order.
        EXPECT_EQ(readings, want);
        // So do the clips' waveform views, rows the stack held as they were included.
        std::vector<TrackId> waveforms;
        for (const auto& [clip, entry] : rig.read().waveform_views->entries())
            waveforms.push_back(clip - 1000);
        EXPECT_EQ(waveforms, want);
        EXPECT_TRUE(rig.tw().bounds(gui::ElementId("track-header", want.front())));
        // Picks a track known to be off screen: track 1 once the stack has scrolled past it, or
        // track 64 while track 1 is still at the top.
        EXPECT_FALSE(rig.tw().bounds(gui::ElementId("track-header", want.front() == 1 ? 64 : 1)));
    }
}

TEST(TrackRows, HeightStepZeroShowsOnlyTheFirstTwoLines) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "BASS").build());
    rig.editor().update(rig.app(), [](editing::Editor& e, editing::Editor::Cx& cx) {
        // Only track 1 gets an entry. Track 2 has none and keeps the default 72 points, which
        // makes it the control for the checks below.
        e.lanes.heights[1] = 0;
        cx.notify();
    });
    rig.settle();
    rig.tw().draw({1000, 600});
    const auto low = rig.tw().bounds(gui::ElementId("track-header", 1));
    ASSERT_TRUE(low);
    EXPECT_EQ(low->size.height, 24);
    // Each id is looked up on both tracks. Finding it on track 2 proves that the id is spelled
    // right, so its absence on track 1 really means the element is hidden.
    for (const char* id : {"header-pan", "header-fader", "routing"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(rig.tw().bounds(gui::ElementId(id, 1)));
        EXPECT_TRUE(rig.tw().bounds(gui::ElementId(id, 2)));
    }
    for (const char* id : {"arm", "solo", "mute", "launcher-stop"})
        EXPECT_TRUE(rig.tw().bounds(gui::ElementId(id, 1)));
    EXPECT_EQ(rig.tw().bounds(gui::ElementId("track-header", 2))->size.height, 72);
}

TEST(TrackRows, ArmKeyTakesClicksOnlyOnRecordableLanes) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .track(2, "FILM", devices::Domain::Picture, TrackRole::Lane)
                        .bus(3, "VERB")
                        .master(4)
                        .build());
    // A picture lane, a bus and the master must ignore the click. They come before track 1 because
    // the recorded names pile up, and a dispatch from track 1 would make these checks fail.
    for (const TrackId id : {TrackId{2}, TrackId{3}, TrackId{4}}) {
        SCOPED_TRACE(id);
        rig.tw().click(gui::ElementId("arm", id));
        rig.settle();
        EXPECT_FALSE(dispatched(rig, "velmora::ToggleTrackArm"));
    }
    rig.tw().click(gui::ElementId("arm", 1));
    rig.settle();
    EXPECT_TRUE(dispatched(rig, "velmora::ToggleTrackArm"));
}

TEST(TrackRows, RoutingKeyTakesTheColourOfItsOneDestination) {
    const Theme theme = Theme::dark();
    // Track 1 reaches bus 10 twice, by its output and by a send, which still counts as one
    // destination. Track 2 reaches two different buses, and track 3's output names track 99, which
    // the session does not have.
    EditRowsRig rig(SessionBuilder()
                        .bus(10, "VERB")
                        .bus(11, "DELAY")
                        .lane(1, "ONE WAY")
                        .output(1, 10)
                        .send(1, 10)
                        .lane(2, "TWO WAYS")
                        .output(2, 10)
                        .send(2, 11)
                        .lane(3, "NOWHERE")
                        .output(3, 99)
                        .build());
    const auto& s = rig.session().read(rig.app());
    auto fill = [&](TrackId id) { return rig.tw().style(gui::ElementId("routing", id))->background; };
    // The key takes the colour of the destination, bus 10, and not that of track 1. The colour
    // index wraps at eight, so an index of 10 would give colour 2.
    EXPECT_EQ(fill(1), theme.track(static_cast<std::uint32_t>(s.track(10)->color_ix % 8)));
    EXPECT_EQ(fill(2), theme.target());
    // An output to a track that does not exist is drawn like several destinations: there is no
    // single bus whose colour the key could take.
    EXPECT_EQ(fill(3), theme.target());
    EXPECT_NE(fill(10), theme.target());  // a bus straight to the master has no route
    // ... and shows the unlit key.
    const gui::Div unlit = state_key(gui::ElementId("routing", 10), "→", KeyState::Available, theme, 20);
    EXPECT_EQ(fill(10), unlit.style.background);
    EXPECT_EQ(rig.tw().style(gui::ElementId("routing", 10))->text.color, unlit.style.text.color);
}

TEST(TrackRows, ReadingsShowTheTracksPan) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").edit(1, [](Track& t) { t.pan = -0.25f; }).build());
    // The pan is shown as a side letter and a percentage: -0.25 is 25 percent to the left.
    EXPECT_EQ(rig.tw().text(gui::ElementId("header-pan", 1)), "L25");
    rig.session().update(rig.app(), [](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(1).pan = 1.0f;
        // The session is changed in place, so the notification is what tells its observers that
        // the pan has moved.
        cx.notify();
    });
    rig.settle();
    EXPECT_EQ(rig.tw().text(gui::ElementId("header-pan", 1)), "R100");
}

TEST(TrackRows, BladeMarkDrawnUpToTheViewportsEnd) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").build());
    rig.editor().update(rig.app(), [](editing::Editor& e, editing::Editor::Cx& cx) {
        // The viewport starts at sample 1000 and covers 48000 samples, so it ends at 49000. Those
        // two positions are the boundaries the cases test.
        e.viewport = editor::Viewport::over(Samples{1000}, 48000, 48000);
        cx.notify();
    });
    struct Case {
        std::uint64_t at;
        bool drawn;
    };
    // Both ends are inclusive: a mark exactly on 1000 or 49000 is drawn, and one sample further
    // out on either side it is not. The drawn and undrawn cases alternate, so a mark left over
    // from the previous case would be noticed.
    for (const Case c : {Case{49000, true}, Case{49001, false}, Case{1000, true}, Case{999, false}}) {
        SCOPED_TRACE(c.at);
        rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
            v.blade_mark = BladeMark{Samples{c.at}, std::nullopt};
            cx.notify();
        });
        rig.settle();
        rig.tw().draw({1000, 600});
        EXPECT_EQ(rig.tw().bounds(gui::ElementId("blade-mark", 1)).has_value(), c.drawn);
    }
}

// The blade mark is a thin ink line where the cut settled on the grid (or on nothing), and a
// wider line in `target` where it settled on a landmark.
TEST(TrackRows, BladeMarkIsThinInkOnTheGridAndWideTargetOnALandmark) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").build());
    struct Case {
        std::optional<LandmarkKind> landmark;
        float width;
        gui::Rgba colour;
    };
    // Every landmark kind listed expects the same wide line; the row without a landmark is the cut
    // that settled on the grid or on nothing.
    const std::vector<Case> cases = {
        {std::nullopt, 1, theme.ink()},
        {LandmarkKind::ClipStart, 2, theme.target()},
        {LandmarkKind::ClipEnd, 2, theme.target()},
        {LandmarkKind::Scene, 2, theme.target()},
        {LandmarkKind::Marker, 2, theme.target()},
        {LandmarkKind::Playhead, 2, theme.target()},
        {LandmarkKind::RangeStart, 2, theme.target()},
        {LandmarkKind::RangeEnd, 2, theme.target()},
    };
    for (const Case& c : cases) {
        // The number only labels a failure message, with 7 used for the case that has no landmark.
        SCOPED_TRACE(c.landmark ? static_cast<int>(*c.landmark) : 7);
        rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
            v.blade_mark = BladeMark{Samples{0}, c.landmark};
            cx.notify();
        });
        rig.settle();
        rig.tw().draw({1000, 600});
        const gui::ElementId id("blade-mark", 1);
        // A missing mark has to stop the test here, because the lines below dereference its
        // bounds.
        ASSERT_TRUE(rig.tw().bounds(id));
        EXPECT_EQ(rig.tw().bounds(id)->size.width, c.width);
        EXPECT_EQ(rig.tw().style(id)->background, c.colour);
        // Both widths start one point left of the lane. The thin line therefore ends on the lane's
        // edge, while the wide one straddles it, one point on each side.
        EXPECT_EQ(rig.tw().bounds(id)->left(), rig.tw().bounds(gui::ElementId("lane", 1))->left() - 1);
    }
}

TEST(TrackRows, APlayingTransportRedrawsOnlyTheReadings) {
    EditRowsRig rig(drums_with_volume_curve({{1, 0, 0}, {2, 96000, 65535}}));
    // Entity ids are taken up front so that the same two reading views can be counted before and
    // after the transport moves.
    const auto pan = rig.read().header_readings.at(1).pan.entity_id();
    const auto volume = rig.read().header_readings.at(1).volume.entity_id();
    const int view = rig.tw().notify_count(rig.rows_id());  // the host notifies exactly when the view does
    const int readings = rig.tw().render_count(volume);
    const int pans = rig.tw().render_count(pan);
    // Makes sure the volume reading has been rendered at least once, so the later comparison
    // starts from a view that is really on screen.
    ASSERT_GT(readings, 0);

    const int sessions = rig.tw().notify_count(rig.session().entity_id());
    const int editors = rig.tw().notify_count(rig.editor().entity_id());
    // Moves the playhead to the middle of the curve with the transport playing. The session and
    // editor counts must stay put, as a notification from either would redraw the rows and hide
    // what is being tested.
    rig.engine_at(48000, true);
    EXPECT_EQ(rig.tw().notify_count(rig.session().entity_id()), sessions);
    EXPECT_EQ(rig.tw().notify_count(rig.editor().entity_id()), editors);
    EXPECT_EQ(rig.transport().read(rig.app()).position(), 48000u);
    EXPECT_GT(rig.tw().render_count(volume), readings);
    // The pan reading renders again too, although no curve drives the pan: it follows the
    // transport and not a change of its own value.
    EXPECT_GT(rig.tw().render_count(pan), pans);
    EXPECT_EQ(rig.tw().notify_count(rig.rows_id()), view);  // the view did not ask to redraw

    // The counterpart of the check above: a bare notification from the session, the editor or the
    // drag state does reach the rows. Nothing in the data changes, so the redraw can come from the
    // notification alone.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        // The baseline is taken anew for each source, so a redraw caused by one step cannot pass
        // for the next.
        const int before = rig.tw().notify_count(rig.rows_id());
        switch (step) {
            case 0:
                rig.session().update(rig.app(), [](Session&, gui::Context<Session>& cx) { cx.notify(); });
                break;
            case 1:
                rig.editor().update(rig.app(),
                                    [](editing::Editor&, editing::Editor::Cx& cx) { cx.notify(); });
                break;
            default:
                rig.read().drag_state.update(
                    rig.app(), [](SessionDragState&, SessionDragState::Cx& cx) { cx.notify(); });
        }
        rig.settle();
        EXPECT_GT(rig.tw().notify_count(rig.rows_id()), before);
    }
}

// While audio records the rows redraw on every transport notification (a take grows), and
// not once the recording ends.
TEST(TrackRows, WhileAudioRecordsTheTransportRedrawsTheRows) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "VOX").build());
    // Moves the playing engine and returns how many times the rows were notified by that move
    // alone. Callers settle earlier changes first, or those would be counted as well.
    auto transport_moves = [&](std::uint64_t at) {
        const int before = rig.tw().notify_count(rig.rows_id());
        rig.engine_at(at, true);
        return rig.tw().notify_count(rig.rows_id()) - before;
    };
    auto toggle_record = [&] {
        rig.transport().update(
            rig.app(), [](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_record(cx); });
        rig.settle();
    };
    // With nothing recording, a moving transport leaves the rows alone. The zero gives the later
    // counts their meaning.
    EXPECT_EQ(transport_moves(1000), 0);

    rig.audio_input->set_recording_directory("/takes");
    // The plan records channel 0 of the default input device into track 2. It has to be in place
    // before recording is switched on, and its track is the one the preview below is sent for.
    rig.transport_session->plan =
        RecordPlan{std::nullopt,
                   {{routing::InputEndpoint{routing::InputDeviceRef::default_device(),
                                            *routing::InputChannels::from_list({0})},
                     2}}};
    toggle_record();
    ASSERT_TRUE(rig.transport().read(rig.app()).recording());
    const routing::CaptureSummary loud{-1.0f, 1.0f, 0.5f, true};
    rig.audio_input->emit(routing::AudioInputPreview{2, 512, {loud, loud}});
    rig.settle();
    // Recording alone is not enough for this test: the transport must also hold a preview for
    // track 2, the take that grows in the row.
    ASSERT_NE(rig.transport().read(rig.app()).audio_recording_preview(2), nullptr);
    // The test asks for at least one notification per move and not for an exact number, so several
    // from one move are allowed.
    EXPECT_GT(transport_moves(2000), 0);
    EXPECT_GT(transport_moves(3000), 0);

    toggle_record();
    ASSERT_EQ(rig.transport().read(rig.app()).audio_recording_preview(2), nullptr);
    // Lets whatever the end of the recording set off run out before the last count starts.
    rig.settle();
    EXPECT_EQ(transport_moves(4000), 0);
}

TEST(TrackRows, LaneRowsHideOnTheirCloseKeyAndRecordWhereTheyWerePainted) {
    EditRowsRig rig(drums_with_volume_curve({{1, 0, 0}}));
    const auto volume = editor::BindingRef::for_param(automation::ParamRef::track_volume(1));
    // A lane row exists once it has been revealed in the editor, so this must come before any
    // lookup by the binding's key.
    rig.editor().update(rig.app(),
                        [&](editing::Editor& e, editing::Editor::Cx& cx) { e.reveal_lane(volume, cx); });
    rig.settle();
    rig.tw().draw({1000, 600});

    const auto row = rig.tw().bounds(gui::ElementId("lane-row", volume.key()));
    ASSERT_TRUE(row);
    // The lane row starts right below its track's 72-point header and takes 48 points of its own,
    // from 72 to 120.
    EXPECT_EQ(row->top(), 72);
    EXPECT_EQ(row->size.height, 48);
    const auto surface = rig.tw().bounds(gui::ElementId("lane-surface", volume.key()));
    ASSERT_TRUE(surface);
    // The view keeps the rectangle it painted the lane's surface in. It has to equal the surface's
    // real bounds, so the frame drawn above is needed before it is read.
    const auto painted = rig.read().lane_bounds(volume);
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted,
              (LaneBounds{surface->left(), surface->top(), surface->size.width, surface->size.height}));

    const auto handle = rig.tw().bounds(gui::ElementId("lane-resize", volume.key()));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->size.height, 5);
    // The handle straddles the row's lower edge: with the row ending at 120 it runs from 117 to
    // 122, three points inside and two below.
    EXPECT_EQ(handle->bottom(), row->bottom() + 2);
    EXPECT_EQ(rig.tw().cursor(gui::ElementId("lane-resize", volume.key())), gui::Cursor::ResizeUpDown);
    EXPECT_EQ(rig.tw().bounds(gui::ElementId("lane-param", volume.key()))->size.width, 82);

    rig.tw().click(gui::ElementId("lane-close", volume.key()));
    rig.settle();
    EXPECT_TRUE(dispatched(rig, "velmora::ToggleAutomationLane"));
    // The close key sits inside the track's rows, and its click must not also count as a click on
    // the track.
    EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));
}

TEST(TrackRows, FolderFeetIndentByDepthAndOpenOrShutTheirFolder) {
    // A bus with something routed into it is a folder: 1 > 2 > 3 > 4. A foot sits at the
    // depth of its folder's children: 1, 2 and 3.
    EditRowsRig rig(SessionBuilder()
                        .bus(1, "ALL")
                        .bus(2, "GROUP")
                        .output(2, 1)
                        .bus(3, "INNER")
                        .output(3, 2)
                        .lane(4, "KICK")
                        .output(4, 3)
                        .build());
    struct Case {
        TrackId folder;
        float padding;
    };
    // The left padding grows by 10 points for each level of depth, so the feet of folders 1, 2 and
    // 3 stand at 10, 20 and 30.
    for (const Case c : {Case{1, 10}, Case{2, 20}, Case{3, 30}}) {
        SCOPED_TRACE(c.folder);
        const auto style = rig.tw().style(gui::ElementId("folder-foot", c.folder));
        ASSERT_TRUE(style);
        EXPECT_EQ(style->padding.left, c.padding);
        EXPECT_EQ(rig.tw().bounds(gui::ElementId("folder-foot", c.folder))->size.height, 14);
    }
    rig.tw().click(gui::ElementId("folder-foot", 3));
    rig.settle();
    EXPECT_TRUE(dispatched(rig, "velmora::ToggleFolderCollapse"));
    // The foot takes the click for itself: the folder is toggled and the track is not clicked.
    EXPECT_FALSE(dispatched(rig, "velmora::ClickTrack"));
}

TEST(TrackRows, DraggingAHeaderOrAClipResolvesOverTheZonesWithoutChangingTheSession) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .lane(2, "BASS")
                        .lane(3, "KEYS")
                        .with([](Session& s) { s.length = Samples{480000}; })
                        .build());
    // A copy of the order, not a reference, so the comparison at the end is against the order from
    // before the drag.
    const auto before = rig.session().read(rig.app()).track_order;
    // Reads the drag state afresh at each call and returns it by reference, so every check sees
    // the state after the latest move.
    auto state = [&]() -> const SessionDragState& { return rig.read().drag_state.read(rig.app()); };

    const gui::Point from = rig.tw().centre(gui::ElementId("track-header", 1));
    const gui::Bounds target = *rig.tw().bounds(gui::ElementId("track-header", 3));
    rig.tw().mouse_down(from);
    // The header is 72 points tall, so 20 points below its centre the pointer is still over track
    // 1.
    rig.tw().mouse_move({from.x, from.y + 20}, gui::MouseButton::Left);
    rig.settle();
    // The drag began, and the move that began it already judged the header under the pointer:
    // the track's own, where it cannot land.
    ASSERT_TRUE(state().current());
    EXPECT_EQ(state().current()->hovered, (drag::DropZone{drag::DropZone::Track{1}}));
    const auto title = drag::chip_text(state());
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->refused);

    // Three quarters of the way down lies in the lower half of header 3, which asks for a landing
    // after that track and not before it.
    rig.tw().mouse_move({target.left() + 20, target.top() + target.size.height * 0.75f},
                        gui::MouseButton::Left);
    rig.settle();
    const auto zone = state().zone_state(drag::DropZone{drag::DropZone::Track{3}});
    EXPECT_EQ(zone.kind, ui_kit::ZoneKind::Accepted);
    EXPECT_EQ(zone.landing.kind, ui_kit::Landing::Gap);
    // Landings count the gaps between tracks from 0. With three tracks, index 3 is the gap after
    // the last one.
    EXPECT_EQ(zone.landing.index, 3u);  // below the third track
    ASSERT_TRUE(drag::chip_text(state()));
    EXPECT_EQ(drag::chip_text(state())->label, state().plan()->label());
    // The drop after the third track shows as a bar along the bottom of its header.
    rig.tw().draw({1000, 600});
    int bars = 0;
    for (const auto& op : rig.tw().ops(gui::ElementId("track-header", 3))) {
        const auto* q = std::get_if<gui::Quad>(&op);
        // Among everything the header draws, the bar is recognised by its colour and its height of
        // 2; other quads are passed over.
        if (q == nullptr || q->fill != Theme::dark().target() || q->bounds.size.height != 2) continue;
        ++bars;
        EXPECT_EQ(q->bounds.bottom(), target.bottom() - 1);  // inside the bottom border
    }
    // Exactly one bar may show, as a second would point to two landing places at once.
    EXPECT_EQ(bars, 1);

    // Over a lane the same drag is judged by the lane's zone.
    const gui::Bounds lane = *rig.tw().bounds(gui::ElementId("lane", 2));
    rig.tw().mouse_move({lane.left() + lane.size.width / 2, lane.top() + 10}, gui::MouseButton::Left);
    rig.settle();
    ASSERT_TRUE(state().current()->hovered);
    EXPECT_EQ(*state().current()->hovered, (drag::DropZone{drag::DropZone::Lane{2}}));
    rig.tw().mouse_up({lane.left() + 5, lane.top() + 10});
    rig.settle();
    // After the release over a lane the track order is what it was before the drag.
    EXPECT_EQ(rig.session().read(rig.app()).track_order, before);
}

// The drag begins with the move that makes it active, not with the frame drawn after it: the
// moves that follow before any frame already hover, and the grab is where the drag began.
TEST(TrackRows, AHeaderDragBeginsAtItsFirstMoveAndHoversBeforeAnyFrame) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").lane(2, "BASS").lane(3, "KEYS").build());
    auto state = [&]() -> const SessionDragState& { return rig.read().drag_state.read(rig.app()); };
    const gui::Point from = rig.tw().centre(gui::ElementId("track-header", 1));
    const gui::Bounds target = *rig.tw().bounds(gui::ElementId("track-header", 3));
    rig.tw().mouse_down(from);
    gui::Window& window = rig.tw().window();
    // Both moves go straight to the window with no settle or draw between them, so the second has
    // to be judged from what the first one set up.
    window.mouse_move({{from.x + 10, from.y + 20}, gui::MouseButton::Left, {}});
    window.mouse_move(
        {{target.left() + 20, target.top() + target.size.height * 0.75f}, gui::MouseButton::Left, {}});
    ASSERT_TRUE(state().current());
    // The grab is the pointer's x at the move that started the drag, 10 points right of where the
    // button went down.
    EXPECT_EQ(state().current()->grab, from.x + 10);
    const auto zone = state().zone_state(drag::DropZone{drag::DropZone::Track{3}});
    EXPECT_EQ(zone.kind, ui_kit::ZoneKind::Accepted);
    EXPECT_EQ(zone.landing.index, 3u);
    // The pointer grab is lost instead of the button being released, so no mouse-up arrives over
    // track 3, where a drop would be accepted.
    window.grab_lost();
    rig.settle();
}

// The colour the header draws the track's name in.
std::optional<gui::Rgba> name_colour(EditRowsRig& rig, TrackId track, const std::string& name) {
    for (const auto& op : rig.tw().ops(gui::ElementId("track-header", track))) {
        const auto* line = std::get_if<gui::TextLine>(&op);
        // The text has to match in full. A name drawn shortened or not at all gives no colour, and
        // the caller's comparison with a theme colour then fails.
        if (line != nullptr && line->line->text == name) return line->color;
    }
    return std::nullopt;
}

TEST(TrackRows, NamesFadeOnTracksThatAreNotHeard) {
    const Theme theme = Theme::dark();
    // One track for each reason: 1 is muted, 2 is soloed, and 3 is silent merely because another
    // track is soloed.
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "MUTED")
                        .edit(1, [](Track& t) { t.muted = true; })
                        .lane(2, "SOLOED")
                        .edit(2, [](Track& t) { t.solo = true; })
                        .lane(3, "OTHER")
                        .build());
    EXPECT_EQ(name_colour(rig, 1, "MUTED"), theme.ink_faint());
    EXPECT_EQ(name_colour(rig, 2, "SOLOED"), theme.ink());
    EXPECT_EQ(name_colour(rig, 3, "OTHER"), theme.ink_faint());  // another track is soloed
    rig.session().update(rig.app(), [](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(2).solo = false;
        cx.notify();
    });
    rig.settle();
    // Ending the solo brings track 3 back while track 1 stays faint, which shows that muting fades
    // a name without any solo in play.
    EXPECT_EQ(name_colour(rig, 1, "MUTED"), theme.ink_faint());
    EXPECT_EQ(name_colour(rig, 3, "OTHER"), theme.ink());
}

TEST(TrackRows, LauncherStopKeyActsOnlyWhileTheTrackPlaysFromTheLauncher) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "ARRANGED")
                        .lane(2, "LAUNCHED")
                        .edit(2, [](Track& t) { t.source = track::PlaybackSource::Session; })
                        .build());
    rig.tw().click(gui::ElementId("launcher-stop", 1));
    rig.settle();
    EXPECT_FALSE(dispatched(rig, "velmora::ToggleTrackSource"));
    const auto& s = rig.session().read(rig.app());
    EXPECT_EQ(rig.tw().style(gui::ElementId("launcher-stop", 2))->background,
              theme.track(static_cast<std::uint32_t>(s.track(2)->color_ix % 8)));
    // Earlier clicks may already have left track clicks in the list, so the number so far is kept
    // and the check below asks that the stop key adds none.
    const auto clicks = std::ranges::count(rig.tw().dispatched(), std::string("velmora::ClickTrack"));
    rig.tw().click(gui::ElementId("launcher-stop", 2));
    rig.settle();
    EXPECT_TRUE(dispatched(rig, "velmora::ToggleTrackSource"));
    EXPECT_EQ(std::ranges::count(rig.tw().dispatched(), std::string("velmora::ClickTrack")), clicks);
}

TEST(TrackRows, FolderDepthIndentsTheHeaderByTheTypeScale) {
    // 1 > 2 > 3 nests track 3 at depth 2; track 4 stands at the top.
    const Session session = SessionBuilder()
                                .bus(1, "ALL")
                                .bus(2, "GROUP")
                                .output(2, 1)
                                .lane(3, "KICK")
                                .output(3, 2)
                                .lane(4, "BASS")
                                .build();
    struct Case {
        TypeScale scale;
        float indent;
    };
    // The indent covers two levels, so one level is 10 points at the default scale, 13 at Huge and
    // 9 at Compact.
    for (const Case c :
         {Case{TypeScale::Default, 20}, Case{TypeScale::Huge, 26}, Case{TypeScale::Compact, 18}}) {
        SCOPED_TRACE(static_cast<int>(c.scale));
        // The theme is given to the rig when it is built, so each scale needs a rig of its own
        // over the same session.
        EditRowsRig rig(session, Theme::dark().with_type_scale(c.scale));
        auto inset = [&](TrackId id) {
            return rig.tw().bounds(gui::ElementId("arm", id))->left() -
                   rig.tw().bounds(gui::ElementId("track-header", id))->left();
        };
        // Subtracting the inset of the top-level track cancels the padding both headers share and
        // leaves the folder indent alone.
        EXPECT_FLOAT_EQ(inset(3) - inset(4), c.indent);
    }
}

TEST(TrackRows, ReadingsDrawThePanTextAndTheVolumeBarAtThePlayhead) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(drums_with_volume_curve({{1, 0, 0}, {2, 96000, 65535}}));
    struct Pan {
        float pan;
        const char* text;
    };
    // The pan is rounded to a whole percent before the side is chosen: -0.004 rounds to 0 and
    // reads C, while -0.006 rounds to 1 and reads L1.
    for (const Pan c : {Pan{-0.004f, "C"}, Pan{-0.006f, "L1"}, Pan{-0.25f, "L25"}, Pan{1.0f, "R100"}}) {
        rig.session().update(rig.app(), [&](Session& s, gui::Context<Session>& cx) {
            s.tracks.at(1).pan = c.pan;
            cx.notify();
        });
        rig.settle();
        EXPECT_EQ(rig.tw().text(gui::ElementId("header-pan", 1)), c.text);
    }

    // The fill runs from the fader's left edge to the level's fraction; the thumb's left edge
    // sits there.
    auto bar = [&]() -> std::pair<float, float> {
        const gui::Bounds fader = *rig.tw().bounds(gui::ElementId("header-fader", 1));
        std::optional<float> fill;
        std::optional<float> thumb;
        for (const auto& op : rig.tw().ops(gui::ElementId("header-fader", 1))) {
            const auto* q = std::get_if<gui::Quad>(&op);
            if (q == nullptr) continue;
            // The fill is found by the track's own colour, and the thumb below by its muted border
            // and width of 3. Both are turned into fractions of the fader's width, so the checks
            // do not depend on its size.
            if (q->fill ==
                theme.track(static_cast<std::uint32_t>(rig.session().read(rig.app()).track(1)->color_ix % 8)))
                fill = (q->bounds.right() - fader.left()) / fader.size.width;
            if (q->border_color == theme.ink_muted() && q->bounds.size.width == 3)
                thumb = (q->bounds.left() - fader.left()) / fader.size.width;
        }
        EXPECT_TRUE(thumb);
        // No fill counts as an empty bar, since a level of zero has nothing to fill. A missing
        // thumb becomes -1, which no real position can equal.
        return {fill.value_or(0), thumb.value_or(-1)};
    };
    rig.engine_at(0, true);  // the curve's start: −60 dB
    EXPECT_EQ(bar(), (std::pair{0.0f, 0.0f}));
    rig.engine_at(48000, true);  // halfway up the curve: −24 dB
    const auto [half, half_thumb] = bar();
    // The bar is linear in decibels: -24 is midway between -60 and +12. Halfway between the raw
    // levels 0 and 65535 is not a whole number, so the middle is compared with a small tolerance
    // and the two ends exactly.
    EXPECT_NEAR(half, 0.5f, 0.001f);
    EXPECT_NEAR(half_thumb, 0.5f, 0.001f);
    rig.engine_at(96000, true);  // +12 dB
    EXPECT_EQ(bar(), (std::pair{1.0f, 1.0f}));
}

}  // namespace
}  // namespace velmora::ui
