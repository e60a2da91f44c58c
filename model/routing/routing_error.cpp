/*
 * Turns a RoutingError into its debug text through a table of names, and streams that same text.
 */
#include "model/routing/routing_error.hpp"

#include <array>
#include <ostream>
#include <string_view>

namespace velmora::routing {

namespace {
// Indexed by RoutingError::Kind, so entries must keep the enum's order; with one entry too few
// this still compiles and the last kind gets an empty name.
constexpr std::array<std::string_view, RoutingError::kind_count> names{
    "ZeroChannelCapacity",
    "ZeroChannelMatrix",
    "MatrixCellOutOfBounds",
    "DuplicateMatrixCell",
    "InvalidGain",
    "InvalidVolume",
    "InvalidSpatialPosition",
    "PannerDoesNotMatchLayout",
    "TrackLayoutNotAllowed",
    "ChannelGroupDoesNotMatchLayout",
    "CannotPatchInterleavedSource",
    "UnknownChannelRole",
    "PluginHasNoSupportedLayouts",
    "UnsupportedPluginLayout",
    "IdentityRequiresEqualChannelCounts",
    "DownmixMatrixDoesNotMatchLayout",
    "DownmixLayoutsDoNotMatchEndpoints",
    "DuplicateBus",
    "UnknownTrack",
    "UnknownBus",
    "EndpointFormatMismatch",
};
}  // namespace

std::string RoutingError::debug() const {
    std::string text(names[kind]);
    // For other kinds the role has no meaning and stays out of the text.
    if (kind == UnknownChannelRole) {
        text += '(';
        text += role.debug();
        text += ')';
    }
    return text;
}

std::ostream& operator<<(std::ostream& os, const RoutingError& e) { return os << e.debug(); }

}  // namespace velmora::routing
