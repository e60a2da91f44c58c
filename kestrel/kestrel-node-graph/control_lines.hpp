// The control lines of a node's box in the graph drawing: one line per control (or per array of
// constant indexed controls), constants written plainly, time-varying sets as keyframe lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/control_nest.hpp"

namespace kestrel {

// Float with two decimals, Integer and Enumerable in decimal, Rational "n/d", Bool "true"/"false",
// Text as it is.
std::string render_control_value(const ControlValue& value);

// Appends the nest's lines in key order; nested nests add their name and a dot to the prefix.
void append_control_lines(const ControlNest& nest, std::string_view prefix, std::vector<std::string>& lines);

// A tick count of `timebase` in milliseconds, two decimals.
std::string format_ticks_ms(std::int64_t ticks, const Timebase& timebase);

}  // namespace kestrel
