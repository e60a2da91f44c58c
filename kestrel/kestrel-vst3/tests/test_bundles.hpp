// Where the VST3 tests find the test bundles and the scan program, and the classes the
// "velmora_test" bundle declares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/build_paths.hpp"

namespace kestrel::vst3::testing {

// Takes the name without its extension: "velmora_test" gives velmora_test.vst3 in the bundle
// directory. Nothing checks that the path exists. Callers passing c_str() on must keep the
// returned path alive meanwhile.
inline std::filesystem::path test_bundle(std::string_view name) {
    return std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / (std::string(name) + ".vst3");
}
inline std::filesystem::path scan_program() { return VELMORA_VST3_SCAN_PATH; }

// Uids are 32 hexadecimal digits, two per byte of a 16-byte class id.
inline constexpr std::string_view kGainUid = "56454C4D4741494E4546464500000001";
inline constexpr std::string_view kControllerUid = "56454C4D47434F4E54524F4C00000001";
inline constexpr std::string_view kMonoUid = "56454C4D4D4F4E4F4546464500000002";
inline constexpr std::string_view kInstrumentUid = "56454C4D494E535452554D4500000003";
inline constexpr std::string_view kFailingUid = "56454C4D4641494C494E472100000004";
inline constexpr std::string_view kLongNameUid = "56454C4D4C4F4E474E414D4500000005";
inline constexpr std::string_view kMonoInstrumentUid = "56454C4D4D4F4E4F494E535400000006";

// Gain's parameters.
inline constexpr unsigned kGainParam = 0;
// These are ids, and the shim test relies on kBypassParam also being its position in the parameter
// list.
inline constexpr unsigned kModeParam = 1;
inline constexpr unsigned kBypassParam = 2;
inline constexpr unsigned kMeterParam = 3;

}  // namespace kestrel::vst3::testing
