// Painting the dense test window (1440 × 900) with Cairo and Pango: a full repaint, and a
// playback frame (playhead 1 px on, two header readings and the scope strip changed) through
// DamageTracker, at scale 1 and 2; plus the frame's layout and display-list building over
// the Pango text system.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "gui/core/frame.hpp"
#include "gui/core/testing/dense_scene.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/playback.hpp"

namespace {

using namespace velmora::gui;

const render::PangoTextSystem& text() {
    static const render::PangoTextSystem system;
    return system;
}

const DisplayList& base_list() {
    static Frame frame(text(), testing::kDenseSceneViewport);
    static bool drawn = false;
    if (!drawn) {
        frame.draw(testing::dense_scene());
        drawn = true;
    }
    return frame.display_list();
}

void BM_LayoutAndListBuilding(benchmark::State& state) {
    Frame frame(text(), testing::kDenseSceneViewport);
    for (auto _ : state) {
        state.PauseTiming();
        AnyElement tree = testing::dense_scene();
        state.ResumeTiming();
        frame.draw(std::move(tree));
    }
    state.counters["ops"] = static_cast<double>(frame.display_list().size());
}
BENCHMARK(BM_LayoutAndListBuilding)->Unit(benchmark::kMillisecond);

// Clears one surface and paints the whole list on it, once per iteration.
void repaint_whole_surface(benchmark::State& state, const render::CairoPainter& painter,
                           const DisplayList& list, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1440 * scale, 900 * scale);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_scale(cr, scale, scale);
        painter.paint(cr, list);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
}

// One surface, no tiles: the whole list painted once (for comparison with the tiled repaint).
void BM_FullRepaintSingleSurface(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const render::CairoPainter painter(text(), nullptr);
    const DisplayList list = render::testing::playback_frame(base_list(), text(), 0);
    repaint_whole_surface(state, painter, list, scale);
}
BENCHMARK(BM_FullRepaintSingleSurface)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same with the paths left out: what the scene's stroked waveforms cost is the difference.
void BM_FullRepaintSingleSurfaceWithoutPaths(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const render::CairoPainter painter(text(), nullptr);
    const DisplayList full = render::testing::playback_frame(base_list(), text(), 0);
    DisplayList list;
    std::size_t paths = 0;
    for (const auto& item : full.items()) {
        if (std::holds_alternative<PathOp>(item.op)) {
            ++paths;
            continue;
        }
        list.push(item.op, DisplayList::kNoElement);
    }
    repaint_whole_surface(state, painter, list, scale);
    state.counters["paths_left_out"] = static_cast<double>(paths);
}
BENCHMARK(BM_FullRepaintSingleSurfaceWithoutPaths)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The full repaint DamageTracker makes (tile by tile).
void BM_FullRepaint(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0));
    const render::CairoPainter painter(text(), nullptr);
    const DisplayList list = render::testing::playback_frame(base_list(), text(), 0);
    render::DamageTracker tracker(painter, testing::kDenseSceneViewport, scale);
    for (auto _ : state) {
        tracker.invalidate();
        benchmark::DoNotOptimize(tracker.paint(list).size());
    }
    state.counters["rasterised"] = static_cast<double>(tracker.last_drawn());
}
BENCHMARK(BM_FullRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A playback frame: the damage found by comparing the lists and only it repainted. The
// frame's lists are made before timing; the comparison is timed.
void BM_PlaybackFrame(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0));
    const render::CairoPainter painter(text(), nullptr);
    std::vector<DisplayList> frames;
    for (int n = 0; n < 64; ++n) frames.push_back(render::testing::playback_frame(base_list(), text(), n));
    render::DamageTracker tracker(painter, testing::kDenseSceneViewport, scale);
    tracker.paint(frames[0]);
    std::size_t n = 1;
    std::size_t pixels = 0;
    for (auto _ : state) {
        const auto& damage = tracker.paint(frames[n]);
        pixels = 0;
        for (const auto& r : damage)
            pixels += static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
        n = n + 1 < frames.size() ? n + 1 : 0;
    }
    state.counters["damaged_px"] = static_cast<double>(pixels);
    state.counters["rasterised"] = static_cast<double>(tracker.last_drawn());
}
BENCHMARK(BM_PlaybackFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
