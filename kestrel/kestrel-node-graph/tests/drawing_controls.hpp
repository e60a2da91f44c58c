// Control declarations for the drawing tests: an audio mixer's tree (inputs with lanes of
// coefficients, an output) and a flat root with one control of each value kind.
#pragma once

#include <string_view>

#include "kestrel/kestrel-core/control_nest.hpp"

namespace kestrel::drawing_test {

void register_drawing_controls();

// The set at a text address, created when absent (the registry checks the address only).
ControlSet& set_at(ControlNest& nest, std::string_view address);

// A mixer nest as a mixer seeds it for one stereo input: input[0] with master 1, mute and solo
// false and two lanes of two coefficients, and the output's master and mute.
ControlNest seeded_mixer_nest();

}  // namespace kestrel::drawing_test
