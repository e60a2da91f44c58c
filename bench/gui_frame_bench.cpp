// Layout and display-list building of the dense test window (1440 × 900) over the
// fixed-advance text system: tree building, and a whole frame (layout, prepaint, paint).
#include <benchmark/benchmark.h>

#include "gui/core/frame.hpp"
#include "gui/core/testing/dense_scene.hpp"
#include "gui/core/text_system.hpp"

namespace {

using namespace velmora::gui;

void BM_DenseSceneBuild(benchmark::State& state) {
    for (auto _ : state) {
        AnyElement tree = testing::dense_scene();
        benchmark::DoNotOptimize(&tree);
    }
}
BENCHMARK(BM_DenseSceneBuild)->Unit(benchmark::kMicrosecond);

void BM_DenseSceneFrame(benchmark::State& state) {
    FixedAdvanceText text;
    Frame frame(text, testing::kDenseSceneViewport);
    std::size_t ops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AnyElement tree = testing::dense_scene();
        state.ResumeTiming();
        frame.draw(std::move(tree));
        ops = frame.display_list().size();
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_DenseSceneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
