// The desktop player's per-chunk and per-frame copies, each against memcpy of the same bytes in the
// same run:
//   - planar-to-interleaved collection: ten F32 planes of 2,400 frames, two of them gathered onto
//     the two rendered positions, against memcpy of the 19,200 interleaved bytes;
//   - the live display copy of a 1920 × 1080 ZRGB frame into 0x00RRGGBB words, against memcpy of
//     its 8,294,400 bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"

namespace {

using namespace kestrel::desktop_player;

constexpr std::uint64_t kFrames = 2400;

void BM_InterleaveTenPlanesOntoStereo(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> planes(10, std::vector<std::uint8_t>(kFrames * 4, 0x3F));
    std::vector<std::span<const std::uint8_t>> sources{planes[0], planes[1]};
    std::vector<std::uint8_t> out(kFrames * 2 * 4);
    for (auto _ : state) {
        interleave_planes(sources, kFrames, 4, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_InterleaveTenPlanesOntoStereo);

void BM_InterleaveBaselineMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> in(kFrames * 2 * 4, 0x3F);
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_InterleaveBaselineMemcpy);

constexpr std::uint64_t kWidth = 1920;
constexpr std::uint64_t kHeight = 1080;

void BM_DisplayCopy1080p(benchmark::State& state) {
    std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0x5A);
    for (auto _ : state) {
        auto copy = make_display_copy(DisplayPlane{frame, kWidth, kHeight, kWidth * 4, 4});
        benchmark::DoNotOptimize(copy->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DisplayCopy1080p)->Unit(benchmark::kMicrosecond);

void BM_DisplayCopyBaselineMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0x5A);
    for (auto _ : state) {
        std::vector<std::uint32_t> copy(kWidth * kHeight);
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DisplayCopyBaselineMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
