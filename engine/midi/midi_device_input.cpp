/*
 * Turns the raw bytes of each open MIDI source into live events, and derives which open sources
 * count as control surfaces. A callback offers a message to the control-surface side first; what
 * that declines is parsed and goes to both the event subscribers and the processor's command
 * channel. Starting creates that channel and the shared state, opens the listed sources, then
 * starts the watcher; teardown stops the watcher before closing the sources. The device list
 * follows from the open connections and the enabled port names.
 */
#include "engine/midi/midi_device_input.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "engine/midi/alsa_midi_platform.hpp"
#include "engine/midi/control_surface_input.hpp"
#include "engine/midi/live_event_processor.hpp"
#include "engine/midi/midi_input_state.hpp"
#include "engine/midi/port_watch.hpp"
#include "model/scores/midi_file.hpp"

namespace velmora::engine {
namespace {

// The live event a message of a source makes; false when it makes none.
bool live_event_of(std::span<const std::uint8_t> m, std::uint32_t source, live::LiveEvent& out) {
    if (m.empty()) return false;
    const std::uint8_t status = m[0];
    const std::uint8_t channel = status & 0x0F;
    const bool note_off = (status & 0xF0) == 0x80;
    const bool note_on = (status & 0xF0) == 0x90;
    if ((note_off || note_on) && m.size() >= 2) {
        // The channel goes above the note byte, so the same note on two channels gives two keys:
        // status 0x93 with note 60 makes 60 | 3 << 8 = 828. The note-off computes the same word,
        // which is what pairs it with its note-on.
        const std::uint32_t key = static_cast<std::uint32_t>(m[1]) | static_cast<std::uint32_t>(channel) << 8;
        // A note-on with velocity 0, or with its velocity byte absent, falls through to the
        // note-off below.
        if (note_on && m.size() >= 3 && m[2] > 0) {
            if (m[1] > 127) return false;
            out.kind =
                live::LiveNoteOn{VoiceId(channel), Level::from_midi(m[2]), key, Pitch{m[1], 0}, source};
            return true;
        }
        // Only a true note-off carries a release velocity; a note-on taken as a note-off releases
        // at level 0.
        const Level release = note_off && m.size() >= 3 ? Level::from_midi(m[2]) : Level(0);
        out.kind = live::LiveNoteOff{release, key, source};
        return true;
    }
    if (!control_from_status(status, m.subspan(1))) return false;
    live::LiveOther other;
    // Bytes beyond the fixed array are cut off, so the copy below never runs past it.
    other.size = static_cast<std::uint8_t>(std::min<std::size_t>(m.size(), other.bytes.size()));
    std::copy_n(m.begin(), other.size, other.bytes.begin());
    other.source = source;
    out.kind = other;
    return true;
}

// The names joined by ", ", or "none".
std::string joined_names(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) out += ", " + names[i];
    return out;
}

// The state of one port callback.
struct PortCallback {
    std::string name;
    std::uint32_t source_id = 0;
    ControllerProfile profile;
    std::shared_ptr<PortShared> shared;

    void operator()(std::span<const std::uint8_t> message) const {
        // A message the surface side takes stops here: it reaches neither the subscribers nor the
        // processor.
        if (offer_to_surface(*shared, name, source_id, profile, message)) return;
        live::LiveEvent event;
        if (!live_event_of(message, source_id, event)) return;
        // Subscribers get the event before it is moved into the command; the other order would
        // hand them a moved-from value.
        shared->events.send(event);
        (void)shared->commands.send(MonitorCommand{MonitorCommand::Event{std::move(event)}});
    }
};

}  // namespace

bool PortShared::generic_profile_matches(std::string_view name) const {
    std::lock_guard lock(generic_mutex);
    return generic.contains(std::string(name));
}

std::optional<ActiveMidiConnection> connect_port(const MidiInputState& state, MidiAddress address,
                                                 const std::string& name, std::uint32_t source_id) {
    // Read for the log line only; the port is opened the same way whether or not its name is
    // enabled.
    const bool generic = state.ports->generic_profile_matches(name);
    auto client = state.platform->open_client("velmora");
    if (!client) {
        VELMORA_WARN(kMidiLog, "MIDI port {}: {}", name, client.error());
        return std::nullopt;
    }
    auto port = (*client)->connect(address, "velmora-live-input",
                                   PortCallback{name, source_id, controller_profile(name), state.ports});
    if (!port) {
        VELMORA_WARN(kMidiLog, "MIDI input could not connect to \"{}\": {}", name, port.error());
        return std::nullopt;
    }
    VELMORA_INFO(kMidiLog, "MIDI input connected: \"{}\" as source {}{}", name, source_id,
                 generic ? " and generic control surface" : "");
    return ActiveMidiConnection{std::move(*client), std::move(*port), address, name, source_id};
}

// Takes connections_mutex itself, so a caller must not already hold it.
std::vector<live::InputSource> connected_sources(const MidiInputState& state) {
    std::lock_guard lock(state.connections_mutex);
    std::vector<live::InputSource> out;
    out.reserve(state.connections.size());
    for (const auto& c : state.connections) out.push_back({c.name, c.source_id, false});
    return out;
}

std::vector<control::SurfaceDevice> surface_devices(const MidiInputState& state,
                                                    const std::optional<PortNames>& current) {
    // A copy, so connections_mutex is free again before the name checks below take generic_mutex.
    const auto connected = connected_sources(state);
    PortNames stand_in;
    // No listing differs from an empty one: without a listing every connected name counts as
    // listed, while an empty map leaves no devices.
    if (!current) {
        for (const auto& source : connected) ++stand_in[source.name];
    }
    const PortNames& listed = current ? *current : stand_in;
    std::vector<control::SurfaceDevice> devices;
    for (const auto& source : connected) {
        // Only the name's presence matters, not its count, so two open sources sharing an enabled
        // name both become devices.
        if (listed.contains(source.name) && state.ports->generic_profile_matches(source.name)) {
            devices.push_back({source.name, source.id});
        }
    }
    return devices;
}

void store_surface_devices(MidiInputState& state, std::vector<control::SurfaceDevice> devices) {
    {
        std::lock_guard lock(state.devices_mutex);
        if (state.devices == devices) return;
        state.devices = std::move(devices);
    }
    // Sent after the lock is released, so a receiver that reacts by reading the list does not wait
    // on this thread.
    state.devices_changed.send(std::monostate{});
}

std::shared_ptr<MidiDeviceInput> MidiDeviceInput::spawn(std::vector<std::string> generic_ports,
                                                        std::shared_ptr<playback::PlaybackBackend> backend,
                                                        MidiInputSetup setup) {
    if (log::enabled(kMidiLog, log::Level::Info)) {
        VELMORA_INFO(kMidiLog, "MIDI input starting; generic control-surface profiles configured for: {}",
                     joined_names(generic_ports));
    }
    auto [commands, command_receiver] = gui::channel<MonitorCommand>();
    // A failed start is not fatal: subscribers still get events, but nothing plays them.
    if (auto started = spawn_live_events(std::move(command_receiver), std::move(backend)); !started) {
        VELMORA_WARN(kMidiLog, "live event processor thread failed to spawn: {}", started.error());
    }

    auto state = std::make_shared<MidiInputState>();
    state->platform = setup.platform ? std::move(setup.platform) : alsa_midi_platform();
    state->ports = std::make_shared<PortShared>(std::move(commands));
    // Needs no lock, because no port is open yet and no other thread holds this state.
    state->ports->generic.insert(generic_ports.begin(), generic_ports.end());

    if (auto client = state->platform->open_client("velmora"); !client) {
        VELMORA_WARN(kMidiLog, "MIDI input unavailable: {}", client.error());
    } else {
        const auto listed = (*client)->sources();
        if (listed.empty()) {
            VELMORA_WARN(
                kMidiLog,
                "MIDI input found no ports at startup; connect the keyboard before launching, then restart");
        } else {
            VELMORA_INFO(kMidiLog, "MIDI input discovered {} port(s) at startup", listed.size());
        }
        PortNames connected_names;
        for (std::size_t number = 0; number < listed.size(); ++number) {
            auto read = (*client)->source_name(listed[number]);
            std::string name;
            if (read) {
                name = std::move(*read);
            } else {
                VELMORA_WARN(kMidiLog, "MIDI input port #{} has no readable name: {}", number, read.error());
                name = fmt::format("unnamed port #{}", number);
            }
            VELMORA_INFO(kMidiLog, "MIDI input port #{} discovered: \"{}\" ({})", number, name,
                         state->ports->generic_profile_matches(name) ? "generic control-surface profile"
                                                                     : "performance input only");
            // The id is used up even when the connection fails: if the second of three sources
            // fails, the open ones have ids 0 and 2.
            const std::uint32_t id = state->next_source_id.fetch_add(1);
            if (auto connection = connect_port(*state, listed[number], name, id)) {
                ++connected_names[name];
                // Locked only after the port is open, so its callback may already run before the
                // connection is in the list.
                std::lock_guard lock(state->connections_mutex);
                state->connections.push_back(std::move(*connection));
            }
        }
        auto devices = surface_devices(*state, connected_names);
        VELMORA_INFO(kMidiLog, "MIDI input ready: {} live source(s), {} control-surface device(s)",
                     connected_sources(*state).size(), devices.size());
        // Stored without a devices_changed signal, as nobody can have subscribed before the input
        // is returned.
        std::lock_guard lock(state->devices_mutex);
        state->devices = std::move(devices);
    }

    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<MidiDeviceInput> input(new MidiDeviceInput());
    input->state_ = state;
    auto watcher = MidiPortWatcher::start(state, current_port_names(*state->platform), setup.watch_period);
    if (watcher) {
        input->watcher_ = std::move(*watcher);
    } else {
        VELMORA_WARN(kMidiLog, "MIDI source watcher failed to start: {}", watcher.error());
    }
    return input;
}

MidiDeviceInput::~MidiDeviceInput() {
    (void)state_->ports->commands.send(MonitorCommand{MonitorCommand::Shutdown{}});
    // The watcher must be gone before the list is emptied, or a pass in progress could add a
    // source after the swap.
    watcher_.reset();
    std::vector<ActiveMidiConnection> closing;
    {
        std::lock_guard lock(state_->connections_mutex);
        // The connections move to a local that outlives the lock, so closing a port, which waits
        // for its running callback, happens with the mutex free.
        closing.swap(state_->connections);
    }
}

std::vector<live::InputSource> MidiDeviceInput::sources() const { return connected_sources(*state_); }

gui::Receiver<live::LiveEvent> MidiDeviceInput::subscribe_events() {
    return state_->ports->events.subscribe();
}

gui::Receiver<std::monostate> MidiDeviceInput::subscribe_sources() {
    return state_->sources_changed.subscribe();
}

// Goes to the processor alone; event subscribers do not see an event passed in here.
void MidiDeviceInput::monitor(const live::LiveEvent& event) {
    (void)state_->ports->commands.send(MonitorCommand{MonitorCommand::Event{event}});
}

std::vector<control::SurfaceDevice> MidiDeviceInput::devices() const {
    std::lock_guard lock(state_->devices_mutex);
    return state_->devices;
}

void MidiDeviceInput::set_enabled_devices(std::vector<std::string> port_names) {
    std::set<std::string> names(std::make_move_iterator(port_names.begin()),
                                std::make_move_iterator(port_names.end()));
    {
        auto& ports = *state_->ports;
        std::lock_guard lock(ports.generic_mutex);
        // Sets compare without order or duplicates, so "B", "A", "A" equals a stored "A", "B" and
        // skips the new port listing. The lock must end with this block, since surface_devices
        // takes the same mutex for each name.
        if (ports.generic == names) return;
        ports.generic = std::move(names);
    }
    store_surface_devices(*state_, surface_devices(*state_, current_port_names(*state_->platform)));
}

void MidiDeviceInput::set_claims(control::SurfaceId surface, std::vector<control::ElementClaim> claims) {
    std::map<std::string, control::encoding::Encoding> by_element;
    // When an element is claimed twice, the last claim wins.
    for (auto& claim : claims) by_element[std::move(claim.element)] = claim.encoding;
    auto& stored = state_->ports->claims;
    std::lock_guard lock(stored.mutex);
    // Replaces all earlier claims of this surface; an empty list leaves it with none. Other
    // surfaces keep theirs.
    stored.by_source[surface] = std::move(by_element);
}

void MidiDeviceInput::set_learn_capture(bool on) {
    // Relaxed order is enough because the flag publishes no other data; a callback running at the
    // same moment may still see the old value.
    state_->ports->learn.store(on, std::memory_order_relaxed);
}

gui::Receiver<std::monostate> MidiDeviceInput::subscribe_devices() {
    return state_->devices_changed.subscribe();
}

gui::Receiver<control::SurfaceInput> MidiDeviceInput::subscribe_surface_inputs() {
    return state_->ports->surface_inputs.subscribe();
}

// Accepts the rows and drops them; nothing is sent to the device.
void MidiDeviceInput::display(control::SurfaceId, control::SurfaceDisplay) {}

void MidiDeviceInput::watch_pass_now() {
    if (watcher_) watcher_->pass_now();
}

}  // namespace velmora::engine
