// The well-behaved test bundle: every processor kind, Gain's controller and a class with a long
// name (the mono instrument last, after it).
#include <string>
#include <vector>

#include "kestrel/kestrel-vst3/shim/test_bundles/test_bundle.hpp"

namespace kestrel::vst3::test_bundle {

std::vector<ClassEntry> bundle_classes() {
    constexpr const char* kEffect = "Audio Module Class";
    std::vector<ClassEntry> classes(7);
    classes[0] = {{}, ClassKind::Gain, u"Velmora Gain", kEffect, "Fx"};
    make_cid(classes[0].cid, 0x56454C4D, 0x4741494E, 0x45464645, 0x00000001);
    classes[1] = {
        {}, ClassKind::GainController, u"Velmora Gain Controller", "Component Controller Class", ""};
    gain_controller_cid(classes[1].cid);
    classes[2] = {{}, ClassKind::MonoGain, u"Velmora Mono Gain", kEffect, "Fx|Dynamics"};
    make_cid(classes[2].cid, 0x56454C4D, 0x4D4F4E4F, 0x45464645, 0x00000002);
    classes[3] = {{}, ClassKind::Instrument, u"Velmora Impulses", kEffect, "Instrument|Synth"};
    make_cid(classes[3].cid, 0x56454C4D, 0x494E5354, 0x52554D45, 0x00000003);
    classes[4] = {{}, ClassKind::Failing, u"Velmora Failing", kEffect, "Fx"};
    make_cid(classes[4].cid, 0x56454C4D, 0x4641494C, 0x494E4721, 0x00000004);
    // 63 euro signs: the longest name a class description holds, 189 bytes in UTF-8.
    classes[5] = {{}, ClassKind::Gain, std::u16string(63, u'\u20AC'), kEffect, "Fx"};
    make_cid(classes[5].cid, 0x56454C4D, 0x4C4F4E47, 0x4E414D45, 0x00000005);
    classes[6] = {{}, ClassKind::MonoInstrument, u"Velmora Mono Impulses", kEffect, "Instrument|Synth"};
    make_cid(classes[6].cid, 0x56454C4D, 0x4D4F4E4F, 0x494E5354, 0x00000006);
    return classes;
}

bool bundle_entry() { return true; }

}  // namespace kestrel::vst3::test_bundle
