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
//               × 2 × its one parameter (Level, default 0.5) on channel 0 and pitch / 128 on
//               channel 1 at its offset; its own controller; state as Gain's (Level, a mode).
//   MonoInstrument  the instrument with one output channel (refuses other arrangements), no
//               controller and no parameters: its impulses are its velocities.
//   Failing     like Gain, but every process call returns kResultFalse.
// Every processor refuses a setup above 384 kHz.
//
// When VELMORA_TEST_BUNDLE_LOG names a file, the calls a host makes are appended to it, a line
// each, so tests see exactly what reached the plug-in:
//   "instantiate {class name}", "activate {max block} {sample rate}", "deactivate",
//   "process {frames} at {project time in samples}", "points {id}={value}" (each point passed
//   with a block), "note-on {pitch} ch{channel} v{velocity} @{offset}",
//   "note-off {pitch} ch{channel} @{offset}" (in the block's event order),
//   "state {bytes} bytes" (the processor's state), "param {id} {value}" (the controller's
//   parameter set by the host). Numbers are written in their shortest exact form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace kestrel::vst3::test_bundle {

enum class ClassKind : std::uint8_t { Gain, GainController, MonoGain, Instrument, MonoInstrument, Failing };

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

// One line of the call log, written when it goes out of scope; nothing without the log.
// Allocates nothing. (Integers are written by hand: the standard library's inline integer
// conversion carries a table that would keep the bundle from ever being unloaded.)
class CallLine {
public:
    CallLine& text(std::string_view part);
    CallLine& integer(std::int64_t value);
    // The shortest text that reads back as the same value.
    CallLine& real(double value);
    CallLine& real(float value);
    ~CallLine();

    // Whether the environment names a log.
    static bool logging();

private:
    static constexpr std::size_t kCapacity = 255;
    char buffer_[kCapacity + 1]{};
    std::size_t size_ = 0;
};

}  // namespace kestrel::vst3::test_bundle
