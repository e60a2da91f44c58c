// Our own minimal VST3 plug-ins for the bridge, scan and scan-program tests, written against the
// SDK's Component, EditController, Parameter and Bus helpers, with a factory and entry points of
// our own. Every bundle's library is built from these files and one file that lists its classes
// (`bundle_classes`) and says what its ModuleEntry does (`bundle_entry`).
//
// The processors:
//   Gain        stereo in and out (mono when asked), output = input × 2 × parameter 0; separate
//               controller with a continuous gain (0), a stepped mode (1, four names), a bypass
//               (2) and a read-only meter (3); state: the gain as a 64-bit float and the mode.
//   MonoGain    mono only (refuses other arrangements), output = input × 2 × its one parameter;
//               its own controller.
//   Instrument  no audio input, stereo output, one event input: each note-on adds its velocity
//               on channel 0 and pitch / 128 on channel 1 at its offset.
//   Failing     like Gain, but every process call returns kResultFalse.
// Every processor refuses a setup above 384 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace kestrel::vst3::test_bundle {

enum class ClassKind : std::uint8_t { Gain, GainController, MonoGain, Instrument, Failing };

struct ClassEntry {
    Steinberg::TUID cid{};
    ClassKind kind = ClassKind::Gain;
    std::u16string name;
    std::string category;  // "Audio Module Class" or "Component Controller Class"
    std::string subcategories;
};

// Gain's controller class id, named by every Gain and Failing processor.
void gain_controller_cid(Steinberg::TUID out);
// 16 bytes from four 32-bit words, most significant byte first.
void make_cid(Steinberg::TUID out, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

// Provided by each bundle's own file.
std::vector<ClassEntry> bundle_classes();
bool bundle_entry();

Steinberg::FUnknown* create_object(ClassKind kind);

}  // namespace kestrel::vst3::test_bundle
