// A project window of 64 tracks (1440 × 900, dark, default type scale): a full frame (the
// Workspace rendered, laid out and painted whole through DamageTracker) and a playback frame
// (one transport report: counter, playhead and scope redrawn, only the damage repainted).
// Reference, in the same run: the dense test window's full repaint at scale 1 without its
// waveform paths, the cost of every box and text of a dense window.
#include <string>

#include <benchmark/benchmark.h>

#include "app/ui/testing/workspace_harness.hpp"
#include "bench/support/dense_reference.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/testing/session_builder.hpp"

namespace {

using namespace velmora;

const gui::render::PangoTextSystem& text() { return gui::render::testing::golden_text(); }

Session sixty_four_tracks() {
    velmora::testing::SessionBuilder b;
    for (TrackId t = 1; t <= 64; ++t) {
        Clip c = velmora::testing::audio_clip(1000 + t, 48000 * (t % 8), 96000);
        c.name = "Take " + std::to_string(t);
        b.lane(t, "Track " + std::to_string(t)).clip(t, c);
    }
    return b.build();
}

std::unique_ptr<ui::testing::WorkspaceHarness> window() {
    ui::testing::WorkspaceOptions o;
    o.session = sixty_four_tracks();
    o.text = &text();
    auto h = std::make_unique<ui::testing::WorkspaceHarness>(std::move(o));
    h->edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.select_time_range(Samples{48000}, Samples{144000}, cx);
    });
    return h;
}

void BM_WorkspaceFullFrame(benchmark::State& state) {
    auto h = window();
    const gui::render::CairoPainter painter(text(), nullptr);
    gui::render::DamageTracker tracker(painter, {1440, 900}, 1);
    for (auto _ : state) {
        h->tw().window().request_frame();
        h->draw();
        tracker.invalidate();
        benchmark::DoNotOptimize(tracker.paint(h->tw().window().frame().display_list()).size());
    }
    state.counters["ops"] = static_cast<double>(h->tw().window().frame().display_list().size());
}
BENCHMARK(BM_WorkspaceFullFrame)->Unit(benchmark::kMillisecond);

void BM_WorkspacePlaybackFrame(benchmark::State& state) {
    auto h = window();
    const gui::render::CairoPainter painter(text(), nullptr);
    gui::render::DamageTracker tracker(painter, {1440, 900}, 1);
    tracker.paint(h->tw().window().frame().display_list());
    std::uint64_t position = 48000;
    for (auto _ : state) {
        position += 512;
        h->engine_at(position, true);
        benchmark::DoNotOptimize(tracker.paint(h->tw().window().frame().display_list()).size());
    }
    state.counters["rasterised"] = static_cast<double>(tracker.last_drawn());
}
BENCHMARK(BM_WorkspacePlaybackFrame)->Unit(benchmark::kMillisecond);

// The dense test window's full repaint on one surface at scale 1, paths left out.
void BM_ReferenceDenseRepaintWithoutPaths(benchmark::State& state) {
    velmora::bench::dense_repaint_without_paths(state, text());
}
BENCHMARK(BM_ReferenceDenseRepaintWithoutPaths)->Unit(benchmark::kMillisecond);

}  // namespace
