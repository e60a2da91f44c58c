// What the session knows about one media asset, kept per AssetId and copied into
// every playback snapshot.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Whether an asset's media can be reached.
enum class AssetState : std::uint8_t { Online = 0, Offline = 1, NeedsRelink = 2 };

struct AssetRecord {
    std::string locator;
    AssetState state = AssetState::Online;

    friend bool operator==(const AssetRecord&, const AssetRecord&) = default;
};

}  // namespace velmora
