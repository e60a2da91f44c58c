// Document forms of chains, devices and their settings.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/devices/device.hpp"

namespace velmora::json {

#define VELMORA_DEVICES_CODEC(T)                             \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

// "Events", "Audio", "Control", "Picture" (also {"Audio": null} on read).
VELMORA_DEVICES_CODEC(velmora::devices::Domain)
VELMORA_DEVICES_CODEC(velmora::devices::Port)
VELMORA_DEVICES_CODEC(velmora::devices::Edge)
VELMORA_DEVICES_CODEC(velmora::devices::Param)
VELMORA_DEVICES_CODEC(velmora::devices::ParamValue)
VELMORA_DEVICES_CODEC(velmora::devices::Range)
VELMORA_DEVICES_CODEC(velmora::devices::ZoneFade)
VELMORA_DEVICES_CODEC(velmora::devices::ChainSlot)
VELMORA_DEVICES_CODEC(velmora::devices::Chain)
VELMORA_DEVICES_CODEC(velmora::devices::NativeSynth)
VELMORA_DEVICES_CODEC(velmora::devices::NativeSampler)
VELMORA_DEVICES_CODEC(velmora::devices::HostedPlugin)
VELMORA_DEVICES_CODEC(velmora::devices::DeviceKind)
// Read as the document form (all seven keys required), then Device::from.
VELMORA_DEVICES_CODEC(velmora::devices::Device)

#undef VELMORA_DEVICES_CODEC

}  // namespace velmora::json
