// A loop that keeps a live view moving: it pumps the view, then waits 33 ms while the view
// is active and 100 ms while it is idle or could not be updated (it is gone), for as long as
// the loop handle is held.
//
//   auto loop = pump_view(app, scope.downgrade());   // V::pump(Context<V>&) -> bool idle
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "gui/core/app.hpp"

namespace velmora::waveform {

inline constexpr std::chrono::milliseconds kPumpActive{33};
inline constexpr std::chrono::milliseconds kPumpIdle{100};

class PumpLoop {
public:
    // Answers whether the view is idle; none when it could not be updated.
    using Pump = std::move_only_function<std::optional<bool>(gui::App&)>;

    // The first pump runs on the UI thread after the work already queued.
    static PumpLoop start(gui::App& app, Pump pump);

    PumpLoop() = default;
    bool is_running() const { return state_ != nullptr; }

    struct State;

private:
    explicit PumpLoop(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;  // dropping it drops the pending wait
};

template <class V>
PumpLoop pump_view(gui::App& app, gui::WeakEntity<V> view) {
    return PumpLoop::start(app, [view = std::move(view)](gui::App& ui) -> std::optional<bool> {
        auto idle = view.update(ui, [](V& v, gui::Context<V>& cx) { return v.pump(cx); });
        if (!idle) return std::nullopt;
        return *idle;
    });
}

}  // namespace velmora::waveform
