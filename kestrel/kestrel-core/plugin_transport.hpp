// The transport a hosted plug-in receives with every render block, shared by the plug-in format
// bridges and the nodes that host plug-ins.
#pragma once

#include <cstdint>

namespace kestrel {

struct PluginTransport {
    double sample_rate = 0.0;
    std::int64_t position = 0;  // the block's first sample
    double tempo = 120.0;       // beats per minute
    std::uint32_t time_signature_numerator = 4;
    std::uint32_t time_signature_denominator = 4;
    bool playing = true;

    friend bool operator==(const PluginTransport&, const PluginTransport&) = default;
};

}  // namespace kestrel
