// The nodes test main: the registries are complete before any test runs, as in every executable.

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

int main(int argc, char** argv) {
    kestrel::register_object_system();
    kestrel::register_support();
    kestrel::register_support_audio();
    kestrel::register_domains();
    kestrel::register_images();
    kestrel::register_mocks();
    kestrel::register_source_nodes();
    kestrel::register_implementation_audiomixer();
    kestrel::register_implementation_audiochannelsplitter();
    kestrel::register_routing_nodes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
