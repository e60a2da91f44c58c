#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {

void register_mixer_declarations() {
    register_control_root(kMixerRoot, "audio_mixer");
    register_control_id(kMixerRoot, kInput, "input", IdKind::Indexed);
    register_control_id(kMixerRoot, kLane, "lane", IdKind::Indexed);
    register_control_id(kMixerRoot, kMute, "mute", IdKind::Single);
    register_control_id(kMixerRoot, kSolo, "solo", IdKind::Single);
    register_control_id(kMixerRoot, kMaster, "master", IdKind::Single);
    register_control_id(kMixerRoot, kCoefficient, "coefficient", IdKind::Indexed);
    register_control_structure(kMixerRoot, kMixerRoot, {{true, kInput, true}});
    register_control_structure(
        kMixerRoot, kInput,
        {{true, kLane, true}, {false, kMute, false}, {false, kSolo, false}, {false, kMaster, false}});
    register_control_structure(kMixerRoot, kLane, {{false, kCoefficient, true}});
    register_control_default(kMute, ControlValue::of_bool(false));
    register_control_default(kSolo, ControlValue::of_bool(false));
    register_control_default(kMaster, ControlValue::of_float(1.0f));
    register_control_default(kCoefficient, ControlValue::of_float(0.0f));
    register_control_keyframeable(kMute, false);
    register_control_keyframeable(kSolo, false);
    register_control_keyframeable(kMaster, true);
    register_control_keyframeable(kCoefficient, true);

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
