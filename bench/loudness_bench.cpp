// The loudness meter beside libebur128 on the same 60 s of generated audio at
// 48 kHz, stereo and 5.1, in one run. Ours always measures everything (gated
// loudness, range and true peak); libebur128 runs in its integrated (I), range
// (LRA) and true-peak modes. Every benchmark counts the frames it measures, so
// items_per_second compares directly.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "model/delivery/loudness.hpp"
#include "model/routing/channel_layout.hpp"

namespace {

using velmora::delivery::LoudnessMeter;
using velmora::routing::ChannelLayout;

constexpr std::uint32_t kRate = 48000;
// 48000 × 60 = 2880000 frames, which is 703 whole blocks of 4096 and a last one of 512.
constexpr std::size_t kFrames = kRate * 60;
constexpr std::size_t kBlock = 4096;

ChannelLayout layout_of(std::int64_t channels) {
    // Any count other than 6 is taken as stereo, so a new channel count needs its own case here
    // and in audio().
    return channels == 6 ? ChannelLayout::surround51() : ChannelLayout::stereo();
}

const std::vector<float>& audio(std::size_t channels) {
    // One buffer per layout, filled on first use and then shared by the benchmarks, so both meters
    // read identical samples. The choice tests only for 6: two other counts would share the stereo
    // buffer.
    static std::vector<float> stereo, surround;
    auto& out = channels == 6 ? surround : stereo;
    if (out.empty()) {
        // The generator is seeded afresh for each layout, so the samples do not depend on which
        // layout is built first.
        std::mt19937 gen(11);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        out.resize(kFrames * channels);
        // Interleaved, with each channel's sine at a multiple of the first one's frequency:
        // channel 0 advances 0.05 radians per frame, channel 5 advances 0.3.
        for (std::size_t f = 0; f < kFrames; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                out[f * channels + c] =
                    0.3f * std::sin(static_cast<float>(f) * 0.05f * static_cast<float>(c + 1)) + noise(gen);
    }
    return out;
}

void BM_Meter(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto& samples = audio(channels);
    for (auto _ : state) {
        // A new meter per iteration, since one that was reused would go on measuring over the
        // earlier passes.
        LoudnessMeter meter(kRate, layout_of(state.range(0)));
        for (std::size_t at = 0; at < samples.size(); at += kBlock * channels) {
            // n counts samples and stays a multiple of the channel count, so n / channels is
            // exact. The last stereo block has 1024 samples, or 512 frames.
            const std::size_t n = std::min(kBlock * channels, samples.size() - at);
            meter.observe(std::span<const float>(samples).subspan(at, n), n / channels);
        }
        benchmark::DoNotOptimize(meter.reading());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

void BM_Libebur128(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const auto& samples = audio(channels);
    for (auto _ : state) {
        // State is created and destroyed inside the timed loop, as the meter is in BM_Meter.
        ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), kRate, mode);
        for (std::size_t at = 0; at < samples.size(); at += kBlock * channels) {
            const std::size_t n = std::min(kBlock * channels, samples.size() - at);
            ebur128_add_frames_float(st, samples.data() + at, n / channels);
        }
        double out = 0.0;
        if (mode & EBUR128_MODE_I) ebur128_loudness_global(st, &out);
        if (mode & EBUR128_MODE_LRA) ebur128_loudness_range(st, &out);
        if (mode & EBUR128_MODE_TRUE_PEAK) ebur128_true_peak(st, 0, &out);
        benchmark::DoNotOptimize(out);
        ebur128_destroy(&st);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

BENCHMARK(BM_Meter)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);
// Four modes for each of two layouts make eight runs. The rows with all three modes combined are
// the ones to set against BM_Meter.
BENCHMARK(BM_Libebur128)
    ->ArgNames({"channels", "mode"})
    ->Args({2, EBUR128_MODE_I})
    ->Args({2, EBUR128_MODE_LRA})
    ->Args({2, EBUR128_MODE_TRUE_PEAK})
    ->Args({2, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK})
    ->Args({6, EBUR128_MODE_I})
    ->Args({6, EBUR128_MODE_LRA})
    ->Args({6, EBUR128_MODE_TRUE_PEAK})
    ->Args({6, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK})
    ->Unit(benchmark::kMillisecond);

}  // namespace
