// An in-process control-surface driver for tests: the test pushes inputs and
// changes the device list from any thread; claims, learn capture and display
// calls are recorded.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "model/control/surface.hpp"

namespace velmora::control::testing {

class FakeControlSurface final : public ControlSurface {
public:
    FakeControlSurface();
    ~FakeControlSurface() override;

    std::vector<SurfaceDevice> devices() const override;
    void set_enabled_devices(std::vector<std::string> port_names) override;
    void set_claims(SurfaceId surface, std::vector<ElementClaim> claims) override;
    void set_learn_capture(bool on) override;
    gui::Receiver<std::monostate> subscribe_devices() override;
    gui::Receiver<SurfaceInput> subscribe() override;
    void display(SurfaceId surface, SurfaceDisplay rows) override;

    // Sends the input to every subscriber, as the driver's thread would; how many
    // still listened.
    std::size_t push(const SurfaceInput& input);
    // Replaces the device list and notifies every device subscriber.
    void set_devices(std::vector<SurfaceDevice> devices);
    // Drops every sender, closing the subscribers' channels.
    void close();

    std::vector<std::pair<SurfaceId, std::vector<ElementClaim>>> claims() const;
    std::vector<std::pair<SurfaceId, SurfaceDisplay>> displays() const;
    std::vector<bool> learn_captures() const;
    std::vector<std::vector<std::string>> enabled() const;
    void clear_records();

private:
    mutable std::mutex mutex_;
    std::vector<SurfaceDevice> devices_;                                   // guarded by mutex_
    std::vector<gui::Sender<SurfaceInput>> input_senders_;                 // guarded by mutex_
    std::vector<gui::Sender<std::monostate>> device_senders_;              // guarded by mutex_
    std::vector<std::pair<SurfaceId, std::vector<ElementClaim>>> claims_;  // guarded by mutex_
    std::vector<std::pair<SurfaceId, SurfaceDisplay>> displays_;           // guarded by mutex_
    std::vector<bool> captures_;                                           // guarded by mutex_
    std::vector<std::vector<std::string>> enabled_;                        // guarded by mutex_
};

}  // namespace velmora::control::testing
