/*
 * Gives each asset state its enumerator name as text, with Online for a value outside the
 * enumerators.
 */
#include "model/playback/asset_record.hpp"

namespace velmora {

std::string_view debug(AssetState state) {
    switch (state) {
        case AssetState::Online: return "Online";
        case AssetState::Offline: return "Offline";
        case AssetState::NeedsRelink: return "NeedsRelink";
    }
    return "Online";
}

}  // namespace velmora
