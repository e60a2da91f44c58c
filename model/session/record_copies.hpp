// Copies of the large records that operations carry (a track, a track's channel
// format, the channel routing), made in session_op_copies.cpp beside the copies of
// the operations themselves. Made in place, each is kilobytes of code again in
// every file that copies one; a file that copies through these compiles a call.
#pragma once

#include "model/routing/routing_graph.hpp"
#include "model/routing/session_audio.hpp"
#include "model/tracks/track.hpp"

namespace velmora {

Track copy_of(const Track& track);
routing::AudioTrack copy_of(const routing::AudioTrack& audio);
routing::RoutingGraph copy_of(const routing::RoutingGraph& routing);

}  // namespace velmora
