// The output scope of the toolbar: a pump task drains the output monitor about thirty times a
// second into the scope model, ages it by the time that passed and reads the transport; the
// view paints the columns as one smooth trace with its flash bar and clip line. Stopped and
// flat, the pump slows to ten times a second and stops redrawing.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/waveform/pump_loop.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/scope/scope.hpp"

namespace velmora::transport {
class Transport;
}
namespace velmora::playback {
class OutputMonitor;
}

namespace velmora::ui {

// Samples a pump drains at a time.
inline constexpr std::size_t kScopeBufferSamples = 4096;

struct ScopeView {
    using Cx = gui::Context<ScopeView>;

    std::vector<float> buffer = std::vector<float>(kScopeBufferSamples, 0.0f);
    std::optional<gui::Instant> last_pump;
    ::velmora::scope::Scope scope;
    waveform::PumpLoop pump_task;
    gui::Entity<transport::Transport> transport;
    std::shared_ptr<playback::OutputMonitor> monitor;  // none: the trace runs on ticks alone
    bool idle = false;

    // The view, with its pump task started on the UI thread.
    static ScopeView create(std::shared_ptr<playback::OutputMonitor> monitor,
                            gui::Entity<transport::Transport> transport, Cx& cx);

    // One round: drain, tick, ask for a redraw when something shows; true when idle.
    bool pump(Cx& cx);
    gui::AnyElement render(gui::Window& window, Cx& cx);
};

// What one paint of the scope draws from (copied at render time).
struct ScopePicture {
    std::array<::velmora::scope::ScopeColumn, ::velmora::scope::kColumnCount> columns{};
    std::size_t head = 0;
    float flash = 0;
    bool clip_showing = false;
    ::velmora::scope::ScopeMode mode = ::velmora::scope::ScopeMode::Stopped;
    gui::Rgba rule;
    gui::Rgba signal;
    gui::Rgba alarm;
};

// Paints the baseline, the trace, the flash bar and the clip line within `bounds`.
void paint_scope(const ScopePicture& picture, gui::Bounds bounds, gui::Frame& frame);

}  // namespace velmora::ui
