// Instance::process allocates nothing once activated and once a block has named its parameters:
// blocks of up to 50 events and those parameters reuse the instance's lists.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace kestrel::vst3 {
namespace {

std::string bundle(const char* name) {
    return (std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / (std::string(name) + ".vst3")).string();
}

TEST(Vst3ProcessAllocations, BlocksAfterTheFirstAllocateNothing) {
    auto module = Module::open(bundle("velmora_test"));
    ASSERT_TRUE(module.has_value()) << module.error().text;
    for (const char* uid : {"56454C4D4741494E4546464500000001", "56454C4D494E535452554D4500000003"}) {
        auto instance = (*module)->instantiate(uid, 2);
        ASSERT_TRUE(instance.has_value()) << instance.error().text;
        ASSERT_TRUE((*instance)->activate(1024, 48000.0).has_value());

        // Input and output spans cover the same two buffers, so the plug-in works in place. Each
        // buffer holds 1024 floats, the activated maximum, so none of the block sizes below fails
        // the plane-length check.
        std::vector<std::vector<float>> data(2, std::vector<float>(1024, 0.5f));
        std::vector<std::span<const float>> in(data.begin(), data.end());
        std::vector<std::span<float>> out(data.begin(), data.end());
        // A class without input channels is given no input planes, which the bridge hands to the
        // shim as a null pointer.
        if ((*instance)->input_channels() == 0) in.clear();
        std::vector<ParamPoint> points;
        for (std::uint32_t id = 0; id < 4; ++id)
            points.push_back(ParamPoint{id, 0.5, static_cast<std::int32_t>(id)});
        std::vector<NoteEventRecord> events;
        // Fifty notes, alternately on and off at offsets 0, 10 ... 490, and the four points above
        // stay under the 64 entries the bridge reserves for each list.
        for (std::uint32_t i = 0; i < 50; ++i)
            events.push_back(
                NoteEventRecord{i % 2 == 1, i * 10, static_cast<std::int16_t>(60 + i % 12), 0, 0.8f});
        const PluginTransport transport{48000.0, 0, 120.0, 4, 4, true};

        // This block runs outside the count because it is the one that names the four parameters;
        // only the blocks after it are held to zero.
        ASSERT_TRUE((*instance)->process(in, out, 1024, transport, points, events).has_value());
        for (std::uint32_t frames : {1024u, 128u, 1u}) {
            // Four blocks are counted as one total, so a single allocation in any of them fails
            // the class and block size named in the message.
            const std::size_t allocations = velmora::testing::allocations_of([&] {
                for (int block = 0; block < 4; ++block) {
                    auto processed = (*instance)->process(in, out, frames, transport, points, events);
                    EXPECT_TRUE(processed.has_value());
                }
            });
            EXPECT_EQ(allocations, 0u) << uid << " " << frames;
        }
    }
}

}  // namespace
}  // namespace kestrel::vst3
