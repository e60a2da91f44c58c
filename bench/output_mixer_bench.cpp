// The output mixer's real-time callback with 1, 16 and 64 started buses at 128 frames and 48 kHz,
// on the test backend. The callback's budget is one buffer: 128 / 48000 s = 2.67 ms; the counter
// "budget_pct" is the time per callback in percent of it.
#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"

namespace {

using namespace kestrel::support::audio;

constexpr std::uint64_t kFrames = 128;
constexpr double kBudgetSeconds = 128.0 / 48000.0;

void BM_MixingCallback(benchmark::State& state) {
    auto control = std::make_shared<testing::TestStreamControl>();
    auto mixer = std::make_shared<OutputMixer>(std::make_unique<testing::TestMixerBackend>(control));
    std::vector<std::unique_ptr<CubebAudioDevice>> devices;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        devices.push_back(std::make_unique<CubebAudioDevice>(mixer));
        if (!devices.back()->open(48000, 2, kestrel::AudioSampleFormat::F32) || !devices.back()->start())
            state.SkipWithError("open failed");
    }
    const std::vector<float> block(kFrames * 2, 0.001f);
    const auto bytes = std::as_bytes(std::span<const float>(block));
    std::vector<float> out(kFrames * 2);
    double total = 0.0;
    for (auto _ : state) {
        // The players' writes happen on their own threads: only the callback is timed.
        for (auto& d : devices) (void)d->write(bytes);
        const auto start = std::chrono::steady_clock::now();
        control->render_into(out.data(), kFrames);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(took.count());
        total += took.count();
    }
    const double per_callback =
        state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
    state.counters["budget_pct"] = per_callback / kBudgetSeconds * 100.0;
}
BENCHMARK(BM_MixingCallback)->Arg(1)->Arg(16)->Arg(64)->UseManualTime();

}  // namespace
