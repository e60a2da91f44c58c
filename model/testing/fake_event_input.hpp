// An in-process live-event source for tests: the test plays events and changes
// the source list from any thread; what the owner monitors is recorded.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "gui/core/channel.hpp"
#include "model/live/event_input.hpp"

namespace velmora::live {

class FakeEventInput final : public EventInput {
public:
    FakeEventInput();
    ~FakeEventInput() override;

    std::vector<InputSource> sources() const override;
    gui::Receiver<LiveEvent> subscribe() override;
    gui::Receiver<std::monostate> subscribe_sources() override;
    void monitor(const LiveEvent& event) override;
    void set_monitoring(const LiveMonitoringPlan& plan) override;

    // Sends the event to every subscriber, as a device would.
    void play(const LiveEvent& event);
    // Replaces the source list and signals every source subscriber.
    void set_sources(std::vector<InputSource> sources);
    // Drops every sender, closing the subscribers' channels (the input is gone).
    void close();

    std::vector<LiveEvent> monitored() const;
    std::size_t monitoring_plans() const;

private:
    mutable std::mutex mutex_;
    std::vector<InputSource> sources_;                         // guarded by mutex_
    std::vector<gui::Sender<LiveEvent>> event_senders_;        // guarded by mutex_
    std::vector<gui::Sender<std::monostate>> source_senders_;  // guarded by mutex_
    std::vector<LiveEvent> monitored_;                         // guarded by mutex_
    std::size_t plans_ = 0;                                    // guarded by mutex_
};

}  // namespace velmora::live
