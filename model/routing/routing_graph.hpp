// The routing graph: buses, endpoints, connections with their channel matrices, and the project output.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_error.hpp"

namespace velmora::routing {

using BusId = std::uint64_t;
using AudioTrackId = std::uint64_t;

struct BusFormat {
    enum Mode : std::uint8_t { Fixed, Flexible };

    Mode mode = Fixed;
    ChannelLayout layout;                           // Fixed only
    std::optional<std::uint16_t> maximum_channels;  // Flexible only; none: no bound

    static BusFormat fixed(ChannelLayout layout) { return {Fixed, std::move(layout), std::nullopt}; }
    static BusFormat flexible(std::optional<std::uint16_t> maximum) { return {Flexible, {}, maximum}; }

    friend bool operator==(const BusFormat& a, const BusFormat& b) {
        if (a.mode != b.mode) return false;
        return a.mode == Fixed ? a.layout == b.layout : a.maximum_channels == b.maximum_channels;
    }
};

struct Bus {
    BusId id = 0;  // the bus's own id; endpoints find a bus by its map key
    BusFormat format;
    friend bool operator==(const Bus&, const Bus&) = default;
};

// One end of a connection: a multichannel track, a bus or the project output.
struct Endpoint {
    enum Kind : std::uint8_t { Track, Bus, ProjectOutput };

    Kind kind = ProjectOutput;
    std::uint64_t id = 0;  // Track and Bus only

    static Endpoint track(AudioTrackId id) { return {Track, id}; }
    static Endpoint bus(BusId id) { return {Bus, id}; }
    static Endpoint project_output() { return {}; }

    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.kind == b.kind && (a.kind == ProjectOutput || a.id == b.id);
    }
    friend std::strong_ordering operator<=>(const Endpoint& a, const Endpoint& b) {
        if (auto c = static_cast<int>(a.kind) <=> static_cast<int>(b.kind); c != 0) return c;
        if (a.kind == ProjectOutput) return std::strong_ordering::equal;
        return a.id <=> b.id;
    }
};

struct MatrixCell {
    std::uint16_t source_channel = 0;
    std::uint16_t destination_channel = 0;
    float gain_db = 0.0f;
    friend bool operator==(const MatrixCell&, const MatrixCell&) = default;
};

// Gains from a source's channels to a destination's; lists only routed pairs.
struct ChannelMatrix {
    std::uint16_t source_channels = 0;
    std::uint16_t destination_channels = 0;
    std::vector<MatrixCell> cells;

    // Non-zero counts, then each cell in order: in bounds, finite gain, pair not repeated.
    std::expected<void, RoutingError> validate() const;

    friend bool operator==(const ChannelMatrix&, const ChannelMatrix&) = default;
};

struct DownmixCoefficients {
    ChannelLayout source_layout;
    ChannelLayout destination_layout;
    ChannelMatrix matrix;

    // The matrix check, then each side count against its layout's channel count.
    std::expected<void, RoutingError> validate() const;

    friend bool operator==(const DownmixCoefficients&, const DownmixCoefficients&) = default;
};

struct ChannelAdaptation {
    enum Kind : std::uint8_t { Identity, Downmix, Manual, ManualNoAutomaticUpmix };

    Kind kind = Identity;
    DownmixCoefficients coefficients;  // Downmix only

    static ChannelAdaptation identity() { return {}; }
    static ChannelAdaptation downmix(DownmixCoefficients c) { return {Downmix, std::move(c)}; }
    static ChannelAdaptation manual() { return {Manual, {}}; }
    static ChannelAdaptation manual_no_automatic_upmix() { return {ManualNoAutomaticUpmix, {}}; }

    friend bool operator==(const ChannelAdaptation& a, const ChannelAdaptation& b) {
        return a.kind == b.kind && (a.kind != Downmix || a.coefficients == b.coefficients);
    }
};

struct Connection {
    Endpoint source;
    Endpoint destination;
    ChannelMatrix matrix;
    ChannelAdaptation adaptation;

    // The matrix check, then the adaptation's own rule; no endpoint lookups.
    std::expected<void, RoutingError> validate() const;

    friend bool operator==(const Connection&, const Connection&) = default;
};

struct RoutingGraph {
    std::map<BusId, Bus> buses;           // ascending by id
    std::vector<Connection> connections;  // stored order is validation and write order
    friend bool operator==(const RoutingGraph&, const RoutingGraph&) = default;
};

// The project's one main output.
struct ProjectOutput {
    std::string name = "Main Output";
    ChannelLayout layout;  // Stereo
    friend bool operator==(const ProjectOutput&, const ProjectOutput&) = default;
};

}  // namespace velmora::routing
