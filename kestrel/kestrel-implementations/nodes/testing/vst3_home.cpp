#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"

namespace kestrel::test {

// The bundles' folder in the build is given to this file alone, so the files that use the home
// keep compile commands free of the build folder's path (and hit the compiler cache from any clone).
std::filesystem::path vst3_test_bundle(const std::string& name) {
    return std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / (name + ".vst3");
}

}  // namespace kestrel::test
