// The waveform pipeline's two hot paths: a painted row of bins drawn from several levels with
// gaps, beside a plain copy of the same number of bins out of one tile; and a refresh without
// force over 2,000 audio clips with the view in their middle, beside one walk of the sources.
//
//   build/bench/waveform_bench --benchmark_min_time=0.5
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "model/testing/session_builder.hpp"

namespace {

using namespace velmora;
using namespace velmora::waveform;

constexpr std::uint64_t kPoints = 1440;

SharedTile tile(WaveformLod lod, std::uint64_t start) {
    std::vector<WaveformBin> bins;
    bins.reserve(WaveformTile::kBins);
    for (std::size_t i = 0; i < WaveformTile::kBins; ++i) {
        const float v = static_cast<float>(i % 97) / 97.0f;
        bins.push_back(WaveformBin::of(-v, v, v / 2.0f));
    }
    return WaveformTile::create(lod, start, std::move(bins));
}

// Level 4 with every other tile missing, level 5 with its second tile missing, and level 7
// holding all: a 1,440-point row at level 4 is filled from all three.
WaveformPaintData three_levels() {
    WaveformPaintData data;
    data.length = std::uint64_t{1} << 30;
    for (std::uint64_t k = 0; k < 4; k += 2)
        data.levels[WaveformLod{4}].push_back(tile(WaveformLod{4}, k * tile_span(WaveformLod{4})));
    data.levels[WaveformLod{5}].push_back(tile(WaveformLod{5}, 0));
    data.levels[WaveformLod{7}].push_back(tile(WaveformLod{7}, 0));
    return data;
}

void BM_PaintBinsFromThreeLevels(benchmark::State& state) {
    const WaveformPaintData data = three_levels();
    for (auto _ : state) {
        auto row = data.bins(WaveformLod{4}, 300, 300 + kPoints);
        benchmark::DoNotOptimize(row.data());
    }
}
BENCHMARK(BM_PaintBinsFromThreeLevels);

// The same number of bins copied out of one tile's bins, wrapping at its end.
void BM_CopyBinsOfOneTile(benchmark::State& state) {
    const SharedTile one = tile(WaveformLod{4}, 0);
    for (auto _ : state) {
        std::vector<std::optional<WaveformBin>> row(kPoints);
        for (std::uint64_t o = 0; o < kPoints; ++o) row[o] = one->bins()[(300 + o) % WaveformTile::kBins];
        benchmark::DoNotOptimize(row.data());
    }
}
BENCHMARK(BM_CopyBinsOfOneTile);

constexpr std::uint64_t kClips = 2000;
constexpr std::uint64_t kClipLength = 96'000;

Session many_clips() {
    velmora::testing::SessionBuilder b;
    b.with([](Session& s) { s.length = Samples{kClips * kClipLength}; });
    b.lane(1, "A");
    for (std::uint64_t i = 0; i < kClips; ++i)
        b.clip(1, velmora::testing::audio_clip(10 + i, i * kClipLength, kClipLength));
    return b.build();
}

// The view spans ten clips in the middle of the timeline, every tile already cached.
void BM_RefreshWithoutForce(benchmark::State& state) {
    waveform::testing::WaveformRig rig(
        many_clips(), 8, waveform::testing::FakeRenderer::Mode::Tiles,
        editor::Viewport{Samples{kClips / 2 * kClipLength}, 10 * kClipLength, 48000});
    rig.settle();
    for (auto _ : state) {
        rig.edit([](WaveformController& w, WaveformController::Cx& cx) { w.refresh(false, cx); });
    }
}
BENCHMARK(BM_RefreshWithoutForce);

// One walk of the sorted sources: the visible ones found, their ends summed.
void BM_WalkSortedSources(benchmark::State& state) {
    waveform::testing::WaveformRig rig(
        many_clips(), 8, waveform::testing::FakeRenderer::Mode::Nothing,
        editor::Viewport{Samples{kClips / 2 * kClipLength}, 10 * kClipLength, 48000});
    rig.settle();
    const auto& sources = rig.controller().sources;
    const std::uint64_t from = kClips / 2 * kClipLength;
    const std::uint64_t to = from + 10 * kClipLength;
    for (auto _ : state) {
        std::uint64_t seen = 0;
        for (const WaveformSource& s : sources) {
            if (s.start >= to) break;
            if (s.start + s.length > from) seen += s.clip;
        }
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_WalkSortedSources);

}  // namespace
