#include "kestrel/kestrel-timeline/authored_controls.hpp"

#include <fmt/format.h>

namespace kestrel {

std::string MixerControl::debug() const {
    switch (kind) {
        case Kind::AudioGain: return "AudioGain";
        case Kind::AudioMute: return "AudioMute";
        case Kind::AudioSolo: return "AudioSolo";
        case Kind::AudioRoutingCell: break;
    }
    return fmt::format("AudioRoutingCell {{ source_lane: {}, destination_position: {} }}", source_lane,
                       destination_position);
}

}  // namespace kestrel
