// The piano roll of a project window (1440 × 900, dark, scale 1) showing one clip of 10,000
// notes over 64 bars and five octaves. A frame is one step (a horizontal scroll, a pinch zoom, a
// vertical scroll of the key rows, or a transport report while playing) followed by the
// window's render, layout, prepaint and display list and the damage painted through
// DamageTracker; each step runs over the fitted window and over a 4-bar window.
// Reference, in the same run: the dense test window's full repaint at scale 1 without its
// waveform paths, the cost of every box and text of a dense window.
#include <memory>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "bench/support/dense_reference.hpp"
#include "gui/core/frame.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "gui/render/testing/playback.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace {

using namespace velmora;
using gui::DisplayList;

constexpr std::uint64_t kBar = 96000;
constexpr std::uint64_t kBarTicks = 3840;

const gui::render::PangoTextSystem& text() { return gui::render::testing::golden_text(); }

Session ten_thousand_notes() {
    std::vector<Note> notes;
    const std::uint64_t step = 64 * kBarTicks / 10000;
    for (std::uint64_t i = 0; i < 10000; ++i)
        notes.push_back(test::note(i + 1, i * step, step * 2, static_cast<std::uint8_t>(36 + (i * 7) % 60)));
    velmora::testing::SessionBuilder b;
    b.with([](Session& s) {
        s.sample_rate = 48000;
        s.tempo.value = 120.0;
        s.length = Samples{80 * kBar};
    });
    b.lane(3, "Keys", devices::Domain::Events)
        .clip(3, velmora::testing::event_clip(20, 0, 64 * kBar, std::move(notes), 64 * kBarTicks));
    return b.build();
}

struct Roll {
    std::unique_ptr<ui::testing::WorkspaceHarness> h;
    gui::render::CairoPainter painter{text(), nullptr};
    gui::render::DamageTracker tracker{painter, {1440, 900}, 1};
    gui::Point over{};

    // `bars`: the window's span, 0 for the fitted window.
    explicit Roll(std::uint64_t bars) {
        ui::testing::WorkspaceOptions o;
        o.session = ten_thousand_notes();
        o.text = &text();
        h = std::make_unique<ui::testing::WorkspaceHarness>(std::move(o));
        h->edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, 20, cx); });
        if (bars != 0) {
            const Clip clip = *h->session().track(3)->clip(20);
            h->w().piano_roll.update(h->app(), [&](ui::PianoRollPanel& p, ui::PianoRollPanel::Cx& cx) {
                p.set_window(clip, editor::Viewport::over(Samples{8 * kBar}, bars * kBar, 48000), cx);
            });
            h->settle();
        }
        const auto grid = h->tw().bounds("piano-roll-grid");
        const auto area = h->tw().bounds("piano-roll-scroll");
        over = {grid->left() + grid->size.width / 2, area->top() + area->size.height / 2};
        tracker.paint(h->tw().window().frame().display_list());
    }
    void paint() { benchmark::DoNotOptimize(tracker.paint(h->tw().window().frame().display_list()).size()); }
    void count(benchmark::State& state) {
        std::size_t notes = 0;
        for (const auto& e : h->tw().window().frame().elements())
            if (e.own_id && e.id.last().name == "note") ++notes;
        state.counters["notes"] = static_cast<double>(notes);
        state.counters["rasterised"] = static_cast<double>(tracker.last_drawn());
    }
};

void BM_PianoRollScrollHorizontally(benchmark::State& state) {
    Roll r(static_cast<std::uint64_t>(state.range(0)));
    float dx = 30;
    for (auto _ : state) {
        dx = -dx;  // back and forth; the fitted window spans the clip, shorter than the project
        r.h->tw().scroll(r.over, {gui::ScrollDelta::Unit::Points, {dx, 0}});
        r.paint();
    }
    r.count(state);
}
BENCHMARK(BM_PianoRollScrollHorizontally)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PianoRollPinchZoom(benchmark::State& state) {
    Roll r(static_cast<std::uint64_t>(state.range(0)));
    float delta = 0.1f;
    for (auto _ : state) {
        delta = -delta;
        r.h->tw().pinch(r.over, delta);
        r.paint();
    }
    r.count(state);
}
BENCHMARK(BM_PianoRollPinchZoom)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PianoRollScrollVertically(benchmark::State& state) {
    Roll r(static_cast<std::uint64_t>(state.range(0)));
    float dy = 27;
    for (auto _ : state) {
        dy = -dy;
        r.h->tw().scroll(r.over, {gui::ScrollDelta::Unit::Points, {0, dy}});
        r.paint();
    }
    r.count(state);
}
BENCHMARK(BM_PianoRollScrollVertically)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PianoRollPlaybackFrame(benchmark::State& state) {
    Roll r(static_cast<std::uint64_t>(state.range(0)));
    std::uint64_t position = 8 * kBar;
    for (auto _ : state) {
        position += 512;
        r.h->engine_at(position, true);
        r.paint();
    }
    r.count(state);
}
BENCHMARK(BM_PianoRollPlaybackFrame)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// The dense test window's full repaint on one surface at scale 1, paths left out.
void BM_ReferenceDenseRepaintWithoutPaths(benchmark::State& state) {
    velmora::bench::dense_repaint_without_paths(state, text());
}
BENCHMARK(BM_ReferenceDenseRepaintWithoutPaths)->Unit(benchmark::kMillisecond);

}  // namespace
