// The port watcher of a MIDI input: the thread "velmora-midi-source-watch",
// which every period compares the platform's sources with the open connections,
// closes those whose name is no longer listed, opens what is missing with new
// source ids, and signals when the source list or the control-surface device
// list changed.
//
// A name is missing when the platform lists more sources of it than open
// connections carry; the pass then opens the sources of that name that no
// connection reads. Unplugging and replugging a source between two passes
// changes nothing.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/midi/midi_input_state.hpp"
#include "gui/core/channel.hpp"

namespace velmora::engine {

// The names the platform lists now, on a client "velmora-device-watch" of its
// own; nothing when that client cannot be opened. Unreadable names are left out.
std::optional<PortNames> current_port_names(MidiPlatform& platform);

// The current names listed more often than connections carry them.
std::set<std::string> missing_port_names(const std::vector<std::string>& connected, const PortNames& current);

// Opens, on a client "velmora-reconnect", every listed source with a missing
// name that none of `reading` reads; the new connections in the platform's order.
std::vector<ActiveMidiConnection> reconnect_missing_ports(MidiInputState& state,
                                                          const std::set<std::string>& missing,
                                                          const std::set<MidiAddress>& reading);

// Owns the watcher thread; destroying it stops the thread after at most the pass
// in progress.
class MidiPortWatcher {
public:
    // Starts the thread; fails with the system's text.
    static std::expected<std::unique_ptr<MidiPortWatcher>, std::string> start(
        std::shared_ptr<MidiInputState> state, std::optional<PortNames> known,
        std::chrono::milliseconds period);
    ~MidiPortWatcher();
    MidiPortWatcher(const MidiPortWatcher&) = delete;
    MidiPortWatcher& operator=(const MidiPortWatcher&) = delete;

    // Runs one pass now on the watcher thread and returns when it is done.
    void pass_now();

    // A stop request, or (with a reply end) a request for one pass.
    using Signal = std::optional<gui::OneshotSender<std::monostate>>;

private:
    explicit MidiPortWatcher(gui::Sender<Signal> signals) : signals_(std::move(signals)) {}

    gui::Sender<Signal> signals_;
    std::thread thread_;
};

}  // namespace velmora::engine
