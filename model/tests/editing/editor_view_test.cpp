/*
 * Drives an Editor through EditorRig and checks how its viewport zooms, scrolls and turns a
 * pointer position into a time. Each rig.run result is compared with the number of notifications
 * the edit should cause, so a call that leaves the viewport as it was must give 0. Within a test
 * the steps build on the viewport and snap state left by earlier ones, so their order matters.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/editing/editor.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/editing/editor_rig.hpp"

namespace velmora::editing {
namespace {

using testing::EditorRig;
using Cx = gui::Context<Editor>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(EditorViewport, OperationsNotifyOnlyOnChange) {
    EditorRig rig(Session::blank(1, "Song"));  // three minutes at 48 kHz
    const std::uint64_t length = rig.doc().length.value;
    EXPECT_EQ(rig.ed().viewport.span, length);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_to_fit(length, cx); }), 0);
    // Factors that are not positive and finite leave the viewport alone, so nothing is notified.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom(length, bad, 0.5f, cx); }), 0) << bad;
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{5}, length, bad, cx); }), 0) << bad;
    }
    // The sample under the pointer keeps its place: a quarter of the way into the halved view is
    // length / 8 + length / 8 = length / 4.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{length / 4}, length, 2.0, cx); }), 1);
    EXPECT_EQ(rig.ed().viewport.start, Samples{length / 8});
    EXPECT_EQ(rig.ed().viewport.span, length / 2);
    // The pointer outside the view zooms about the middle.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{kMax}, length, 2.0, cx); }), 1);
    EXPECT_EQ(rig.ed().viewport.span, length / 4);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.scroll(-1, length, cx); }), 1);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_to_fit(0, cx); }), 1);
    EXPECT_EQ(rig.ed().viewport.span, 1u);
    EXPECT_EQ(rig.ed().viewport.start, Samples{0});
}

TEST(EditorViewport, TimeAtSnapsAndSaturates) {
    EditorRig rig(Session::blank(1, "Song"));
    const ClockBasis basis;
    rig.run([](Editor& e, Cx& cx) {
        e.viewport = editor::Viewport{Samples{0}, 480000, 48000};
        e.set_snap_grid(Grid::Beats, cx);
    });
    EXPECT_EQ(rig.ed().time_at(0.1f, 1000.0f, basis), Samples{48000});  // 47999.99.. to the beat
    // 0.024 of 480000 is 11520, under half of a 24000-sample beat, so it snaps back to 0.
    EXPECT_EQ(rig.ed().time_at(0.024f, 1000.0f, basis), Samples{0});
    EXPECT_EQ(rig.ed().time_at(-3.0f, 1000.0f, basis), Samples{0});
    rig.run([](Editor& e, Cx& cx) { e.set_snap_grid(Grid::NoGrid, cx); });
    EXPECT_EQ(rig.ed().time_at(0.5f, 1000.0f, basis), Samples{240000});
    rig.run([](Editor& e, Cx& cx) {
        e.viewport = editor::Viewport{Samples{kMax - 10}, kMax - 100, 48000};
        e.set_snap_grid(Grid::Beats, cx);
    });
    // The position overflows 64 bits and saturates at kMax, which lies 15615 samples past a beat.
    // The nearest beat would be the next one, which does not fit, so the last beat that does is
    // expected.
    EXPECT_EQ(rig.ed().time_at(5.0f, 1000.0f, basis), Samples{kMax / 24000 * 24000});
    EXPECT_EQ(rig.ed().time_at(std::nanf(""), 1000.0f, basis), Samples{0});
    rig.run([](Editor& e, Cx& cx) { e.toggle_snap(cx); });
    EXPECT_EQ(rig.ed().time_at(5.0f, 1000.0f, basis), Samples{kMax});
}

}  // namespace
}  // namespace velmora::editing
