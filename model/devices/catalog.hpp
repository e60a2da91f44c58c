// The built-in device catalogue: the seven built-in devices, their ports, parameters and categories.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "model/devices/device.hpp"

namespace velmora::devices {

struct PortSpec {
    std::string_view name;
    Domain domain;
};

enum class DeviceCategory : std::uint8_t {
    EventProcessor = 0,
    Instrument = 1,
    AudioEffect = 2,
    Modulator = 3,
    Container = 4,
    Unknown = 5,
};

// One entry of the built-in device catalogue.
struct DeviceSpec {
    std::string_view name;  // also the key that chooses the built-in kind
    std::span<const PortSpec> inputs;
    std::span<const PortSpec> outputs;
    std::span<const std::string_view> params;
    bool container = false;

    Device build(DeviceId id) const;
    // The category of the device that build() makes.
    DeviceCategory category() const;
};

// "event processor", "instrument", "audio effect", "modulator", "container", "unknown".
std::string_view label(DeviceCategory category);

// A container is a container; any other device is judged by the domains of its first output
// and its first input (none without inputs): events from events process events, audio from
// events is an instrument, audio from audio an effect, control out a modulator; the rest,
// and a device without outputs, are unknown.
DeviceCategory category(const Device& device);

// The seven built-in devices, addressed by position 0 to 6.
extern const std::array<DeviceSpec, 7> CATALOG;
// The entry at a catalogue position, or nothing for 7 and above.
const DeviceSpec* catalog_entry(std::size_t position);
// The entry whose name is exactly `name` (case matters), or nothing.
const DeviceSpec* spec_named(std::string_view name);

}  // namespace velmora::devices
