/*
 * Checks matrices, downmix coefficients and connections, and returns the first broken rule as an
 * error. The checks nest: a connection validates its own matrix first, and a downmix then
 * validates the second matrix held in its coefficients.
 */
#include "model/routing/routing_graph.hpp"

#include <cmath>
#include <set>
#include <utility>

namespace velmora::routing {

std::expected<void, RoutingError> ChannelMatrix::validate() const {
    if (source_channels == 0 || destination_channels == 0) {
        return std::unexpected(RoutingError::ZeroChannelMatrix);
    }
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (const auto& cell : cells) {
        // Channels count from 0, so with 2 source channels 0 and 1 pass and 2 is refused.
        if (cell.source_channel >= source_channels || cell.destination_channel >= destination_channels) {
            return std::unexpected(RoutingError::MatrixCellOutOfBounds);
        }
        if (!std::isfinite(cell.gain_db)) return std::unexpected(RoutingError::InvalidGain);
        // Only the pair is compared, so a repeated pair is refused even with a different gain.
        if (!seen.emplace(cell.source_channel, cell.destination_channel).second) {
            return std::unexpected(RoutingError::DuplicateMatrixCell);
        }
    }
    // A matrix without cells is valid as long as both counts are non-zero.
    return {};
}

std::expected<void, RoutingError> DownmixCoefficients::validate() const {
    if (auto r = matrix.validate(); !r) return r;
    if (source_layout.channel_count() != matrix.source_channels ||
        destination_layout.channel_count() != matrix.destination_channels) {
        return std::unexpected(RoutingError::DownmixMatrixDoesNotMatchLayout);
    }
    return {};
}

std::expected<void, RoutingError> Connection::validate() const {
    if (auto r = matrix.validate(); !r) return r;
    switch (adaptation.kind) {
        case ChannelAdaptation::Identity:
            if (matrix.source_channels != matrix.destination_channels) {
                return std::unexpected(RoutingError::IdentityRequiresEqualChannelCounts);
            }
            return {};
        case ChannelAdaptation::Downmix: return adaptation.coefficients.validate();
        // Manual kinds accept differing channel counts, such as 2 to 6.
        case ChannelAdaptation::Manual:
        case ChannelAdaptation::ManualNoAutomaticUpmix: return {};
    }
    return {};
}

}  // namespace velmora::routing
