// The arrangement page of a project window of 64 tracks × 200 clips (odd tracks audio, their
// waveforms drawn from generated tiles in the controller's cache; even tracks events with
// notes) at 1440 × 900, scale 1. A frame is the view's render, layout, prepaint, display list
// and DamageTracker::paint; cases: a playback frame (playhead one point on, readings changed), a
// horizontal scroll step, a vertical scroll step and a zoom step. Reference, in the same run: the
// dense test window's full repaint at scale 1 without its waveform paths.
//
//   build/bench/arrangement_frame_bench --benchmark_min_time=0.5
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/testing/generated_tiles.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "bench/support/dense_reference.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace {

using namespace velmora;

constexpr TrackId kTracks = 64;
constexpr std::uint64_t kClips = 200;
constexpr std::uint64_t kClipLength = 48000;
constexpr std::uint64_t kClipStride = 60000;
constexpr std::uint64_t kSpan = 16 * 48000;  // about thirteen clips across the timeline

const gui::render::PangoTextSystem& text() { return gui::render::testing::golden_text(); }

Session dense_arrangement() {
    using test::note;
    velmora::testing::SessionBuilder b;
    b.with([](Session& s) { s.length = Samples{kClips * kClipStride}; });
    std::vector<Note> notes;
    for (std::uint64_t n = 0; n < 16; ++n)
        notes.push_back(note(n + 1, n * 120, 100, static_cast<std::uint8_t>(48 + (n * 7) % 24)));
    for (TrackId t = 1; t <= kTracks; ++t) {
        const bool audio = t % 2 == 1;
        b.lane(t, "Track " + std::to_string(t), audio ? devices::Domain::Audio : devices::Domain::Events);
        for (std::uint64_t i = 0; i < kClips; ++i) {
            const ClipId id = t * 1000 + i;
            Clip c = audio ? velmora::testing::audio_clip(id, i * kClipStride, kClipLength)
                           : velmora::testing::event_clip(id, i * kClipStride, kClipLength, notes, 1920);
            c.name = "Clip " + std::to_string(i);
            b.clip(t, std::move(c));
        }
    }
    return b.build();
}

// The page in a window, painted once whole; every step's frame is painted through one tracker.
struct Page {
    std::unique_ptr<ui::testing::WorkspaceHarness> h;
    gui::render::CairoPainter painter{text(), nullptr};
    gui::render::DamageTracker tracker{painter, {1440, 900}, 1};

    Page() {
        ui::testing::WorkspaceOptions o;
        o.session = dense_arrangement();
        o.text = &text();
        h = std::make_unique<ui::testing::WorkspaceHarness>(std::move(o));
        view(kClips / 2 * kClipStride, kSpan);
        h->engine_at(kClips / 2 * kClipStride + kSpan / 4, true);
        paint();
    }

    void view(std::uint64_t start, std::uint64_t span) {
        h->edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport = editor::Viewport::over(Samples{start}, span, 48000);
            cx.notify();
        });
    }
    // Caches a generated tile under every wanted key; true when there was one to cache.
    bool fill() {
        bool stored = false;
        h->w().waveforms.update(h->app(),
                                [&](waveform::WaveformController& w, waveform::WaveformController::Cx& cx) {
                                    stored = waveform::testing::cache_wanted_tiles(w) > 0;
                                    if (stored) cx.notify();
                                });
        h->settle();
        return stored;
    }
    std::size_t paint() { return tracker.paint(h->tw().window().frame().display_list()).size(); }
    const ui::EditView& edit_view() { return h->w().edit_view.read(h->app()); }
    // Samples under one point of the timeline.
    std::uint64_t point() {
        const float width = edit_view().timeline_probe->b;
        return width > 0 ? static_cast<std::uint64_t>(static_cast<float>(h->editor().viewport.span) / width)
                         : 1;
    }
};

// One timed step and its paint, kept out of line so that a profiler can count steps alone
// (callgrind --toggle-collect='*timed_step*').
[[gnu::noinline]] std::size_t timed_step(Page& page, const std::function<void()>& step) {
    step();
    return page.paint();
}

// Runs each of `steps` in turn, cycling, until a round caches no tile; then one frame a step.
void run_steps(benchmark::State& state, Page& page, const std::vector<std::function<void()>>& steps) {
    for (int round = 0; round < 8; ++round) {
        bool stored = false;
        for (const auto& step : steps) {
            step();
            stored = page.fill() || stored;
        }
        if (!stored) break;
    }
    page.tracker.invalidate();
    page.paint();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timed_step(page, steps[n]));
        n = n + 1 < steps.size() ? n + 1 : 0;
    }
    state.counters["rasterised"] = static_cast<double>(page.tracker.last_drawn());
    state.counters["ops"] = static_cast<double>(page.h->tw().window().frame().display_list().size());
}

void BM_ArrangementPlaybackFrame(benchmark::State& state) {
    Page page;
    const std::uint64_t from = kClips / 2 * kClipStride + kSpan / 4;
    const std::uint64_t point = page.point();
    std::vector<std::function<void()>> steps;
    for (std::uint64_t k = 1; k <= 64; ++k)
        steps.push_back([&page, at = from + k * point] { page.h->engine_at(at, true); });
    run_steps(state, page, steps);
}
BENCHMARK(BM_ArrangementPlaybackFrame)->Unit(benchmark::kMillisecond);

void BM_ArrangementHorizontalScrollStep(benchmark::State& state) {
    Page page;
    const std::uint64_t start = kClips / 2 * kClipStride;
    const std::uint64_t step = kSpan / 10;
    run_steps(state, page, {[&] { page.view(start + step, kSpan); }, [&] { page.view(start, kSpan); }});
}
BENCHMARK(BM_ArrangementHorizontalScrollStep)->Unit(benchmark::kMillisecond);

void BM_ArrangementVerticalScrollStep(benchmark::State& state) {
    Page page;
    const gui::Point over = page.h->tw().centre(gui::ElementId("lane", 3));
    auto by = [&](float dy) {
        page.h->tw().scroll(over, gui::ScrollDelta{gui::ScrollDelta::Unit::Points, {0, dy}});
    };
    const auto before = page.h->tw().bounds(gui::ElementId("lane", 3));
    by(72);
    if (page.h->tw().bounds(gui::ElementId("lane", 3)) == before) {
        state.SkipWithError("the rows did not scroll");
        return;
    }
    run_steps(state, page, {[&] { by(72); }, [&] { by(-72); }});
}
BENCHMARK(BM_ArrangementVerticalScrollStep)->Unit(benchmark::kMillisecond);

void BM_ArrangementZoomStep(benchmark::State& state) {
    Page page;
    const std::uint64_t centre = kClips / 2 * kClipStride + kSpan / 2;
    const std::uint64_t narrower = kSpan * 4 / 5;
    run_steps(
        state, page,
        {[&] { page.view(centre - narrower / 2, narrower); }, [&] { page.view(centre - kSpan / 2, kSpan); }});
}
BENCHMARK(BM_ArrangementZoomStep)->Unit(benchmark::kMillisecond);

// The dense test window's full repaint on one surface at scale 1, paths left out.
void BM_ReferenceDenseRepaintWithoutPaths(benchmark::State& state) {
    velmora::bench::dense_repaint_without_paths(state, text());
}
BENCHMARK(BM_ReferenceDenseRepaintWithoutPaths)->Unit(benchmark::kMillisecond);

}  // namespace
