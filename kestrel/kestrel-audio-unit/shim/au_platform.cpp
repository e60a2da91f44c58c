/*
 * Keeps the process-wide component list and supplies the plain behaviour behind formats,
 * one-packet MIDI lists, parameter lookup and the default unit's buses. Registry access goes
 * through one mutex-guarded object and lookups hand out copies, so a caller can run a component's
 * instantiation with no registry lock held. A MIDI list is started with event_list_init, whose
 * returned pointer is the only one event_list_add accepts.
 */
#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace kestrel::audio_unit::platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Component> components;
};

// The registry is allocated on first use and not destroyed, so code that runs during static
// destruction can still reach it.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

std::size_t side(Direction direction) { return direction == Direction::Input ? 0 : 1; }

}  // namespace

std::optional<Format> standard_format(double sample_rate, std::uint32_t channels) {
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0 || channels < 1 || channels > kMaxBuffers)
        return std::nullopt;
    return Format{sample_rate, channels};
}

MidiEventPacket* event_list_init(MidiEventList& list, std::uint32_t protocol) {
    list.protocol = protocol;
    list.packet_count = 0;
    list.packet = MidiEventPacket{};
    return &list.packet;
}

// Takes only the packet of a list that is still empty, so a second add returns null, as does a
// span of no words or of more than 64.
MidiEventPacket* event_list_add(MidiEventList& list, std::size_t list_bytes, MidiEventPacket* current,
                                std::uint64_t time, std::span<const std::uint32_t> words) {
    if (current != &list.packet || list.packet_count != 0 || list_bytes < sizeof(MidiEventList) ||
        words.empty() || words.size() > std::size(list.packet.words))
        return nullptr;
    list.packet.time = time;
    list.packet.word_count = static_cast<std::uint32_t>(words.size());
    std::copy(words.begin(), words.end(), list.packet.words);
    list.packet_count = 1;
    return &list.packet;
}

Parameter* ParameterTree::parameter_with_address(std::uint64_t address) {
    auto found = std::find_if(all_parameters.begin(), all_parameters.end(),
                              [&](const Parameter& p) { return p.address == address; });
    return found == all_parameters.end() ? nullptr : &*found;
}

std::uint32_t Unit::bus_count(Direction) const { return 1; }

// A bus in range but other than 0 is accepted without its format being kept, which matters to
// units that override bus_count: bus_channels speaks for bus 0 alone.
std::expected<void, std::string> Unit::set_bus_format(Direction direction, std::uint32_t bus,
                                                      const Format& format) {
    if (bus >= bus_count(direction)) return std::unexpected(std::string("no such bus"));
    if (bus == 0) formats_[side(direction)] = format;
    return {};
}

std::uint32_t Unit::bus_channels(Direction direction) const {
    return bus_count(direction) > 0 ? formats_[side(direction)].channels : 0;
}

void register_component(Component component) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = std::find_if(r.components.begin(), r.components.end(),
                              [&](const Component& c) { return c.description == component.description; });
    if (found != r.components.end()) {
        *found = std::move(component);
    } else {
        r.components.push_back(std::move(component));
    }
}

std::vector<Component> components() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.components;
}

std::optional<Component> find_component(const ComponentDescription& description) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Component& c : r.components)
        if (c.description == description) return c;
    return std::nullopt;
}

void clear_components() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.components.clear();
}

// The completion has already run when the returned function comes back, so a caller must not hold
// a lock that its completion takes.
Instantiate immediately(UnitFactory factory) {
    return [factory = std::move(factory)](std::uint32_t options, const Completion& done) {
        auto made = factory(options);
        if (made) {
            done(std::move(*made), std::nullopt);
        } else {
            done(nullptr, std::move(made.error()));
        }
    };
}

}  // namespace kestrel::audio_unit::platform
