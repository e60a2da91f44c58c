/*
 * Moves samples from an output monitor into a scope model and draws that model as a trace. A pump
 * round sets the mode from the transport, drains the monitor, ages the model and then decides
 * whether to ask for a redraw. The redraw runs render, which copies what it needs into a
 * ScopePicture; the canvas hands that copy to paint_scope, so painting reads neither the view nor
 * the model. The idle flag carries over between rounds and lets a flat, stopped scope go quiet.
 */
#include "app/ui/scope/scope_view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "app/shell/theme.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "model/playback/playback.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using ::velmora::scope::kColumnCount;
using ::velmora::scope::ScopeColumn;
using ::velmora::scope::ScopeMode;

constexpr double kFirstPumpSeconds = 0.033;
constexpr double kLongestPumpSeconds = 0.25;
constexpr float kTraceWidth = 1.6f;

// The larger distance from zero, so the trace is one-sided: bottom -0.8 and top 0.3 give 0.8.
float amplitude(const ScopeColumn& c) { return std::max(std::abs(c.bottom), std::abs(c.top)); }

// Index j of the ring, for any j (the trace reaches back before index 0).
std::size_t ring_index(long long j) {
    const auto n = static_cast<long long>(kColumnCount);
    // The remainder of a negative number is zero or negative in C++, so n is added and the
    // remainder taken again: j = -1 becomes n - 1, the last column.
    return static_cast<std::size_t>(((j % n) + n) % n);
}

void stroke(gui::Frame& frame, gui::PathBuilder& path, float width, gui::Rgba colour) {
    auto built = path.build();
    if (built) frame.paint_path(std::move(*built), gui::Stroke{width, {}}, colour);
}

}  // namespace

ScopeView ScopeView::create(std::shared_ptr<playback::OutputMonitor> monitor,
                            gui::Entity<transport::Transport> transport, Cx& cx) {
    ScopeView view;
    view.transport = std::move(transport);
    view.monitor = std::move(monitor);
    view.pump_task = waveform::pump_view(cx.app(), cx.weak_entity());
    return view;
}

bool ScopeView::pump(Cx& cx) {
    gui::App& app = cx.app();
    const transport::Transport& t = transport.read(app);
    bool stopped = false;
    if (t.recording()) {
        scope.mode = ScopeMode::Recording;
    } else {
        scope.mode = t.playing() ? ScopeMode::Playing : ScopeMode::Stopped;
        stopped = !t.playing();
    }

    std::size_t arrived = 0;
    if (monitor) {
        const std::optional<float> rate = monitor->sample_rate();
        // A missing, non-finite or non-positive rate leaves the model's present rate in place.
        if (rate && std::isfinite(*rate) && *rate > 0) scope.sample_rate = *rate;
        for (;;) {
            const std::size_t n = monitor->drain(buffer);
            if (n == 0) break;
            scope.push_samples(std::span<const float>(buffer).first(n));
            arrived += n;
            // A part-filled buffer is taken to mean the monitor has run dry, which saves one more
            // empty call.
            if (n < buffer.size()) break;
        }
    }

    const gui::Instant now = app.now();
    // The cap keeps a stalled pump from ageing the model in one jump: after 2 s it ages by 0.25 s.
    const double dt =
        last_pump ? std::min(std::chrono::duration<double>(now - *last_pump).count(), kLongestPumpSeconds)
                  : kFirstPumpSeconds;
    last_pump = now;
    scope.tick(dt);

    if (stopped && arrived == 0) {
        const bool flat = scope.is_flat();
        // The first flat round falls through to a redraw, so the flat line gets painted; the flat
        // rounds after it return here without one.
        if (flat && idle) return true;
        cx.notify();
        idle = flat;
        return flat;
    }
    cx.notify();
    idle = false;
    return false;
}

gui::AnyElement ScopeView::render(gui::Window&, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    auto picture = std::make_shared<ScopePicture>();
    picture->columns = scope.columns;
    picture->head = scope.head;
    picture->flash = scope.flash;
    picture->clip_showing = scope.since_clip < ::velmora::scope::kClipDisplaySeconds;
    picture->mode = scope.mode;
    picture->rule = theme.screen_rule();
    picture->signal = theme.signal();
    picture->alarm = theme.alarm();

    gui::Div trace;
    trace.id = gui::ElementId("scope-trace");
    trace.style.position = gui::Position::Absolute;
    trace.style.inset = {gui::px(3), gui::px(5), gui::px(8), gui::px(5)};
    gui::Canvas canvas;
    canvas.style.size_full();
    canvas.paint = [picture](gui::Bounds bounds, gui::Frame& frame) { paint_scope(*picture, bounds, frame); };
    trace.child(std::move(canvas));
    // The view is laid out as a root of its own: the box it is placed in holds the trace.
    gui::Div box;
    box.style.size_full();
    box.child(std::move(trace));
    return box;
}

void paint_scope(const ScopePicture& p, gui::Bounds bounds, gui::Frame& frame) {
    const float x = bounds.origin.x;
    const float y = bounds.origin.y;
    const float w = bounds.size.width;
    const float h = bounds.size.height;
    if (w < 2 || h < 4) return;
    const float base = y + h - 1;

    gui::PathBuilder baseline;
    baseline.move_to({x, base}).line_to({x + w, base});
    stroke(frame, baseline, 1, p.rule);

    // With base at y + h - 1, a value of 1 reaches y + 2, one point below the clip line at y + 1.
    const float height = std::max(h - 3, 1.0f);
    const int n = std::max(static_cast<int>(std::ceil(w)), 2);
    gui::PathBuilder trace;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        // The right edge, t = 1, falls on column head - 1; a head of 0 gives -1, which ring_index
        // wraps to the last column.
        const double pos = (static_cast<double>(p.head) - 1) - (1 - t) * static_cast<double>(kColumnCount);
        const double jf = std::floor(pos);
        const double f = pos - jf;
        const auto j = static_cast<long long>(jf);
        const double a0 = amplitude(p.columns[ring_index(j - 1)]);
        const double a1 = amplitude(p.columns[ring_index(j)]);
        const double a2 = amplitude(p.columns[ring_index(j + 1)]);
        const double a3 = amplitude(p.columns[ring_index(j + 2)]);
        // A cubic over four neighbouring columns: it equals a1 at f = 0 and runs to a2 as f nears
        // 1, so the pieces join without steps. It can dip below zero, as 1, 0, 0, 1 gives -0.125
        // at f = 0.5, hence the clamp to 0 in the point below.
        const double v = 0.5 * (2 * a1 + f * (a2 - a0) + f * f * (2 * a0 - 5 * a1 + 4 * a2 - a3) +
                                f * f * f * (3 * a1 - a0 - 3 * a2 + a3));
        const gui::Point point{x + w * static_cast<float>(t),
                               base - height * static_cast<float>(std::max(v, 0.0))};
        if (i == 0)
            trace.move_to(point);
        else
            trace.line_to(point);
    }
    stroke(frame, trace, kTraceWidth, p.signal);

    if (p.flash > 0.01f) {
        gui::PathBuilder bar;
        bar.move_to({x + w - 1, base}).line_to({x + w - 1, base - height * p.flash});
        stroke(frame, bar, kTraceWidth, gui::with_alpha_scaled(p.signal, std::min(p.flash, 1.0f)));
    }
    // Recording keeps the line on even when nothing has clipped.
    if (p.clip_showing || p.mode == ScopeMode::Recording) {
        gui::PathBuilder clip;
        clip.move_to({x, y + 1}).line_to({x + w, y + 1});
        stroke(frame, clip, 1, p.alarm);
    }
}

}  // namespace velmora::ui
