// The mixing passes run on the engine's pulling thread once per block and must not allocate once
// their scratch has grown. This binary replaces the global allocator with one that counts, on the
// calling thread, while a probe is open.
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/mix_passes.hpp"

namespace kestrel {
namespace {

using P = ChannelPosition;

// Every step of every pass: passthrough, matrix and varying inputs; matrix and varying canonical
// stages; matrix, varying and passthrough output stages.
struct Fixture {
    static constexpr std::size_t kBlock = 256;

    ChannelPositions stereo = ChannelPositions::from_live({P::L, P::R});
    ChannelPositions surround = ChannelPositions({P::L, P::R, P::C, std::nullopt, P::LS, P::RS});
    EffectiveInputStage passthrough{EffectiveInputStage::Kind::Passthrough, {}};
    EffectiveInputStage panned{EffectiveInputStage::Kind::Matrix,
                               *LaneMixMatrix::create({{0.7f, 0.3f}, {0.2f, 0.8f}})};
    VaryingLaneMatrix fading{
        {{VaryingCoeff::ramp({{100, 0.0f, 0.01f}, {200, 1.0f, -0.002f}})},
         {VaryingCoeff::constant(0.0f), VaryingCoeff::product({{300, 1.0f, 0.0f}}, {{50, 0.0f, 0.02f}})}}};
    EffectiveStage canonical{EffectiveStage::Kind::Matrix,
                             *ChannelMixMatrix::create({{P::L, {1, 0, 0.5f}}, {P::R, {0, 1, 0.5f}}})};
    VaryingMixMatrix canonical_varying{
        {{P::L, {VaryingCoeff::constant(1), VaryingCoeff::ramp({{64, 0, 0.01f}})}},
         {P::R, {VaryingCoeff::constant(0), VaryingCoeff::constant(1)}}}};
    EffectiveStage output{
        EffectiveStage::Kind::Matrix,
        *ChannelMixMatrix::create(
            {{P::L, {1, 0, 0, 0, 0.5f}}, {P::R, {0, 1, 0, 0, 0, 0.5f}}, {P::C, {0.7f, 0.7f, 1}}})};
    VaryingMixMatrix output_varying{{{P::C, {VaryingCoeff::product({{10, 1, 0}}, {{200, 0, 0.005f}})}}}};
    EffectiveStage gather{EffectiveStage::Kind::Passthrough, {}};

    std::vector<float> pcm = std::vector<float>(kBlock * 2, 0.25f);
    std::vector<float> left = std::vector<float>(kBlock, 0.5f), right = std::vector<float>(kBlock, -0.5f);
    std::vector<InputPlane> planes = {std::span<const float>(left), std::span<const float>(right)};
};

TEST(MixPassesAllocation, TheProbeSeesAnAllocation) {
    std::vector<int>* leak = nullptr;
    EXPECT_EQ(velmora::testing::allocations_of([&] { leak = new std::vector<int>(3); }), 2u);
    delete leak;
}

// All eight stage combinations of the four passes over `samples` samples of the fixture's inputs.
bool run_all(Fixture& f, MixScratch& scratch, std::size_t samples, const std::vector<InputPlane>& planes) {
    const std::span<const float> pcm = std::span<const float>(f.pcm).first(samples * 2);
    const MixInput in[] = {{f.stereo, f.passthrough, pcm}, {f.stereo, f.panned, pcm}};
    const PlanarMixInput pin[] = {{f.stereo, f.passthrough, planes}, {f.stereo, f.panned, planes}};
    const VaryingMixInput vin[] = {{f.stereo, f.fading, pcm}, {f.stereo, f.panned, pcm}};
    const VaryingPlanarMixInput vpin[] = {{f.stereo, f.fading, planes}, {f.stereo, f.passthrough, planes}};
    bool ok = true;
    ok = ok && mix_into(scratch, in, f.canonical, f.surround, f.output, samples).has_value();
    ok = ok && mix_into(scratch, in, f.gather, f.stereo, f.gather, samples).has_value();
    ok = ok && mix_planar_into(scratch, pin, f.canonical, f.surround, f.output, samples).has_value();
    ok = ok && mix_planar_into(scratch, pin, f.canonical, f.surround, f.gather, samples).has_value();
    ok = ok && mix_varying_into(scratch, vin, f.canonical_varying, f.surround, f.output_varying, samples)
                   .has_value();
    ok = ok && mix_varying_into(scratch, vin, f.canonical, f.stereo, f.gather, samples).has_value();
    ok = ok &&
         mix_varying_planar_into(scratch, vpin, f.canonical_varying, f.surround, f.output_varying, samples)
             .has_value();
    ok = ok && mix_varying_planar_into(scratch, vpin, f.gather, f.surround, f.output, samples).has_value();
    return ok;
}

TEST(MixPassesAllocation, PassesAllocateNothingOnceTheScratchHasGrown) {
    Fixture f;
    MixScratch scratch;
    const std::vector<InputPlane> shorter = {std::span<const float>(f.left).first(100),
                                             std::span<const float>(f.right).first(100)};
    ASSERT_TRUE(run_all(f, scratch, Fixture::kBlock, f.planes));  // grows the scratch
    bool ok = false;
    EXPECT_EQ(velmora::testing::allocations_of([&] { ok = run_all(f, scratch, Fixture::kBlock, f.planes); }),
              0u);
    EXPECT_TRUE(ok);
    // A shorter block fits the grown scratch too.
    EXPECT_EQ(velmora::testing::allocations_of([&] { ok = run_all(f, scratch, 100, shorter); }), 0u);
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace kestrel
