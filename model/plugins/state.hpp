// A plug-in's saved state, per format: bytes this system keeps but never reads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmora::plugins {

using Bytes = std::vector<std::uint8_t>;

// A plug-in's own saved state: opaque bytes to this system.
struct Vst3State {
    Bytes component;
    Bytes controller;  // may be empty
    friend bool operator==(const Vst3State&, const Vst3State&) = default;
};

struct AudioUnitState {
    Bytes full_state;
    friend bool operator==(const AudioUnitState&, const AudioUnitState&) = default;
};

struct UnknownState {
    std::string scheme;
    Bytes blob;
    friend bool operator==(const UnknownState&, const UnknownState&) = default;
};

// Variants in the order Vst3 ("vst3"), AudioUnit ("au"), Unknown ("unknown").
struct PluginState {
    std::variant<Vst3State, AudioUnitState, UnknownState> value;
    friend bool operator==(const PluginState&, const PluginState&) = default;
};

}  // namespace velmora::plugins
