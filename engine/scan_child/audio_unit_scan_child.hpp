// The body of the Audio Unit scan program: instantiates the unit named by three four-character
// codes and prints what the workstation needs to know of it as one line of compact JSON.
//
//   scan_child_main(argc, argv)   0 after the report; 2 with the usage text unless exactly three
//                                 arguments follow the program name, or with the triple parser's
//                                 error; 1 with the instance's error (on Linux: "{triple}: Audio
//                                 Units are not available on Linux"). Errors go to standard error
//                                 with a line feed. The instance is never released.
//   probe_report(instance)        the report of an active instance: parameters, their value texts,
//                                 the step texts of indexed (unit 1) and boolean (unit 2) ones of at
//                                 most 1,024 steps, channel counts, latency and MIDI acceptance.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel::audio_unit::host {
class Instance;
}

namespace velmora::engine::audio_unit {

// At most this many step texts are asked for one parameter; one with more steps gets no entry.
inline constexpr std::size_t kMaxSteps = 1024;

std::string probe_report(const kestrel::audio_unit::host::Instance& instance);

int scan_child_main(int argc, char** argv);

}  // namespace velmora::engine::audio_unit
