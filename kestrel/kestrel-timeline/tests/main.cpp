#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {

void register_mixer_declarations() {
    audio_mixer_controls::register_audio_mixer_controls();

    register_control_root(kVst3Root, "vst3");
    register_control_id(kVst3Root, kVst3Param, "param", IdKind::Indexed);
}

}  // namespace kestrel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrel::test::register_mixer_declarations();
    kestrel::test::register_fake_nodes();
    return RUN_ALL_TESTS();
}
