// The state a MIDI input shares with its port callbacks and its port watcher,
// and the operations both use: opening one source, listing the open ones, and
// the control-surface device list.
//
// Each value has its own lock and no code path holds two of them. The port
// callbacks see only `PortShared`, never the connection list that owns them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/midi/midi_platform.hpp"
#include "engine/midi/monitor_command.hpp"
#include "gui/core/channel.hpp"
#include "model/control/surface.hpp"
#include "model/routing/event_queue.hpp"

namespace velmora::engine {

inline constexpr std::string_view kMidiLog = "velmora_engine::midi_input";

// Port names counted as the platform lists them (two sources may share a name).
using PortNames = std::map<std::string, std::size_t>;

struct SurfaceClaims {
    mutable std::mutex mutex;
    // source id -> element -> how its values are read
    std::map<control::SurfaceId, std::map<std::string, control::encoding::Encoding>> by_source;
};

// What every port callback reads and sends to.
struct PortShared {
    gui::Sender<MonitorCommand> commands;
    routing::SubscriberQueue<live::LiveEvent> events;
    routing::SubscriberQueue<control::SurfaceInput> surface_inputs;
    mutable std::mutex generic_mutex;
    std::set<std::string> generic;  // guarded by generic_mutex; exact names
    SurfaceClaims claims;
    std::atomic<bool> learn{false};

    explicit PortShared(gui::Sender<MonitorCommand> sender) : commands(std::move(sender)) {}

    // Whether the name is in the generic port set now.
    bool generic_profile_matches(std::string_view name) const;
};

// One open source. Destroying it closes the port, then its client.
struct ActiveMidiConnection {
    std::unique_ptr<MidiClient> client;
    std::unique_ptr<MidiInputPort> port;
    MidiAddress address;
    std::string name;
    std::uint32_t source_id = 0;
};

struct MidiInputState {
    std::shared_ptr<MidiPlatform> platform;
    std::shared_ptr<PortShared> ports;
    std::atomic<std::uint32_t> next_source_id{0};

    mutable std::mutex connections_mutex;
    std::vector<ActiveMidiConnection> connections;  // guarded by connections_mutex; in opening order

    mutable std::mutex devices_mutex;
    std::vector<control::SurfaceDevice> devices;  // guarded by devices_mutex

    routing::SubscriberQueue<std::monostate> sources_changed;
    routing::SubscriberQueue<std::monostate> devices_changed;
};

// Opens one source on a client of its own; logs and gives nothing on failure.
std::optional<ActiveMidiConnection> connect_port(const MidiInputState& state, MidiAddress address,
                                                 const std::string& name, std::uint32_t source_id);

// The open sources, in connection order (empty while the list is unavailable).
std::vector<live::InputSource> connected_sources(const MidiInputState& state);

// The connected sources that are enabled surfaces and listed now, in
// connection order; with no listing, the connected names stand in.
std::vector<control::SurfaceDevice> surface_devices(const MidiInputState& state,
                                                    const std::optional<PortNames>& current);

// Stores the list when it differs from the stored one and then signals once.
void store_surface_devices(MidiInputState& state, std::vector<control::SurfaceDevice> devices);

}  // namespace velmora::engine
