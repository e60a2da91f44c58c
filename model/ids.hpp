// Identifiers of the session's entities. Every one is taken from the session's
// single id counter, so they are plain unsigned 64-bit values.
#pragma once

#include <cstdint>

namespace velmora {

using TrackId = std::uint64_t;
using ClipId = std::uint64_t;
using AssetId = std::uint64_t;
using DeviceId = std::uint64_t;
using ArtifactId = std::uint64_t;

}  // namespace velmora
