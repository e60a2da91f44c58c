#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {

void register_mixer_declarations() {
    kestrel::testing::register_engine_once();
    // An indexed "param" beside the plug-in host's own controls, for writes the tests can number.
    register_control_id(kVst3Root, kVst3Param, "param", IdKind::Indexed);
    register_control_structure(kVst3Root, kVst3Root, {{false, kVst3Param, true}});
}

}  // namespace kestrel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrel::test::register_mixer_declarations();
    kestrel::test::register_fake_nodes();
    return RUN_ALL_TESTS();
}
