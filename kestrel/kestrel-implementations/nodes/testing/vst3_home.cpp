#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"

#include "base/build_paths.hpp"

namespace kestrel::test {

// The bundles' folder in the build is compiled in a generated file of its own (base/build_paths.hpp),
// so no compile command holds the build folder's path (and a clone elsewhere hits the compiler cache).
std::filesystem::path vst3_test_bundle(const std::string& name) {
    return std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / (name + ".vst3");
}

}  // namespace kestrel::test
