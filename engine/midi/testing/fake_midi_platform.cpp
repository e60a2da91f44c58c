/*
 * Simulates a MIDI system with a table of sources that tests edit and clients read. Connecting
 * creates a `Port` that the returned handle owns and the source refers to only weakly, so dropping
 * the handle ends the reading. `play` finds a source's live ports under the platform mutex, then
 * runs each callback under that port's own mutex on the calling thread. Clients hold a plain
 * reference to the platform, which must outlive them.
 */
#include "engine/midi/testing/fake_midi_platform.hpp"

#include <algorithm>
#include <utility>

namespace velmora::engine::testing {

// One open port: the callback runs under `mutex`, so closing waits for a call in
// progress and no call starts afterwards.
struct FakeMidiPlatform::Port {
    std::mutex mutex;
    MidiCallback callback;  // guarded by mutex; empty once closed
};

namespace {

class PortHandle final : public MidiInputPort {
public:
    explicit PortHandle(std::shared_ptr<FakeMidiPlatform::Port> port) : port_(std::move(port)) {}
    // Clearing the callback is what ends delivery, since `play` may still hold the port itself. A
    // callback must not destroy its own handle: the thread already holds this mutex, which is not
    // recursive.
    ~PortHandle() override {
        std::lock_guard lock(port_->mutex);
        port_->callback = nullptr;
    }

private:
    std::shared_ptr<FakeMidiPlatform::Port> port_;
};

// The messages a platform keeps from the input: system-exclusive, quarter-frame,
// clock, tick and active sensing.
bool filtered(std::uint8_t status) {
    return status == 0xF0 || status == 0xF7 || status == 0xF1 || status == 0xF8 || status == 0xF9 ||
           status == 0xFE;
}

}  // namespace

class FakeMidiPlatform::Client final : public MidiClient {
public:
    explicit Client(FakeMidiPlatform& platform) : platform_(platform) {}

    std::vector<MidiAddress> sources() override {
        std::lock_guard lock(platform_.mutex_);
        std::vector<MidiAddress> out;
        // The map iterates in address order, which makes the listing order stable between calls.
        for (const auto& [address, source] : platform_.sources_) out.push_back(address);
        return out;
    }

    std::expected<std::string, std::string> source_name(MidiAddress address) override {
        std::lock_guard lock(platform_.mutex_);
        auto it = platform_.sources_.find(address);
        if (it == platform_.sources_.end()) return std::unexpected(std::string("no such source"));
        // The source stays listed while its name is unreadable, so a test can have an address in
        // `sources()` that yields no name.
        if (it->second.name_error) return std::unexpected(*it->second.name_error);
        return it->second.name;
    }

    std::expected<std::unique_ptr<MidiInputPort>, std::string> connect(MidiAddress address,
                                                                       std::string_view port_name,
                                                                       MidiCallback callback) override {
        std::lock_guard lock(platform_.mutex_);
        auto it = platform_.sources_.find(address);
        if (it == platform_.sources_.end()) return std::unexpected(std::string("no such source"));
        // Both refusals come before anything is stored, so a failed connection shows up neither in
        // `ports_opened` nor in `readers`.
        if (it->second.connect_error) return std::unexpected(*it->second.connect_error);
        auto port = std::make_shared<Port>();
        port->callback = std::move(callback);
        // Kept as a weak reference; entries of closed ports stay in the list and are skipped
        // wherever it is read.
        it->second.ports.push_back(port);
        platform_.ports_opened_.emplace_back(port_name);
        return std::make_unique<PortHandle>(std::move(port));
    }

private:
    FakeMidiPlatform& platform_;
};

std::expected<std::unique_ptr<MidiClient>, std::string> FakeMidiPlatform::open_client(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Matches the exact client name. A refused client is not added to `clients_opened_`.
    if (auto it = client_errors_.find(std::string(name)); it != client_errors_.end()) {
        return std::unexpected(it->second);
    }
    clients_opened_.emplace_back(name);
    return std::make_unique<Client>(*this);
}

MidiAddress FakeMidiPlatform::add_source(std::string name) {
    std::lock_guard lock(mutex_);
    // The counter only goes up, so removing a source does not free its address: the first source
    // gets client number 128, the next 129, even if the first has gone by then.
    MidiAddress address{next_client_++, 0};
    sources_[address].name = std::move(name);
    return address;
}

void FakeMidiPlatform::remove_source(MidiAddress source) {
    std::lock_guard lock(mutex_);
    sources_.erase(source);
}

void FakeMidiPlatform::rename_source(MidiAddress source, std::string name) {
    std::lock_guard lock(mutex_);
    if (auto it = sources_.find(source); it != sources_.end()) it->second.name = std::move(name);
}

void FakeMidiPlatform::set_name_error(MidiAddress source, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (auto it = sources_.find(source); it != sources_.end()) it->second.name_error = std::move(error);
}

void FakeMidiPlatform::set_connect_error(MidiAddress source, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (auto it = sources_.find(source); it != sources_.end()) it->second.connect_error = std::move(error);
}

void FakeMidiPlatform::set_client_error(std::string client_name, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        client_errors_[std::move(client_name)] = std::move(*error);
    } else {
        client_errors_.erase(client_name);
    }
}

void FakeMidiPlatform::play(MidiAddress source, std::vector<std::uint8_t> bytes) {
    // Only the first byte decides. An empty message is not filtered, and the check for it must
    // come first because `front()` on an empty vector is undefined.
    if (!bytes.empty() && filtered(bytes.front())) return;
    std::vector<std::shared_ptr<Port>> ports;
    {
        // Strong references are collected here and the lock is dropped before the callbacks run,
        // so a callback that opens a client or lists sources does not lock `mutex_` a second time.
        std::lock_guard lock(mutex_);
        auto it = sources_.find(source);
        if (it == sources_.end()) return;
        for (const auto& weak : it->second.ports) {
            if (auto port = weak.lock()) ports.push_back(std::move(port));
        }
    }
    for (const auto& port : ports) {
        std::lock_guard lock(port->mutex);
        // Empty if the handle was destroyed after the ports were collected; such a port hears
        // nothing.
        if (port->callback) port->callback(bytes);
    }
}

std::vector<std::string> FakeMidiPlatform::clients_opened() const {
    std::lock_guard lock(mutex_);
    return clients_opened_;
}

std::size_t FakeMidiPlatform::readers(MidiAddress source) const {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(source);
    if (it == sources_.end()) return 0;
    // A port can outlive its handle while `play` holds it, so being alive is not enough: it counts
    // only while its callback is set. The port lock makes this wait for a callback in progress.
    return static_cast<std::size_t>(std::ranges::count_if(it->second.ports, [](const auto& weak) {
        auto port = weak.lock();
        if (!port) return false;
        std::lock_guard port_lock(port->mutex);
        return static_cast<bool>(port->callback);
    }));
}

std::vector<std::string> FakeMidiPlatform::ports_opened() const {
    std::lock_guard lock(mutex_);
    return ports_opened_;
}

}  // namespace velmora::engine::testing
