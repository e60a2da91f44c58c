/*
 * Fans live events and source-change signals out to subscribers over channels, and keeps what the
 * owner monitors for the test to read. One mutex guards all the state, so the test and the owner
 * may call in from different threads. Each subscription adds a sender, and later sends go to the
 * senders held at that moment.
 */
#include "model/testing/fake_event_input.hpp"

namespace velmora::live {

FakeEventInput::FakeEventInput() = default;

FakeEventInput::~FakeEventInput() = default;

std::vector<InputSource> FakeEventInput::sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

gui::Receiver<LiveEvent> FakeEventInput::subscribe() {
    auto [tx, rx] = gui::channel<LiveEvent>();
    std::lock_guard lock(mutex_);
    event_senders_.push_back(std::move(tx));
    // The move is required: a structured binding is not moved implicitly on return.
    return std::move(rx);
}

gui::Receiver<std::monostate> FakeEventInput::subscribe_sources() {
    auto [tx, rx] = gui::channel<std::monostate>();
    std::lock_guard lock(mutex_);
    source_senders_.push_back(std::move(tx));
    return std::move(rx);
}

void FakeEventInput::monitor(const LiveEvent& event) {
    std::lock_guard lock(mutex_);
    monitored_.push_back(event);
}

// Only the number of plans is kept, not their content.
void FakeEventInput::set_monitoring(const LiveMonitoringPlan&) {
    std::lock_guard lock(mutex_);
    ++plans_;
}

void FakeEventInput::play(const LiveEvent& event) {
    std::lock_guard lock(mutex_);
    for (auto& tx : event_senders_) (void)tx.send(event);
}

// The signal carries no data; subscribers fetch the list through sources(). The list is replaced
// first and under the same lock, so a thread woken by the signal cannot read the old one.
void FakeEventInput::set_sources(std::vector<InputSource> sources) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
    for (auto& tx : source_senders_) (void)tx.send(std::monostate{});
}

// The senders are swapped into locals declared outside the locked block, so they are destroyed,
// and their channels closed, after the mutex is released. Later calls to play reach nobody until
// someone subscribes again.
void FakeEventInput::close() {
    std::vector<gui::Sender<LiveEvent>> events;
    std::vector<gui::Sender<std::monostate>> signals;
    {
        std::lock_guard lock(mutex_);
        events.swap(event_senders_);
        signals.swap(source_senders_);
    }
}

std::vector<LiveEvent> FakeEventInput::monitored() const {
    std::lock_guard lock(mutex_);
    return monitored_;
}

std::size_t FakeEventInput::monitoring_plans() const {
    std::lock_guard lock(mutex_);
    return plans_;
}

}  // namespace velmora::live
