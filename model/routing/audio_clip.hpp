// Audio clips and the mono files their channels come from.
#pragma once

#include <cstdint>
#include <expected>

#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_error.hpp"

namespace velmora::routing {

// One channel kept as a mono file.
struct MonoFileReference {
    AssetId asset = 0;
    friend bool operator==(const MonoFileReference&, const MonoFileReference&) = default;
};

// Where a multichannel clip's audio comes from.
struct AudioSourceRef {
    enum Kind : std::uint8_t { Interleaved, ChannelGroup };

    Kind kind = Interleaved;
    AssetId asset = 0;                    // Interleaved only
    ChannelLayout layout;                 // both kinds
    RoleMap<MonoFileReference> channels;  // ChannelGroup only

    static AudioSourceRef interleaved(AssetId asset, ChannelLayout layout);
    static AudioSourceRef channel_group(ChannelLayout layout, RoleMap<MonoFileReference> channels);

    // An interleaved source always passes; a channel group passes when its map
    // holds exactly the roles of its layout.
    std::expected<void, RoutingError> validate() const;

    friend bool operator==(const AudioSourceRef& a, const AudioSourceRef& b);
};

using AudioClipId = std::uint64_t;

struct AudioClip {
    AudioClipId id = 0;
    AudioSourceRef source;
    friend bool operator==(const AudioClip&, const AudioClip&) = default;
};

}  // namespace velmora::routing
