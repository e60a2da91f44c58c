/*
 * Checks that a session's tracks, clips, buses and connections are consistent, stopping at the
 * first failure and returning it as a RoutingError. A track is checked on its own: format against
 * layout, then panner against layout. A connection is checked against the session, by looking up
 * both its endpoints and comparing their channels with its matrix. A flexible bus has no layout of
 * its own, so the channel count of the connection's matrix stands in for one. The checks read the
 * session without changing it.
 */
#include "model/routing/session_audio.hpp"

#include <cmath>
#include <utility>

#include "model/routing/track_routing.hpp"

namespace velmora::routing {

SessionAudio::SessionAudio() = default;
SessionAudio::SessionAudio(const SessionAudio&) = default;
SessionAudio::SessionAudio(SessionAudio&&) noexcept = default;
SessionAudio& SessionAudio::operator=(const SessionAudio&) = default;
SessionAudio& SessionAudio::operator=(SessionAudio&&) noexcept = default;
SessionAudio::~SessionAudio() = default;

namespace {

// A layout's channel count as the matrices count channels. Every layout has at
// most 65535 roles, so the narrowing is exact.
std::uint16_t count16(const ChannelLayout& layout) {
    return static_cast<std::uint16_t>(layout.channel_count());
}

// What an endpoint names: the layout of a track, of a bus (with the bus's format,
// whose layout counts only when fixed) or of the project output.
struct FoundEndpoint {
    // Points into the session that was searched, so it must not outlive that session or the map
    // entry it came from.
    const ChannelLayout* layout = nullptr;
    const BusFormat* bus = nullptr;  // set for a bus
};

// The one lookup behind the endpoint checks: UnknownTrack or UnknownBus when the
// id names nothing.
std::expected<FoundEndpoint, RoutingError> find_endpoint(const SessionAudio& audio,
                                                         const Endpoint& endpoint) {
    switch (endpoint.kind) {
        case Endpoint::Track: {
            auto it = audio.tracks.find(endpoint.id);
            if (it == audio.tracks.end()) return std::unexpected(RoutingError::UnknownTrack);
            return FoundEndpoint{&it->second.layout, nullptr};
        }
        case Endpoint::Bus: {
            auto it = audio.routing.buses.find(endpoint.id);
            if (it == audio.routing.buses.end()) return std::unexpected(RoutingError::UnknownBus);
            return FoundEndpoint{&it->second.format.layout, &it->second.format};
        }
        case Endpoint::ProjectOutput: break;
    }
    // The project output is a single object, so the endpoint's id is not looked at and the lookup
    // cannot fail.
    return FoundEndpoint{&audio.project_output.layout, nullptr};
}

// Angles only have to be finite; no range is applied, so an azimuth of 720 passes. Divergence runs
// from 0 to 1 with both ends allowed, and needs its own finite test because NaN would slip through
// both comparisons.
bool position_is_valid(const SpatialPosition& p) {
    if (!std::isfinite(p.azimuth_degrees) || !std::isfinite(p.elevation_degrees)) return false;
    if (!std::isfinite(p.divergence) || p.divergence < 0.0f || p.divergence > 1.0f) return false;
    // Negative infinity means "no send"; NaN and positive infinity are refused.
    return level_db_is_storable(p.lfe_send_db);
}

}  // namespace

// A fixed format compares whole layouts, so an equal channel count with different roles is
// refused. An adaptive one looks at the count alone: with a maximum of 6, any layout of 6 channels
// passes and one of 7 does not.
bool TrackFormat::accepts(const ChannelLayout& candidate) const {
    if (mode == Fixed) return layout == candidate;
    return candidate.channel_count() <= maximum_channels;
}

Panner Panner::centred(const ChannelLayout& layout) {
    Panner panner;
    for (const auto& role : layout.roles()) panner.positions.emplace(role, SpatialPosition::centre());
    return panner;
}

std::expected<void, RoutingError> Panner::validate_for(const AudioTrack& track) const {
    const auto roles = track.layout.roles();
    // Equal sizes plus every role present means the keys are exactly the layout's roles. For left
    // and right against positions for left and centre, the sizes agree at 2 but right is missing,
    // so the panner is refused.
    bool same = roles.size() == positions.size();
    for (const auto& role : roles) {
        if (!same) break;
        same = positions.contains(role);
    }
    if (!same) return std::unexpected(RoutingError::PannerDoesNotMatchLayout);
    for (const auto& [role, position] : positions) {
        if (!position_is_valid(position)) return std::unexpected(RoutingError::InvalidSpatialPosition);
    }
    return {};
}

// Builds the track first and validates it whole, so a track obtained here has passed the same
// checks as validate. The layout and panner are moved in, so a caller that passed them with
// std::move does not get them back on failure.
std::expected<AudioTrack, RoutingError> AudioTrack::create(AudioTrackId id, TrackFormat format,
                                                           ChannelLayout layout, MixStrip strip,
                                                           Panner panner) {
    AudioTrack track{id, std::move(format), std::move(layout), strip, std::move(panner)};
    if (auto r = track.validate(); !r) return std::unexpected(r.error());
    return track;
}

std::expected<void, RoutingError> AudioTrack::validate() const {
    // Tested before accepts, which would otherwise report a zero maximum as TrackLayoutNotAllowed
    // for a layout with channels. The maximum is ignored for a fixed format.
    if (format.mode == TrackFormat::Adaptive && format.maximum_channels == 0) {
        return std::unexpected(RoutingError::ZeroChannelCapacity);
    }
    // Negative infinity is refused here, unlike in a position's LFE send.
    if (!std::isfinite(strip.volume_db)) return std::unexpected(RoutingError::InvalidVolume);
    if (!format.accepts(layout)) return std::unexpected(RoutingError::TrackLayoutNotAllowed);
    return panner.validate_for(*this);
}

std::expected<void, RoutingError> SessionAudio::validate_endpoint_count(const Endpoint& endpoint,
                                                                        std::uint16_t count) const {
    auto found = find_endpoint(*this, endpoint);
    if (!found) return std::unexpected(found.error());
    if (found->bus) {
        if (count == 0) return std::unexpected(RoutingError::EndpointFormatMismatch);
        // A flexible bus takes any non-zero count up to its maximum, if it has one: with 8, a
        // count of 8 passes and 9 fails. A fixed bus falls through to the exact comparison used
        // for tracks and the project output.
        if (found->bus->mode == BusFormat::Flexible) {
            if (found->bus->maximum_channels && count > *found->bus->maximum_channels) {
                return std::unexpected(RoutingError::EndpointFormatMismatch);
            }
            return {};
        }
    }
    if (count16(*found->layout) != count) return std::unexpected(RoutingError::EndpointFormatMismatch);
    return {};
}

// Returns a copy of the layout to compare downmix coefficients with. It does not apply a flexible
// bus's maximum or a fixed bus's channel count, so validate_endpoint_count has to run first, as it
// does in validate_connection.
std::expected<ChannelLayout, RoutingError> SessionAudio::endpoint_layout(const Endpoint& endpoint,
                                                                         std::uint16_t count) const {
    auto found = find_endpoint(*this, endpoint);
    if (!found) return std::unexpected(found.error());
    if (found->bus && found->bus->mode == BusFormat::Flexible) {
        auto layout = ChannelLayout::discrete(count);
        if (!layout) return std::unexpected(RoutingError::ZeroChannelMatrix);
        return *layout;
    }
    // A track's layout must also have the matrix's channel count; a fixed bus and the
    // project output give theirs as they are.
    if (endpoint.kind == Endpoint::Track && count16(*found->layout) != count) {
        return std::unexpected(RoutingError::EndpointFormatMismatch);
    }
    return *found->layout;
}

std::expected<void, RoutingError> SessionAudio::validate_connection(const Connection& c) const {
    if (auto r = c.validate(); !r) return r;
    if (auto r = validate_endpoint_count(c.source, c.matrix.source_channels); !r) return r;
    if (auto r = validate_endpoint_count(c.destination, c.matrix.destination_channels); !r) return r;
    // Matching counts are not enough for a downmix, since its coefficients are tied to particular
    // roles. Both layouts must equal those the coefficients name; for a flexible bus given 2
    // channels, that means the layout ChannelLayout::discrete(2) returns.
    if (c.adaptation.kind == ChannelAdaptation::Downmix) {
        auto source = endpoint_layout(c.source, c.matrix.source_channels);
        if (!source) return std::unexpected(source.error());
        auto destination = endpoint_layout(c.destination, c.matrix.destination_channels);
        if (!destination) return std::unexpected(destination.error());
        const auto& coefficients = c.adaptation.coefficients;
        if (*source != coefficients.source_layout || *destination != coefficients.destination_layout) {
            return std::unexpected(RoutingError::DownmixLayoutsDoNotMatchEndpoints);
        }
    }
    return {};
}

std::expected<void, RoutingError> SessionAudio::validate() const {
    for (const auto& [id, track] : tracks) {
        if (auto r = track.validate(); !r) return r;
    }
    for (const auto& [id, clip] : clips) {
        if (auto r = clip.source.validate(); !r) return r;
    }
    // Buses come before connections so that a zero maximum is reported as ZeroChannelCapacity, not
    // as a mismatch on some connection using the bus. A flexible bus with no maximum set passes.
    for (const auto& [id, bus] : routing.buses) {
        if (bus.format.mode == BusFormat::Flexible && bus.format.maximum_channels == 0) {
            return std::unexpected(RoutingError::ZeroChannelCapacity);
        }
    }
    for (const auto& connection : routing.connections) {
        if (auto r = validate_connection(connection); !r) return r;
    }
    return {};
}

bool operator==(const AudioTrack&, const AudioTrack&) = default;

}  // namespace velmora::routing
