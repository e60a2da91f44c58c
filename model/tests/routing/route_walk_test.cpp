/*
 * Checks the walks that follow audio from one routing endpoint to the next and refuse loops. Two
 * of them work on tracks through a small in-memory view: output_chain follows a single track's
 * outputs, and feed_order sorts the tracks so that each one comes after those feeding it. The
 * third, connection_order, does the same for the endpoints of a routing graph. The last tests load
 * a looped document to show that reading and validating it succeed and that the walk is where it
 * is refused.
 */
#include "model/routing/route_walk.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "model/routing/routing_json.hpp"
#include "model/routing/session_audio.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::routing {
namespace {

// A track view held in memory. The order list gives the sequence in which tracks were added and
// the map holds their routing; add fills both, and a test may edit an entry afterwards.
class Tracks final : public TrackRoutingView {
public:
    struct Entry {
        TrackOutput output;
        std::vector<TrackSend> sends;
    };
    std::vector<TrackId> order;
    std::map<TrackId, Entry> entries;

    // Each id should be added once: a second call would replace the map entry but list the id
    // twice in the order.
    void add(TrackId id, TrackOutput out, std::vector<TrackSend> sends = {}) {
        order.push_back(id);
        entries[id] = {out, std::move(sends)};
    }
    std::vector<TrackId> track_order() const override { return order; }
    std::optional<TrackOutput> output(TrackId t) const override {
        auto it = entries.find(t);
        // A missing track is reported as no output at all, which is different from an output to
        // the master. The walk uses this to end a chain that points at a deleted track.
        if (it == entries.end()) return std::nullopt;
        return it->second.output;
    }
    std::vector<TrackSend> sends(TrackId t) const override {
        auto it = entries.find(t);
        return it == entries.end() ? std::vector<TrackSend>{} : it->second.sends;
    }
};

// The send is disabled on purpose, so the tests below show that a switched-off send still counts
// for ordering and for loops.
TrackSend send_to(TrackId to) { return {to, -6.0f, SendTap::Post, false}; }

TEST(RouteWalk, OutputChain) {
    Tracks t;
    t.add(1, TrackOutput::track(2));
    t.add(2, TrackOutput::track(3));
    t.add(3, TrackOutput::master());
    t.add(4, TrackOutput::track(99));  // a missing track ends the chain
    // The chain leaves out both the starting track and the master. An unknown target such as 99 is
    // left out too, and an unknown start gives an empty chain and not an error.
    EXPECT_EQ(output_chain(t, 1), (std::vector<TrackId>{2, 3}));
    EXPECT_EQ(output_chain(t, 3), std::vector<TrackId>{});
    EXPECT_EQ(output_chain(t, 4), std::vector<TrackId>{});
    EXPECT_EQ(output_chain(t, 42), std::vector<TrackId>{});
}

TEST(RouteWalk, OutputLoopsAreRefused) {
    Tracks t;
    t.add(1, TrackOutput::track(2));
    t.add(2, TrackOutput::track(3));
    t.add(3, TrackOutput::track(2));
    t.add(5, TrackOutput::track(5));
    const auto chain = output_chain(t, 1);
    ASSERT_FALSE(chain.has_value());
    // From track 1 the walk visits 2 and 3 and then meets 2 again. The error names the track met
    // twice, not the one the walk began at.
    EXPECT_EQ(chain.error(), (RouteLoop{RouteLoop::Track, 2}));
    EXPECT_EQ(chain.error().display(), "the routing loops back through track 2");
    EXPECT_EQ(output_chain(t, 5).error(), (RouteLoop{RouteLoop::Track, 5}));
    // The full ordering is refused when a loop exists anywhere among the tracks.
    EXPECT_FALSE(feed_order(t).has_value());
}

TEST(RouteWalk, FeedOrder) {
    Tracks t;
    t.add(1, TrackOutput::track(3), {send_to(2)});
    t.add(2, TrackOutput::track(3));
    t.add(3, TrackOutput::master());
    t.add(4, TrackOutput::master(), {send_to(1), send_to(77)});
    // Track 4 feeds 1 by a send, 1 feeds 2 by a send and 3 by its output, and 2 feeds 3, which
    // leaves this as the one valid order. The send to 77 has no track behind it and is ignored.
    EXPECT_EQ(feed_order(t), (std::vector<TrackId>{4, 1, 2, 3}));

    // A send back from the bus closes a loop, even a disabled one.
    t.entries[3].sends.push_back(send_to(1));
    const auto order = feed_order(t);
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(order.error().kind, RouteLoop::Track);
    // The new send makes 1 and 3 feed each other. The test leaves open which end of it is named,
    // so the walk may start from either.
    EXPECT_TRUE(order.error().id == 1 || order.error().id == 3);
}

TEST(RouteWalk, ConnectionOrder) {
    RoutingGraph g;
    g.buses.emplace(7, Bus{7, BusFormat::flexible(std::nullopt)});
    g.buses.emplace(8, Bus{8, BusFormat::flexible(std::nullopt)});
    // The matrix has no cells because these checks depend on the endpoints and not on the gains.
    auto link = [](Endpoint a, Endpoint b) {
        return Connection{a, b, {2, 2, {}}, ChannelAdaptation::manual()};
    };
    // The connections are listed against the flow of audio, so a walk that merely kept the list
    // order would fail the check below.
    g.connections.push_back(link(Endpoint::bus(7), Endpoint::project_output()));
    g.connections.push_back(link(Endpoint::track(1), Endpoint::bus(7)));
    const auto order = connection_order(g);
    ASSERT_TRUE(order.has_value());
    // Ties go to the endpoint that appeared first: bus 7, the output, then the
    // unconnected bus 8.
    EXPECT_EQ(*order, (std::vector<Endpoint>{Endpoint::track(1), Endpoint::bus(7), Endpoint::project_output(),
                                             Endpoint::bus(8)}));

    // Each loop is added to a copy, so the two refusals are tested separately. This one closes a
    // ring from track 1 through bus 7 and the project output back to track 1.
    auto looped = g;
    looped.connections.push_back(link(Endpoint::project_output(), Endpoint::track(1)));
    EXPECT_FALSE(connection_order(looped).has_value());

    // A bus connected to itself is the shortest loop, and since it is the only one here the
    // message must name bus 8.
    auto self = g;
    self.connections.push_back(link(Endpoint::bus(8), Endpoint::bus(8)));
    const auto refused = connection_order(self);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "the routing loops back through bus 8");
}

// Validation does not look at the graph's shape, so a stored loop loads; the
// walk meets it as a refusal.
TEST(RouteWalk, LoopInLoadedDocument) {
    // Two buses feed each other. The project output is left out of the text and takes its default
    // on reading.
    const auto audio = json::from_str<SessionAudio>(R"({"tracks": {}, "clips": {}, "routing": {
    "buses": {"1": {"id": 1, "format": {"mode": "flexible"}}, "2": {"id": 2, "format": {"mode": "flexible"}}},
    "connections": [
      {"source": {"kind": "bus", "id": 1}, "destination": {"kind": "bus", "id": 2},
       "matrix": {"source_channels": 2, "destination_channels": 2, "cells": []}, "adaptation": {"kind": "identity"}},
      {"source": {"kind": "bus", "id": 2}, "destination": {"kind": "bus", "id": 1},
       "matrix": {"source_channels": 2, "destination_channels": 2, "cells": []}, "adaptation": {"kind": "identity"}}
    ]}})");
    ASSERT_TRUE(audio.has_value()) << audio.error().display();
    EXPECT_TRUE(audio->validate().has_value());
    const auto order = connection_order(audio->routing);
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(order.error().kind, RouteLoop::Bus);

    // Track outputs and sends read from stored track records.
    Tracks t;
    // The results are dereferenced unchecked, so these texts must stay readable.
    t.add(1, *json::from_str<TrackOutput>(R"({"to": "track", "id": 2})"));
    t.add(2, *json::from_str<TrackOutput>(R"({"to": "master"})"),
          *json::from_str<std::vector<TrackSend>>(
              R"([{"to": 1, "level_db": -6, "tap": "pre", "enabled": true}])"));
    // The chain follows outputs alone, 1 to 2 and then the master, so it succeeds. Track 2's send
    // back to 1 closes a loop that feed_order sees.
    EXPECT_EQ(output_chain(t, 1), (std::vector<TrackId>{2}));
    EXPECT_FALSE(feed_order(t).has_value());
}

TEST(RouteWalk, StorableLevels) {
    // This is not a plain finite check: minus infinity passes, while plus infinity and NaN are
    // refused.
    EXPECT_TRUE(level_db_is_storable(0.0f));
    EXPECT_TRUE(level_db_is_storable(-std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(level_db_is_storable(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(level_db_is_storable(std::nanf("")));
}

}  // namespace
}  // namespace velmora::routing
