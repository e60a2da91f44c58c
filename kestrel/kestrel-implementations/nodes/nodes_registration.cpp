/*
 * Calls the registration function of each node or node family in turn, which makes this the one
 * list to extend when a node is added. The calls return nothing, so no result is checked between
 * them.
 */
#include "kestrel/kestrel-implementations/nodes/nodes_registration.hpp"

#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_unit_host/audio_unit_host.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/format_converters_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_nodes_registration.hpp"

namespace kestrel {

void register_nodes() {
    register_source_nodes();
    register_implementation_audiomixer();
    register_implementation_audiochannelsplitter();
    // Guarded by its own once flag, so running register_nodes again does not repeat this node's
    // registration.
    register_implementation_vst3host();
    register_implementation_audiounithost();
    desktop_player::register_implementation_desktopplayer();
    register_format_converters();
    register_routing_nodes();
}

}  // namespace kestrel
