// The low-latency audio settings the workstation presets in its own
// environment at start-up, before any engine object reads them. A variable
// already present, even empty, is left as it is.
#pragma once

#include <span>
#include <string_view>

namespace velmora::engine {

struct AudioDefault {
    std::string_view name;
    std::string_view value;
};

// The presets, in the order they are applied.
std::span<const AudioDefault> audio_defaults();

// Sets every preset that is absent from the process environment. Call once
// from main, before any thread starts.
void apply_audio_defaults();

}  // namespace velmora::engine
