// Controller messages of enabled ports as control-surface inputs.
//
// A port's controller profile names its known controls. A port whose name, with
// ASCII letters lower-cased, contains "op-1" has four relative dials
// (controllers 1 to 4: "dial.blue", "dial.green", "dial.white", "dial.orange",
// two's complement); every other port a fader (7, "fader.1") and a knob (10,
// "vpot.1"), both absolute. Any other controller is "cc.{number}", whatever its
// channel.
//
// `offer_to_surface` takes a controller message (0xBn, at least three bytes) of a
// port whose name is in the generic port set when learn capture is on (raw
// absolute level), when a claim covers its element (the claim's coding), or when
// the profile names it (the profile's coding); anything else is left to the live
// path. Every input is sent without touch.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "engine/midi/midi_input_state.hpp"

namespace velmora::engine {

struct ProfileElement {
    std::string element;
    control::encoding::Encoding encoding = control::encoding::Encoding::Absolute;
};

// controller number -> element
using ControllerProfile = std::map<std::uint8_t, ProfileElement>;

ControllerProfile controller_profile(std::string_view port_name);

// True when the message became a control-surface input (sent or dropped).
bool offer_to_surface(PortShared& shared, std::string_view port_name, control::SurfaceId source_id,
                      const ControllerProfile& profile, std::span<const std::uint8_t> message);

}  // namespace velmora::engine
