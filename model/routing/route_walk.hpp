// Walks of the routing graph: a track's output chain, the feed order of tracks and of connections, and the loops that stop them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/ids.hpp"
#include "model/routing/routing_graph.hpp"
#include "model/routing/track_routing.hpp"

// Cycle-safe walks over the session's routing. Nothing that builds or loads
// routing refuses loops (a loaded document may hold one), so every walk over
// track outputs, sends or the multichannel graph goes through these and meets
// a loop as a refusal instead of running forever.
namespace velmora::routing {

// A loop met while walking the routing.
struct RouteLoop {
    enum Kind : std::uint8_t { Track, Bus, ProjectOutput };
    Kind kind = Track;
    std::uint64_t id = 0;  // where the loop was found

    // "the routing loops back through track 4", "... through bus 2".
    std::string display() const;
    friend bool operator==(const RouteLoop&, const RouteLoop&) = default;
};

// What the walks read of the session's tracks; implemented by the session.
class TrackRoutingView {
public:
    virtual ~TrackRoutingView() = default;
    // Every track, in track order.
    virtual std::vector<TrackId> track_order() const = 0;
    // The track's output; none when no such track exists.
    virtual std::optional<TrackOutput> output(TrackId track) const = 0;
    // The track's sends in list order; empty for an unknown track.
    virtual std::vector<TrackSend> sends(TrackId track) const = 0;
};

// The tracks a track's output passes through on its way to the master, in
// order, not counting the start. Stops at the master or at a track that does
// not exist (which is not listed); a track met twice is a loop.
std::expected<std::vector<TrackId>, RouteLoop> output_chain(const TrackRoutingView& view, TrackId start);

// Every track ordered so that each comes before every track it feeds through
// its output or a send (enabled or not: a send may be switched on while
// playing); ties keep track order. A loop is refused.
std::expected<std::vector<TrackId>, RouteLoop> feed_order(const TrackRoutingView& view);

// The graph's endpoints (those connections name, plus every bus) ordered so that
// each connection's source comes before its destination; ties keep first
// appearance. A loop, an endpoint connected to itself included, is refused.
std::expected<std::vector<Endpoint>, RouteLoop> connection_order(const RoutingGraph& graph);

}  // namespace velmora::routing
