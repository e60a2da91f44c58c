// Whether an arriving file waits for the user to say how its channels arrive.
#pragma once

#include "model/import/arrival.hpp"

namespace velmora::import {

// Probed media whose first audio stream names no channel order (a discrete or custom
// layout): the drop asks whether it arrives split to mono tracks or kept as one track.
bool waits_for_channel_decision(const Arrival& arrival);

}  // namespace velmora::import
