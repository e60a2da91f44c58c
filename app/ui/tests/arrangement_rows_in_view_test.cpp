// A frame of the arrangement builds only the rows in view: the same rows, clip waveforms,
// header readings and display list whether the session holds a few dozen tracks or hundreds.
#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

struct Built {
    std::size_t lanes = 0;
    std::size_t readings = 0;
    std::size_t waveforms = 0;  // clip waveform views rendered
    std::size_t views = 0;      // clip waveform views made
    std::size_t ops = 0;
};

// A session of `tracks` audio tracks of one clip each, clip 1000 + t on track t.
auto audio_tracks(TrackId tracks) {
    velmora::testing::SessionBuilder b;
    for (TrackId t = 1; t <= tracks; ++t)
        b.lane(t, "Track " + std::to_string(t)).clip(t, velmora::testing::audio_clip(1000 + t, 0, 96000));
    return b.build();
}

// A window over `tracks` audio tracks of one clip each, drawn once.
Built frame_of(TrackId tracks) {
    testing::WorkspaceHarness h(testing::with_session(audio_tracks(tracks)));
    h.draw();
    const EditView& v = h.w().edit_view.read(h.app());
    Built built;
    for (TrackId t = 1; t <= tracks; ++t)
        if (h.tw().bounds(gui::ElementId("lane", t))) ++built.lanes;
    built.readings = v.header_readings.size();
    for (const auto& [clip, entry] : v.waveform_views->entries())
        if (h.tw().render_count(entry.view.entity_id()) > 0) ++built.waveforms;
    built.views = v.waveform_views->entries().size();
    built.ops = h.tw().window().frame().display_list().size();
    return built;
}

TEST(ArrangementFrame, BuildsOnlyTheRowsInViewWhateverTheTrackCount) {
    const Built few = frame_of(32);
    const Built many = frame_of(320);
    EXPECT_GT(few.lanes, 0u);
    EXPECT_LT(few.lanes, 32u) << "the window shows fewer than 32 rows";
    EXPECT_EQ(many.lanes, few.lanes);
    EXPECT_EQ(few.readings, few.lanes);
    EXPECT_EQ(many.readings, few.lanes);
    EXPECT_EQ(few.waveforms, few.lanes);
    EXPECT_EQ(many.waveforms, few.lanes);
    EXPECT_EQ(few.views, few.lanes);
    EXPECT_EQ(many.views, few.lanes);
    EXPECT_EQ(many.ops, few.ops);
}

// A wheel scroll shows the rows the stack still holds as they were and builds the others: the
// clips' waveform views are those of the blocks in the frame, held rows' included.
TEST(ArrangementFrame, AfterAWheelScrollTheWaveformViewsAreThoseOfTheBlocksShown) {
    testing::WorkspaceHarness h(testing::with_session(audio_tracks(64)));
    h.draw();
    const gui::Point over = h.tw().centre(gui::ElementId("lane", 3));
    for (const float dy : {72.0f, 30.0f, -72.0f, 400.0f, -200.0f}) {
        SCOPED_TRACE(dy);
        h.tw().scroll(over, gui::ScrollDelta{gui::ScrollDelta::Unit::Points, {0, dy}});
        h.settle();
        std::set<ClipId> shown;
        for (TrackId t = 1; t <= 64; ++t)
            if (h.tw().bounds(gui::ElementId("clip", 1000 + t))) shown.insert(1000 + t);
        std::set<ClipId> views;
        for (const auto& [clip, entry] : h.w().edit_view.read(h.app()).waveform_views->entries())
            views.insert(clip);
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(views, shown);
    }
}

// The waveform tiles wanted are those of the clips in the rows in view, and a wheel scroll that
// brings other rows in changes them within its one frame.
TEST(ArrangementFrame, TheWaveformTilesWantedAreThoseOfTheRowsInView) {
    testing::WorkspaceHarness h(testing::with_session(audio_tracks(64)));
    h.draw();
    const gui::Point over = h.tw().centre(gui::ElementId("lane", 3));
    for (const float dy : {0.0f, 72.0f, 400.0f, -200.0f, 2000.0f}) {
        SCOPED_TRACE(dy);
        const int before = h.tw().frames();
        if (dy != 0) h.tw().scroll(over, gui::ScrollDelta{gui::ScrollDelta::Unit::Points, {0, dy}});
        h.settle();
        if (dy != 0) {
            EXPECT_EQ(h.tw().frames() - before, 1);
        }
        std::set<ClipId> shown;
        for (TrackId t = 1; t <= 64; ++t)
            if (h.tw().bounds(gui::ElementId("clip", 1000 + t))) shown.insert(1000 + t);
        std::set<ClipId> wanted;
        for (const waveform::TileKey& key : h.w().waveforms.read(h.app()).wanted) wanted.insert(key.clip);
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(wanted, shown);
    }
}

// Every op of the frame with the element that made it, floats written exactly.
std::string page_ops_text(testing::WorkspaceHarness& h) {
    std::ostringstream out;
    out << std::hexfloat;
    const gui::DisplayList& list = h.tw().window().frame().display_list();
    for (const auto& item : list.items()) {
        if (const gui::GlobalElementId* id = list.element_of(item)) out << id->display() << ": ";
        if (const auto* q = std::get_if<gui::Quad>(&item.op)) {
            out << "quad " << q->bounds.origin.x << ' ' << q->bounds.origin.y << ' ' << q->bounds.size.width
                << ' ' << q->bounds.size.height << ' ' << q->fill.r << ' ' << q->fill.a << ' '
                << q->border_color.r << ' ' << q->border_color.g << ' ' << q->border_color.b << ' '
                << q->border_color.a;
        } else if (const auto* t = std::get_if<gui::TextLine>(&item.op)) {
            out << "text " << t->line->text << ' ' << t->origin.x << ' ' << t->origin.y << ' ' << t->color.r;
        } else if (const auto* p = std::get_if<gui::PathOp>(&item.op)) {
            out << "path " << p->color.a;
            for (const auto& sub : p->path.subpaths)
                for (const gui::Point& point : sub.points) out << ' ' << point.x << ',' << point.y;
        } else {
            out << "op " << item.op.index();
        }
        out << '\n';
    }
    return out.str();
}

// A wheel scroll under a still pointer over a clip block draws one frame, in which the block
// now under the pointer has its hover look and the one scrolled away has lost it: the frame a
// page scrolled first and pointed at after draws.
TEST(ArrangementFrame, AWheelScrollUnderAStillPointerDrawsTheHoverInItsOneFrame) {
    const auto session = [] {
        velmora::testing::SessionBuilder b;
        for (TrackId t = 1; t <= 64; ++t)
            b.lane(t, "Track " + std::to_string(t)).clip(t, velmora::testing::audio_clip(1000 + t, 0, 96000));
        return b.build();
    };
    testing::WorkspaceHarness scrolled(testing::with_session(session()));
    scrolled.draw();
    const gui::Point over = scrolled.tw().centre(gui::ElementId("clip", 1003));
    scrolled.tw().mouse_move(over);
    scrolled.settle();
    const gui::Rgba hovered = scrolled.tw().style(gui::ElementId("clip", 1003))->border_color;
    const auto lane = scrolled.tw().bounds(gui::ElementId("lane", 3));
    ASSERT_TRUE(lane);
    const int before = scrolled.tw().frames();
    scrolled.tw().scroll(over, gui::ScrollDelta{gui::ScrollDelta::Unit::Points, {0, lane->size.height}});
    scrolled.settle();
    EXPECT_EQ(scrolled.tw().frames() - before, 1);
    EXPECT_EQ(scrolled.tw().style(gui::ElementId("clip", 1004))->border_color, hovered);
    EXPECT_NE(scrolled.tw().style(gui::ElementId("clip", 1003))->border_color, hovered);

    testing::WorkspaceHarness pointed(testing::with_session(session()));
    pointed.draw();
    const gui::ScrollHandle rows = pointed.w().edit_view.read(pointed.app()).scroll_handle;
    rows.set_offset(pointed.tw().window(), {0, lane->size.height});
    pointed.settle();
    pointed.tw().mouse_move(over);
    pointed.settle();
    EXPECT_EQ(page_ops_text(scrolled), page_ops_text(pointed));
}

}  // namespace
}  // namespace velmora::ui
