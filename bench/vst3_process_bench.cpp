// Instance::process of the test bundle's stereo gain effect, with 4 parameter points and 8 note
// events a block, beside the same gain written as a plain loop: the bridge and shim's cost per
// block.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/build_paths.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace {

using namespace kestrel;

// Two channels of samples with the span lists that process takes. The spans view the vectors
// beside them, so the planes must not be resized, and a copied Block would still view the
// original's samples.
struct Block {
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    std::vector<std::span<const float>> in_planes;
    std::vector<std::span<float>> out_planes;

    explicit Block(std::size_t frames)
        : in(2, std::vector<float>(frames, 0.25f)), out(2, std::vector<float>(frames, 0.0f)) {
        for (auto& plane : in) in_planes.emplace_back(plane);
        for (auto& plane : out) out_planes.emplace_back(plane);
    }
};

void vst3_process(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const std::string path =
        (std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / "velmora_test.vst3").string();
    auto module = vst3::Module::open(path);
    if (!module) {
        state.SkipWithError(module.error().text.c_str());
        return;
    }
    auto instance = (*module)->instantiate("56454C4D4741494E4546464500000001", 2);
    // Activated for exactly the block size that each process call passes.
    if (!instance || !(*instance)->activate(frames, 48000.0)) {
        state.SkipWithError("the gain effect did not start");
        return;
    }
    Block block(frames);
    std::vector<vst3::ParamPoint> points;
    for (std::uint32_t i = 0; i < 4; ++i)
        points.push_back(vst3::ParamPoint{0, 0.5, static_cast<std::int32_t>(i * frames / 4)});
    std::vector<vst3::NoteEventRecord> events;
    for (std::uint32_t i = 0; i < 8; ++i)
        events.push_back(vst3::NoteEventRecord{i % 2 == 1, i * frames / 8, 60, 0, 0.8f});
    const PluginTransport transport{48000.0, 0, 120.0, 4, 4, true};
    for (auto _ : state) {
        auto processed =
            (*instance)->process(block.in_planes, block.out_planes, frames, transport, points, events);
        benchmark::DoNotOptimize(processed);
        // Observes the last sample of the second channel, so the output counts as used.
        benchmark::DoNotOptimize(block.out[1][frames - 1]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}

void plain_gain(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Block block(frames);
    double gain = 0.5;
    // Hides the value from the compiler. The factor works out to 2 * 0.5 = 1, and a known 1 would
    // let the loop shrink to a plain copy.
    benchmark::DoNotOptimize(gain);
    for (auto _ : state) {
        const auto factor = static_cast<float>(2.0 * gain);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < frames; ++i) block.out[c][i] = block.in[c][i] * factor;
        benchmark::DoNotOptimize(block.out[1][frames - 1]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frames));
}

// Both benchmarks take the same block sizes, so their times pair up by argument.
BENCHMARK(vst3_process)->Arg(128)->Arg(1024);
BENCHMARK(plain_gain)->Arg(128)->Arg(1024);

}  // namespace
