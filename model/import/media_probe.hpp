// The media probe: what a media file holds, told without decoding it.
#pragma once

#include <expected>
#include <string_view>

#include "model/import/media_profile.hpp"

namespace velmora::import {

// Probes one file by its full path, blocking until the answer is known. Implementations keep
// no state between calls, so one probe may serve several threads at once.
class MediaProbe {
public:
    virtual ~MediaProbe() = default;
    virtual std::expected<MediaProfile, MediaError> probe(std::string_view path) const = 0;
};

}  // namespace velmora::import
