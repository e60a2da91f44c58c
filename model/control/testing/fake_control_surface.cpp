/*
 * Imitates a control-surface driver in memory, with data flowing both ways. Calls made through the
 * driver interface are appended to record lists, which a test reads back as copies. Inputs and
 * device changes travel from the test through stored senders to the receivers that the subscribe
 * calls handed out. One mutex guards the device list, the senders and the records, so test and
 * model may call from different threads. A subscriber receives just what is sent after it
 * subscribed.
 */
#include "model/control/testing/fake_control_surface.hpp"

namespace velmora::control::testing {

FakeControlSurface::FakeControlSurface() = default;

FakeControlSurface::~FakeControlSurface() = default;

std::vector<SurfaceDevice> FakeControlSurface::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void FakeControlSurface::set_enabled_devices(std::vector<std::string> port_names) {
    std::lock_guard lock(mutex_);
    enabled_.push_back(std::move(port_names));
}

void FakeControlSurface::set_claims(SurfaceId surface, std::vector<ElementClaim> claims) {
    std::lock_guard lock(mutex_);
    claims_.emplace_back(surface, std::move(claims));
}

void FakeControlSurface::set_learn_capture(bool on) {
    std::lock_guard lock(mutex_);
    captures_.push_back(on);
}

gui::Receiver<std::monostate> FakeControlSurface::subscribe_devices() {
    auto [tx, rx] = gui::channel<std::monostate>();
    std::lock_guard lock(mutex_);
    device_senders_.push_back(std::move(tx));
    // A structured binding is not moved implicitly on return, so the receiver needs an explicit
    // move.
    return std::move(rx);
}

gui::Receiver<SurfaceInput> FakeControlSurface::subscribe() {
    auto [tx, rx] = gui::channel<SurfaceInput>();
    std::lock_guard lock(mutex_);
    input_senders_.push_back(std::move(tx));
    return std::move(rx);
}

void FakeControlSurface::display(SurfaceId surface, SurfaceDisplay rows) {
    std::lock_guard lock(mutex_);
    displays_.emplace_back(surface, std::move(rows));
}

std::size_t FakeControlSurface::push(const SurfaceInput& input) {
    std::lock_guard lock(mutex_);
    std::size_t taken = 0;
    // A sender whose send fails is not counted but stays in the list. With two subscribers, one of
    // them no longer listening, the result is 1.
    for (auto& tx : input_senders_)
        if (tx.send(input)) ++taken;
    return taken;
}

void FakeControlSurface::set_devices(std::vector<SurfaceDevice> devices) {
    std::lock_guard lock(mutex_);
    // The signal carries no data, so the new list must be in place before a woken subscriber calls
    // devices().
    devices_ = std::move(devices);
    for (auto& tx : device_senders_) (void)tx.send(std::monostate{});
}

void FakeControlSurface::close() {
    // Declared before the lock so that they are destroyed after it: the senders close their
    // channels once mutex_ is free again.
    std::vector<gui::Sender<SurfaceInput>> inputs;
    std::vector<gui::Sender<std::monostate>> signals;
    std::lock_guard lock(mutex_);
    inputs.swap(input_senders_);
    signals.swap(device_senders_);
}

std::vector<std::pair<SurfaceId, std::vector<ElementClaim>>> FakeControlSurface::claims() const {
    std::lock_guard lock(mutex_);
    return claims_;
}

std::vector<std::pair<SurfaceId, SurfaceDisplay>> FakeControlSurface::displays() const {
    std::lock_guard lock(mutex_);
    return displays_;
}

std::vector<bool> FakeControlSurface::learn_captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

std::vector<std::vector<std::string>> FakeControlSurface::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void FakeControlSurface::clear_records() {
    std::lock_guard lock(mutex_);
    claims_.clear();
    displays_.clear();
    captures_.clear();
    enabled_.clear();
}

}  // namespace velmora::control::testing
