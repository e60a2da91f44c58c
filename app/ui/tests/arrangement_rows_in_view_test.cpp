// A frame of the arrangement builds only the rows in view: the same rows, clip waveforms,
// header readings and display list whether the session holds a few dozen tracks or hundreds.
#include <cstddef>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/testing/workspace_harness.hpp"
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

// A window over `tracks` audio tracks of one clip each, drawn once.
Built frame_of(TrackId tracks) {
    velmora::testing::SessionBuilder b;
    for (TrackId t = 1; t <= tracks; ++t)
        b.lane(t, "Track " + std::to_string(t)).clip(t, velmora::testing::audio_clip(1000 + t, 0, 96000));
    testing::WorkspaceHarness h(testing::with_session(b.build()));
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
    velmora::testing::SessionBuilder b;
    for (TrackId t = 1; t <= 64; ++t)
        b.lane(t, "Track " + std::to_string(t)).clip(t, velmora::testing::audio_clip(1000 + t, 0, 96000));
    testing::WorkspaceHarness h(testing::with_session(b.build()));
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

}  // namespace
}  // namespace velmora::ui
