// The per-node traces of a run's first request list: each node's request state changes, named as
// the graph names the node and timed from the list's start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-playback/player.hpp"

namespace kestrel::playback {

// One trace per node in the order recorded; none without a recorded list. A node the names lack is
// traced as "Unknown(<id>)".
std::vector<NodeTrace> build_node_traces(const std::optional<FirstRequestNodeUpdates>& updates,
                                         const std::map<Uuid, std::string>& names);

}  // namespace kestrel::playback
