// How the stems of a delivery cover the session's lane tracks.
#pragma once

#include <utility>
#include <vector>

#include "model/ids.hpp"

namespace velmora::delivery {

// Three lists, each in the session's track order.
struct Coverage {
    std::vector<TrackId> uncovered;  // lane tracks no stem covers
    // Lane tracks more than one stem covers, with those stems in delivery order.
    std::vector<std::pair<TrackId, std::vector<ArtifactId>>> overlaps;
    std::vector<TrackId> silent;  // covered lane tracks that would not be heard

    friend bool operator==(const Coverage&, const Coverage&) = default;
};

}  // namespace velmora::delivery
