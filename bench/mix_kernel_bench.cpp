// The mixing passes summing 64 mono inputs, each panned by its own gains, into stereo through a
// passthrough canonical and output stage: interleaved and planar, at 128 and 1024 frames. The
// varying passes run twice: with the gains of every input ramping within the block (/64), and
// with one input's gains ramping while the others hold (/1). BM_Memcpy copies the same input
// bytes in the same run; every benchmark counts the input bytes, so bytes_per_second compares
// directly.
#include <cstring>
#include <deque>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-core/mix_passes.hpp"

namespace {

using namespace kestrel;

constexpr std::size_t kInputs = 64;

// One fixture feeds all four passes: the constructor fills the input lists over the same samples,
// so the layouts and gain kinds mix identical audio and their timings can be compared.
struct Mix {
    Mix(std::size_t block, std::size_t moving) : frames(block) {
        for (std::size_t i = 0; i < kInputs; ++i) {
            // Spreads the inputs evenly from left to right: input 0 gets gains (1, 0) and input 63
            // gets (0, 1). The divisor needs kInputs to be at least 2.
            const float pan = static_cast<float>(i) / static_cast<float>(kInputs - 1);
            stages.push_back(EffectiveInputStage{EffectiveInputStage::Kind::Matrix,
                                                 *LaneMixMatrix::create({{1.0f - pan, pan}})});
            // The first `moving` inputs have both gains moving across the block.
            const auto length = static_cast<std::uint64_t>(frames);
            if (i < moving) {
                // The two steps are opposite, so the pair of gains keeps its sum of 1. At 128
                // frames each step is 0.5 / 128 = 0.00390625, a change of 0.5 across the block at
                // either block size.
                ramps.push_back(VaryingLaneMatrix{
                    {{VaryingCoeff::ramp({{length, 1.0f - pan, -0.5f / static_cast<float>(frames)}}),
                      VaryingCoeff::ramp({{length, pan, 0.5f / static_cast<float>(frames)}})}}});
            } else {
                // Holds the same gains as this input's fixed matrix in stages.
                ramps.push_back(
                    VaryingLaneMatrix{{{VaryingCoeff::constant(1.0f - pan), VaryingCoeff::constant(pan)}}});
            }
            samples.emplace_back(frames);
            for (std::size_t t = 0; t < frames; ++t) {
                // A repeatable pattern between -0.5 and about 0.49 that recurs every 101 frames;
                // the 13 starts each input at a different point. Input 1 at frame 0 gives 13 / 101
                // - 0.5, about -0.37.
                samples.back()[t] = static_cast<float>((t * 7 + i * 13) % 101) / 101.0f - 0.5f;
            }
        }
        // Each plane is a view into its samples vector, so those vectors must not be resized or
        // replaced from here on.
        for (std::size_t i = 0; i < kInputs; ++i) planes.push_back({std::span<const float>(samples[i])});
        for (std::size_t i = 0; i < kInputs; ++i) {
            interleaved.push_back({mono, stages[i], samples[i]});
            planar.push_back({mono, stages[i], planes[i]});
            varying.push_back({mono, ramps[i], samples[i]});
            varying_planar.push_back({mono, ramps[i], planes[i]});
        }
    }

    // Counts the mono input only, not the stereo result: 64 * 128 * 4 = 32768 bytes for the small
    // block.
    std::size_t input_bytes() const { return kInputs * frames * sizeof(float); }

    std::size_t frames;
    ChannelPositions mono = ChannelPositions::from_live({ChannelPosition::C});
    ChannelPositions stereo = ChannelPositions::from_live({ChannelPosition::L, ChannelPosition::R});
    EffectiveStage passthrough{EffectiveStage::Kind::Passthrough, {}};
    // Appending to a deque leaves references to its earlier elements valid, which a growing vector
    // would not. A copied Mix would still have planes viewing the samples of the original, so pass
    // it by reference.
    std::deque<EffectiveInputStage> stages;
    std::deque<VaryingLaneMatrix> ramps;
    std::deque<std::vector<float>> samples;
    std::deque<std::vector<InputPlane>> planes;
    std::vector<MixInput> interleaved;
    std::vector<PlanarMixInput> planar;
    std::vector<VaryingMixInput> varying;
    std::vector<VaryingPlanarMixInput> varying_planar;
    // Handed to every pass and kept between iterations.
    MixScratch scratch;
};

template <class Pass>
void run(benchmark::State& state, Pass pass) {
    // Reads two arguments, block frames then moving inputs, so every benchmark that goes through
    // here must be registered with Args of two values.
    Mix mix(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    // This untimed call checks that the mix is accepted and takes any first-use cost out of the
    // measurement. After SkipWithError the loop below runs no iterations.
    if (!pass(mix)) state.SkipWithError("the mix was refused");
    for (auto _ : state) {
        bool ok = pass(mix);
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the mixed output as observed, so its writes are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(mix.input_bytes()));
}

void BM_MixInto(benchmark::State& state) {
    run(state, [](Mix& m) {
        return mix_into(m.scratch, m.interleaved, m.passthrough, m.stereo, m.passthrough, m.frames)
            .has_value();
    });
}

void BM_MixPlanarInto(benchmark::State& state) {
    run(state, [](Mix& m) {
        return mix_planar_into(m.scratch, m.planar, m.passthrough, m.stereo, m.passthrough, m.frames)
            .has_value();
    });
}

void BM_MixVaryingInto(benchmark::State& state) {
    run(state, [](Mix& m) {
        return mix_varying_into(m.scratch, m.varying, m.passthrough, m.stereo, m.passthrough, m.frames)
            .has_value();
    });
}

void BM_MixVaryingPlanarInto(benchmark::State& state) {
    run(state, [](Mix& m) {
        return mix_varying_planar_into(m.scratch, m.varying_planar, m.passthrough, m.stereo, m.passthrough,
                                       m.frames)
            .has_value();
    });
}

// The same input bytes, copied plane by plane into one buffer.
void BM_Memcpy(benchmark::State& state) {
    // Only the samples are used here, so no gains need to move and one registered argument is
    // enough.
    Mix mix(static_cast<std::size_t>(state.range(0)), 0);
    std::vector<float> destination(kInputs * mix.frames);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) {
            // Input i lands at float i * frames: at 128 frames, input 2 starts at 256.
            std::memcpy(destination.data() + i * mix.frames, mix.samples[i].data(),
                        mix.frames * sizeof(float));
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(mix.input_bytes()));
}

BENCHMARK(BM_Memcpy)->Arg(128)->Arg(1024);
// The second value is 0 because the fixed passes read stages, not ramps.
BENCHMARK(BM_MixInto)->Args({128, 0})->Args({1024, 0});
BENCHMARK(BM_MixPlanarInto)->Args({128, 0})->Args({1024, 0});
BENCHMARK(BM_MixVaryingInto)->Args({128, 64})->Args({1024, 64})->Args({128, 1})->Args({1024, 1});
BENCHMARK(BM_MixVaryingPlanarInto)->Args({128, 64})->Args({1024, 64})->Args({128, 1})->Args({1024, 1});

}  // namespace
