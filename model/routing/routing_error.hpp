// The routing subsystem's one error type, with its display text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "model/routing/channel_layout.hpp"

namespace velmora::routing {

// Why a multichannel configuration is invalid. It has no user-facing text:
// refusals built from it never show the variant. Its debug form is the
// variant's name ("EndpointFormatMismatch", "UnknownChannelRole(Left)").
struct RoutingError {
    enum Kind : std::uint8_t {
        ZeroChannelCapacity,
        ZeroChannelMatrix,
        MatrixCellOutOfBounds,
        DuplicateMatrixCell,
        InvalidGain,
        InvalidVolume,
        InvalidSpatialPosition,
        PannerDoesNotMatchLayout,
        TrackLayoutNotAllowed,
        ChannelGroupDoesNotMatchLayout,
        CannotPatchInterleavedSource,
        UnknownChannelRole,  // carries a role
        PluginHasNoSupportedLayouts,
        UnsupportedPluginLayout,
        IdentityRequiresEqualChannelCounts,
        DownmixMatrixDoesNotMatchLayout,
        DownmixLayoutsDoNotMatchEndpoints,
        DuplicateBus,
        UnknownTrack,
        UnknownBus,
        EndpointFormatMismatch,
    };
    static constexpr std::size_t kind_count = 21;

    Kind kind = ZeroChannelCapacity;
    ChannelRole role{};  // meaningful only for UnknownChannelRole

    constexpr RoutingError() = default;
    constexpr RoutingError(Kind k) : kind(k) {}  // NOLINT(google-explicit-constructor)
    static constexpr RoutingError unknown_channel_role(ChannelRole r) {
        RoutingError e(UnknownChannelRole);
        e.role = r;
        return e;
    }

    std::string debug() const;
    // The project-wide error convention; the same text as the debug form.
    std::string display() const { return debug(); }

    friend constexpr bool operator==(const RoutingError& a, const RoutingError& b) {
        return a.kind == b.kind && (a.kind != UnknownChannelRole || a.role == b.role);
    }
};

std::ostream& operator<<(std::ostream& os, const RoutingError& e);

}  // namespace velmora::routing
