#include "app/ui/waveform/pump_loop.hpp"

#include <utility>

namespace velmora::waveform {

struct PumpLoop::State {
    Pump pump;
    gui::Task wait;  // the pending wait, or the first pump
};

namespace {
void pump_once(const std::shared_ptr<PumpLoop::State>& state, gui::App& app) {
    const std::optional<bool> idle = state->pump(app);
    const auto delay = idle.value_or(true) ? gui::Duration(kPumpIdle) : gui::Duration(kPumpActive);
    // The wait that brought us here has fired; replacing its handle lets it go.
    state->wait = app.after(delay, [weak = std::weak_ptr(state)](gui::App& ui) {
        if (auto held = weak.lock()) pump_once(held, ui);
    });
}
}  // namespace

PumpLoop PumpLoop::start(gui::App& app, Pump pump) {
    auto state = std::make_shared<State>();
    state->pump = std::move(pump);
    state->wait = app.spawn([weak = std::weak_ptr(state)](gui::App& ui) {
        if (auto held = weak.lock()) pump_once(held, ui);
    });
    return PumpLoop(std::move(state));
}

}  // namespace velmora::waveform
