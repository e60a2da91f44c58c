/*
 * A background thread keeps a MIDI input's open connections in step with the port names the
 * platform lists. It sleeps until a signal or the period's end, then runs one pass: list the
 * names, drop connections whose name is gone, open what is missing, announce a change and refresh
 * the surface devices. Names are compared by count, so two devices of the same name are told apart
 * by number and then by address. The connection list is shared through `MidiInputState` and is
 * touched here only under `connections_mutex`, which is released while ports are opened.
 */
#include "engine/midi/port_watch.hpp"

#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/thread_name.hpp"

namespace velmora::engine {

std::optional<PortNames> current_port_names(MidiPlatform& platform) {
    auto client = platform.open_client("velmora-device-watch");
    if (!client) {
        VELMORA_WARN(kMidiLog, "MIDI input port watch unavailable: {}", client.error());
        return std::nullopt;
    }
    PortNames names;
    for (const MidiAddress& source : (*client)->sources()) {
        auto name = (*client)->source_name(source);
        if (!name) {
            VELMORA_WARN(kMidiLog, "MIDI input port watch could not read a port name: {}", name.error());
            continue;
        }
        // Counts duplicates: two sources with the same name give that name a count of 2.
        ++names[*name];
    }
    return names;
}

std::set<std::string> missing_port_names(const std::vector<std::string>& connected,
                                         const PortNames& current) {
    PortNames carried;
    for (const auto& name : connected) ++carried[name];
    std::set<std::string> missing;
    for (const auto& [name, count] : current) {
        auto it = carried.find(name);
        // With two sources named "Pad" and one connection carrying that name, 1 < 2 makes "Pad"
        // missing, although one of the two is already read.
        if (it == carried.end() || it->second < count) missing.insert(name);
    }
    return missing;
}

std::vector<ActiveMidiConnection> reconnect_missing_ports(MidiInputState& state,
                                                          const std::set<std::string>& missing,
                                                          const std::set<MidiAddress>& reading) {
    std::vector<ActiveMidiConnection> opened;
    if (missing.empty()) return opened;
    auto client = state.platform->open_client("velmora-reconnect");
    if (!client) {
        VELMORA_WARN(kMidiLog, "MIDI input reconnect unavailable: {}", client.error());
        return opened;
    }
    for (const MidiAddress& source : (*client)->sources()) {
        auto name = (*client)->source_name(source);
        if (!name) {
            VELMORA_WARN(kMidiLog, "MIDI input reconnect could not read a port name: {}", name.error());
            continue;
        }
        // The name alone is not enough when ports share it; the address check keeps a source that
        // is already read from being opened twice.
        if (!missing.contains(*name) || reading.contains(source)) continue;
        VELMORA_INFO(kMidiLog, "MIDI input port appeared: \"{}\"; opening it as a live source", *name);
        // The id is taken before the connection is tried, so a failed attempt uses one up and ids
        // may have gaps.
        const std::uint32_t id = state.next_source_id.fetch_add(1);
        if (auto connection = connect_port(state, source, *name, id))
            opened.push_back(std::move(*connection));
    }
    return opened;
}

namespace {

void watch_pass(MidiInputState& state, PortNames& known) {
    auto current = current_port_names(*state.platform);
    // A failed listing ends the pass with `known` and the connections untouched, so it is not
    // mistaken for every port having vanished.
    if (!current) return;
    for (const auto& [name, count] : known) {
        if (!current->contains(name)) VELMORA_INFO(kMidiLog, "MIDI input port disappeared: \"{}\"", name);
    }
    // Replaced only after the loop above, which needs the previous pass's names. `known` serves
    // the log alone; what to open is worked out from the connections.
    known = *current;

    std::vector<std::string> kept_names;
    std::set<MidiAddress> reading;
    bool any_closed = false;
    {
        std::lock_guard lock(state.connections_mutex);
        std::vector<ActiveMidiConnection> kept;
        for (auto& connection : state.connections) {
            if (!current->contains(connection.name)) continue;
            kept_names.push_back(connection.name);
            reading.insert(connection.address);
            kept.push_back(std::move(connection));
        }
        // Moving elements out does not shrink `state.connections`, so a smaller `kept` means
        // something was dropped. This has to be read before the assignment below.
        any_closed = kept.size() != state.connections.size();
        // The connections left behind close here, under the lock.
        state.connections = std::move(kept);
    }

    auto opened = reconnect_missing_ports(state, missing_port_names(kept_names, *current), reading);
    if (!opened.empty()) {
        std::lock_guard lock(state.connections_mutex);
        for (auto& connection : opened) state.connections.push_back(std::move(connection));
    }
    if (any_closed || !opened.empty()) state.sources_changed.send(std::monostate{});

    store_surface_devices(state, surface_devices(state, current));
}

void watch_midi_ports(std::shared_ptr<MidiInputState> state, gui::Receiver<MidiPortWatcher::Signal> signals,
                      PortNames known, std::chrono::milliseconds period) {
    set_current_thread_name("velmora-midi-source-watch");
    for (;;) {
        // The deadline is set anew on each turn, so a requested pass also puts off the next
        // periodic one by a full period. A timeout is an error that is not a disconnect, and falls
        // through to the pass.
        auto signal = signals.recv_until(std::chrono::steady_clock::now() + period);
        if (!signal && signal.error().is_disconnected()) return;
        if (signal && !*signal) return;
        watch_pass(*state, known);
        // Answered after the pass, so `pass_now` returns only once its effects are in place.
        if (signal) (void)(*signal)->send(std::monostate{});
    }
}

}  // namespace

std::expected<std::unique_ptr<MidiPortWatcher>, std::string> MidiPortWatcher::start(
    std::shared_ptr<MidiInputState> state, std::optional<PortNames> known, std::chrono::milliseconds period) {
    auto [tx, rx] = gui::channel<Signal>();
    std::unique_ptr<MidiPortWatcher> watcher(new MidiPortWatcher(std::move(tx)));
    try {
        // `std::thread` throws when the system cannot start a thread. `thread_` is then not
        // joinable, and the destructor of `watcher` skips the join.
        watcher->thread_ = std::thread(watch_midi_ports, std::move(state), std::move(rx),
                                       std::move(known).value_or(PortNames{}), period);
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return watcher;
}

MidiPortWatcher::~MidiPortWatcher() {
    (void)signals_.send(Signal{});
    // Destroying a joinable `std::thread` ends the program, so the join must come before the
    // members go.
    if (thread_.joinable()) thread_.join();
}

// Waits only if the request was sent. Calling it on the watcher thread would block for good, as
// that thread would wait for its own reply.
void MidiPortWatcher::pass_now() {
    auto [done, finished] = gui::oneshot<std::monostate>();
    if (signals_.send(Signal{std::move(done)})) (void)finished.recv();
}

}  // namespace velmora::engine
