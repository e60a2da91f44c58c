// The two orders resolved events are kept in, as functions: every sort of notes
// by start or of controls by time goes through them, so the sort is compiled once.
#pragma once

#include <vector>

#include "model/events/resolved.hpp"

namespace velmora {

// Notes in order of start, then instance.
void sort_by_start(std::vector<ResolvedNote>& notes);
// Controls in time order, those at the same time keeping their order.
void sort_by_time(std::vector<ResolvedControl>& controls);

}  // namespace velmora
