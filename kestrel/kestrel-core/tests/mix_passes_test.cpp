/*
 * Checks the four mixing passes, constant and varying, interleaved and planar, which take input
 * lanes through a ten-column canonical bus and a canonical stage to the output channels. Small
 * hand-worked mixes and a table of refused routings come first. After them, reference_mix computes
 * a mix one sample at a time, Generator and generate build random mixes in both the passes' and
 * the reference's terms, and the results are compared bit for bit. Float sums depend on their
 * order, so the reference and the passes must add contributions in the same sequence. A MixScratch
 * carries results out of a pass and is often reused, so leftovers from one call must not show in
 * the next.
 */
#include "kestrel/kestrel-core/mix_passes.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-core/tests/mix_test_support.hpp"

namespace kestrel::mix_passes_test {
namespace {

using P = ChannelPosition;
using SK = EffectiveStage::Kind;
using IK = EffectiveInputStage::Kind;
// Marks a dead slot in a list of positions and a missing plane in a list of InputPlane.
constexpr std::nullopt_t _ = std::nullopt;

using mix_test::code;
using mix_test::lanes;
using mix_test::matrix;
using mix_test::reference_ramp;

// Leaving out the matrix gives an empty one, as the silent and passthrough stages in these tests
// do.
EffectiveStage stage_of(SK kind, ChannelMixMatrix m = {}) { return EffectiveStage{kind, std::move(m)}; }
EffectiveInputStage input_of(IK kind, LaneMixMatrix m = {}) {
    return EffectiveInputStage{kind, std::move(m)};
}

// Returns an empty string on success, so one comparison covers both outcomes: "" means the pass
// accepted the mix, any other text is the exact message wanted. The type check does not abort, so
// the message is still returned and compared when the error has another type.
std::string failure(const KestrelResult<void>& r) {
    if (r) return "";
    EXPECT_EQ(r.error().error_type(), ErrorType::InvalidArgument);
    return r.error().message();
}

const ChannelPositions kStereo = ChannelPositions::from_live({P::L, P::R});
const EffectiveStage kPass = stage_of(SK::Passthrough);
const EffectiveInputStage kInPass = input_of(IK::Passthrough);

// ------------------------------------------------------------- the Part's cases

TEST(MixPasses, PassthroughStereoInputsSum) {
    // Read as frames of [L, R], a is (1, 2), (3, 4), (5, 6). The first output frame is 1 + 0.5 and
    // 2 + 0.25, giving 1.5 and 2.25.
    const std::vector<float> a = {1, 2, 3, 4, 5, 6}, b = {0.5f, 0.25f, -1, -2, 8, 16};
    MixScratch scratch;
    const MixInput inputs[] = {{kStereo, kInPass, a}, {kStereo, kInPass, b}};
    ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, 3)), "");
    EXPECT_EQ(scratch.interleaved_output, (std::vector<float>{1.5f, 2.25f, 2, 2, 13, 22}));

    // The same six floats are now read as two planes of three, so a has L = 1, 2, 3 and R = 4, 5,
    // 6. The sums are the same six numbers, grouped by channel instead of by frame.
    const std::vector<InputPlane> pa = {std::span(a).first(3), std::span(a).last(3)};
    const std::vector<InputPlane> pb = {std::span(b).first(3), std::span(b).last(3)};
    const PlanarMixInput planar[] = {{kStereo, kInPass, pa}, {kStereo, kInPass, pb}};
    ASSERT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, kPass, 3)), "");
    EXPECT_EQ(scratch.written, (std::vector<bool>{true, true}));
    EXPECT_EQ(scratch.output_planes[0], (std::vector<float>{1.5f, 2.25f, 2}));
    EXPECT_EQ(scratch.output_planes[1], (std::vector<float>{2, 13, 22}));
}

TEST(MixPasses, DeadSlotsInInputsAndOutputs) {
    // Three lanes, the middle one dead: the input is samples × 3 long.
    const ChannelPositions gapped({P::L, _, P::R});
    // The 99s sit in the dead lane of each frame. They take up room in the input but must reach no
    // output channel.
    const std::vector<float> pcm = {1, 99, 2, 3, 99, 4};
    MixScratch scratch;
    const MixInput inputs[] = {{gapped, kInPass, pcm}};
    ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, gapped, kPass, 2)), "");
    EXPECT_EQ(scratch.interleaved_output, (std::vector<float>{1, 2, 3, 4}));  // frames are [L, R]
    // The length check counts dead slots too: 3 samples need 3 × 3 = 9 floats, not the 6 that two
    // live lanes would need.
    EXPECT_EQ(failure(mix_into(scratch, inputs, kPass, gapped, kPass, 3)),
              "mixer input 0: pcm length 6 does not equal samples 3 × lanes 3 (9)");
}

TEST(MixPasses, EveryInputMuted) {
    const std::vector<float> pcm = {1, 2, 3, 4};
    const EffectiveInputStage muted = input_of(IK::Silent);
    MixScratch scratch;
    // Stale content of the wrong length and value: the pass has to resize it to 2 samples × 2
    // channels and clear it even though no input contributes.
    scratch.interleaved_output = {7, 7};
    const MixInput inputs[] = {{kStereo, muted, pcm}, {kStereo, muted, pcm}};
    ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, 2)), "");
    EXPECT_EQ(scratch.interleaved_output, std::vector<float>(4, 0.0f));

    const std::vector<InputPlane> planes = {std::span(pcm).first(2), std::span(pcm).last(2)};
    const PlanarMixInput planar[] = {{kStereo, muted, planes}};
    // Three stale flags must become two, one for each channel of the stereo layout, both false
    // because a silent planar mix writes no plane.
    scratch.written = {true, true, true};
    ASSERT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, kPass, 2)), "");
    EXPECT_EQ(scratch.written, (std::vector<bool>{false, false}));
    // Without any input the mix is silent too.
    ASSERT_EQ(failure(mix_into(scratch, {}, kPass, ChannelPositions::from_live({P::C}), kPass, 3)), "");
    EXPECT_EQ(scratch.interleaved_output, std::vector<float>(3, 0.0f));
}

TEST(MixPasses, DeadLaneRoutedByAMatrix) {
    const ChannelPositions gapped({P::L, _, P::R});
    // Row 1 belongs to the dead lane and has a non-zero gain. Rows 0 and 2 send the live lanes to
    // L and R at unity.
    const EffectiveInputStage routes_dead = input_of(IK::Matrix, lanes({{1}, {0.5f}, {0, 1}}));
    const std::vector<float> pcm(6, 1.0f);
    MixScratch scratch;
    const MixInput inputs[] = {{gapped, routes_dead, pcm}};
    EXPECT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, 2)),
              "mixer input 0: matrix routes dead lane 1, which carries no position");
    // A ramp without segments is still not a constant zero, so it counts as routing the dead lane
    // and is refused just like the 0.5 above.
    const VaryingLaneMatrix varying{{{VaryingCoeff::constant(1)}, {VaryingCoeff::ramp({})}, {}}};
    const VaryingMixInput varying_inputs[] = {{gapped, varying, pcm}};
    EXPECT_EQ(failure(mix_varying_into(scratch, varying_inputs, kPass, kStereo, kPass, 2)),
              "mixer input 0: matrix routes dead lane 1, which carries no position");

    // Planar: the dead slot has no plane, so its row is skipped.
    const std::vector<float> l = {1, 2}, r = {3, 4};
    // With row 1 skipped, the plane l passes through row 0 to column 1 (L) and r through row 2 to
    // column 2 (R), so both come out unchanged.
    const std::vector<InputPlane> planes = {l, _, r};
    const PlanarMixInput planar[] = {{gapped, routes_dead, planes}};
    ASSERT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, kPass, 2)), "");
    EXPECT_EQ(scratch.output_planes[0], l);
    EXPECT_EQ(scratch.output_planes[1], r);
}

TEST(MixPasses, RoutingRefusals) {
    const std::vector<float> stereo_pcm(4, 1.0f);
    const std::vector<float> mono_pcm(2, 1.0f);
    const ChannelPositions mono = ChannelPositions::from_live({P::C});
    // Position 11 can stand in a layout, but the bus has columns for positions 1 to 10 only. This
    // layout therefore fails as a passthrough input and as a passthrough output.
    const ChannelPositions wide = ChannelPositions::from_live({P::L, code(11)});
    // A row's coefficient k goes to column k + 1, so eleven coefficients reach column 11, one past
    // the bus.
    const EffectiveInputStage to_column_11 = input_of(IK::Matrix, lanes({std::vector<float>(11, 1.0f)}));
    // Three rows for a two-lane input: the third has a non-zero gain, so it is refused rather than
    // ignored.
    const EffectiveInputStage lane_beyond = input_of(IK::Matrix, lanes({{1}, {0, 1}, {0, 0, 1}}));
    const EffectiveStage canonical_11 = stage_of(SK::Matrix, matrix({{code(11), {1}}}));
    const EffectiveStage canonical_column_11 =
        stage_of(SK::Matrix, matrix({{P::L, std::vector<float>(11, 1.0f)}}));
    const EffectiveStage output_from_11 = stage_of(SK::Matrix, matrix({{code(11), {1}}}));
    // The third coefficient goes to C, which a stereo layout lacks. Against an empty layout the
    // first coefficient already fails, which is why that case names L instead of C.
    const EffectiveStage output_to_c = stage_of(SK::Matrix, matrix({{P::L, {1, 0, 0.5f}}}));
    // The same reach with 0.0 in place of 0.5: a zero coefficient routes nothing, so an absent
    // position is no error.
    const EffectiveStage output_to_c_zero = stage_of(SK::Matrix, matrix({{P::L, {1, 0, 0.0f, 0, 0}}}));
    // Thirty-three zero coefficients end at index 32. The length of a row alone is accepted; the
    // next matrix differs only in a non-zero value at that index, and it is refused.
    const VaryingMixMatrix output_index_32{
        {{P::L, std::vector<VaryingCoeff>(33, VaryingCoeff::constant(0))}}};
    const VaryingMixMatrix output_index_32_live = [] {
        VaryingMixMatrix m{{{P::L, std::vector<VaryingCoeff>(33, VaryingCoeff::constant(0))}}};
        m.rows[0].second[32] = VaryingCoeff::constant(1);
        return m;
    }();
    const VaryingMixMatrix canonical_varying_11{{{code(11), {VaryingCoeff::constant(1)}}}};
    const ChannelPositions empty;
    const ChannelPositions repeated = ChannelPositions::from_live({P::L, P::R, P::L});

    // The layouts and input stages are held by reference, so they have to be named objects that
    // live as long as the table.
    struct Case {
        const char* label;
        const ChannelPositions& input_layout;
        const EffectiveInputStage& input;
        StageGains canonical;
        const ChannelPositions& output_layout;
        StageGains output;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"input column beyond the bus", mono, to_column_11, kPass, kStereo, kPass,
         "mixer input 0: lane 0 routes to canonical column 11 beyond the bus width 10"},
        {"lane beyond the input", kStereo, lane_beyond, kPass, kStereo, kPass,
         "mixer input 0: matrix routes lane 2, beyond the input's 2 lanes"},
        {"passthrough lane beyond the bus", wide, kInPass, kPass, kStereo, kPass,
         "mixer input 0: lane 1 at position CHANNEL_POSITION_11 routes to canonical column 11 beyond the bus "
         "width "
         "10"},
        {"canonical source beyond the bus", kStereo, kInPass, canonical_11, kStereo, kPass,
         "mixer canonical stage draws from position CHANNEL_POSITION_11 beyond the bus width 10"},
        {"varying canonical source beyond the bus", kStereo, kInPass, canonical_varying_11, kStereo, kPass,
         "mixer canonical stage draws from position CHANNEL_POSITION_11 beyond the bus width 10"},
        {"canonical column beyond the bus", kStereo, kInPass, canonical_column_11, kStereo, kPass,
         "mixer canonical stage routes to column 11 beyond the bus width 10"},
        {"output source beyond the bus", kStereo, kInPass, kPass, kStereo, output_from_11,
         "mixer output stage draws from canonical position CHANNEL_POSITION_11 beyond the bus width 10"},
        {"passthrough output beyond the bus", kStereo, kInPass, kPass, wide, kPass,
         "mixer output stage draws from canonical position CHANNEL_POSITION_11 beyond the bus width 10"},
        {"output position absent", kStereo, kInPass, kPass, kStereo, output_to_c,
         "mixer output stage routes to output position C, absent from the output layout"},
        {"output position absent at 0.0", kStereo, kInPass, kPass, kStereo, output_to_c_zero, ""},
        {"no output channels", kStereo, kInPass, kPass, empty, output_to_c,
         "mixer output stage routes to output position L, absent from the output layout"},
        {"output index beyond the bed at 0.0", kStereo, kInPass, kPass, kStereo, output_index_32, ""},
        {"output index beyond the bed", kStereo, kInPass, kPass, kStereo, output_index_32_live,
         "mixer output stage routes to output index 32 beyond the fixed bed"},
        {"output layout with a repeated position", kStereo, kInPass, kPass, repeated, kPass,
         "mixer output layout [L, R, L] carries position L on more than one slot; the output stage keys "
         "positions"},
    };
    for (const auto& c : cases) {
        // Two samples of one lane need 2 floats and two samples of two lanes need 4, so the length
        // check passes and the routing check is what decides the case.
        const std::vector<float>& pcm = c.input_layout.slot_count() == 1 ? mono_pcm : stereo_pcm;
        std::vector<InputPlane> planes;
        for (std::size_t k = 0; k < c.input_layout.slot_count(); ++k)
            planes.emplace_back(std::span(pcm).first(2));
        MixScratch scratch;
        // The varying passes accept constant stages as well, so the whole table runs through them.
        // The same text is expected from both sample layouts.
        const VaryingMixInput varying[] = {{c.input_layout, c.input, pcm}};
        const VaryingPlanarMixInput varying_planar[] = {{c.input_layout, c.input, planes}};
        EXPECT_EQ(failure(mix_varying_into(scratch, varying, c.canonical, c.output_layout, c.output, 2)),
                  c.want)
            << c.label;
        EXPECT_EQ(failure(mix_varying_planar_into(scratch, varying_planar, c.canonical, c.output_layout,
                                                  c.output, 2)),
                  c.want)
            << c.label << " (planar)";
        // The constant passes take plain EffectiveStage arguments, so a case joins in here only
        // when neither its canonical nor its output stage is a varying matrix.
        if (c.canonical.constant != nullptr && c.output.constant != nullptr) {
            const MixInput constant[] = {{c.input_layout, c.input, pcm}};
            const PlanarMixInput constant_planar[] = {{c.input_layout, c.input, planes}};
            EXPECT_EQ(failure(mix_into(scratch, constant, *c.canonical.constant, c.output_layout,
                                       *c.output.constant, 2)),
                      c.want)
                << c.label << " (constant)";
            EXPECT_EQ(failure(mix_planar_into(scratch, constant_planar, *c.canonical.constant,
                                              c.output_layout, *c.output.constant, 2)),
                      c.want)
                << c.label << " (constant planar)";
        }
    }
}

TEST(MixPasses, ValidationComesFirst) {
    // Input 1 is too short; input 0 would fail routing, but validation of every input comes first.
    const ChannelPositions mono = ChannelPositions::from_live({P::C});
    const EffectiveInputStage to_column_11 = input_of(IK::Matrix, lanes({std::vector<float>(11, 1.0f)}));
    const std::vector<float> two(2, 1.0f), one(1, 1.0f);
    MixScratch scratch;
    // Input 0 has the right length, and its route to column 11 is the only thing wrong with it. If
    // routing were checked input by input along with the lengths, its message would come out
    // first.
    const MixInput inputs[] = {{mono, to_column_11, two}, {mono, kInPass, one}};
    EXPECT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, 2)),
              "mixer input 1: pcm length 1 does not equal samples 2 × lanes 1 (2)");
    const std::vector<InputPlane> planes = {std::span(one)};
    // Here the first input is valid and the second supplies no planes for its one slot, which is
    // reported as a count mismatch. A missing plane has to be given as an empty entry, not left
    // out of the list.
    const PlanarMixInput planar[] = {{mono, kInPass, planes}, {mono, kInPass, {}}};
    EXPECT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, kPass, 1)),
              "mixer input 1: 0 planes does not equal the descriptor's 1 slots");
}

TEST(MixPasses, PlanarWrittenFlags) {
    const ChannelPositions mono_l = ChannelPositions::from_live({P::L});
    const ChannelPositions quad = ChannelPositions::from_live({P::L, P::R, P::C, P::LFE});
    const std::vector<float> l = {1, 2, 3};
    const std::vector<InputPlane> planes = {std::span(l)};
    const PlanarMixInput inputs[] = {{mono_l, kInPass, planes}};
    MixScratch scratch;
    // Passthrough output: only channels whose position received input are written.
    ASSERT_EQ(failure(mix_planar_into(scratch, inputs, kPass, quad, kPass, 3)), "");
    // A false flag tells the reader that this channel's plane holds nothing for the block, so its
    // contents are not to be read.
    EXPECT_EQ(scratch.written, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(scratch.output_planes[0], l);
    // Matrix output: every channel a non-zero coefficient reaches is written, zeros when silent.
    const EffectiveStage out = stage_of(SK::Matrix, matrix({{P::L, {1}}, {P::C, {0, 0, 0, 2}}}));
    // C received no input, yet its gain of 2 into the fourth column marks LFE as written, and its
    // plane must then really hold zeros. R has no coefficient and stays unwritten.
    ASSERT_EQ(failure(mix_planar_into(scratch, inputs, kPass, quad, out, 3)), "");
    EXPECT_EQ(scratch.written, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(scratch.output_planes[3], std::vector<float>(3, 0.0f));
    // A narrower layout keeps the longer plane list and one flag per channel.
    ASSERT_EQ(failure(mix_planar_into(scratch, inputs, kPass, mono_l, kPass, 3)), "");
    EXPECT_EQ(scratch.written, std::vector<bool>{true});
    EXPECT_EQ(scratch.output_planes.size(), 4u);
    // A canonical matrix carries the live flags of its sources.
    const EffectiveStage spread = stage_of(SK::Matrix, matrix({{P::L, {0.5f, 0.5f}}, {P::C, {0, 0, 1}}}));
    // L is live, so its row makes columns 1 and 2 live, and R is written although no input feeds
    // it. The row for C starts from a silent source and leaves C unwritten.
    ASSERT_EQ(failure(mix_planar_into(scratch, inputs, spread, quad, kPass, 3)), "");
    EXPECT_EQ(scratch.written, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(scratch.output_planes[1], (std::vector<float>{0.5f, 1, 1.5f}));
}

TEST(MixPasses, VaryingLaneRamp) {
    const ChannelPositions mono_l = ChannelPositions::from_live({P::L});
    const std::vector<float> pcm = {8, 8, 8, 8, 8, 8};
    // Four samples from 0 in steps of 0.25 give gains 0, 0.25, 0.5 and 0.75. After the last
    // segment the gain holds the value it was heading for, 1.0. Times 8 that is 0, 2, 4, 6, 8, 8.
    const VaryingLaneMatrix ramp{{{VaryingCoeff::ramp({{4, 0.0f, 0.25f}})}}};
    MixScratch scratch;
    const VaryingMixInput inputs[] = {{mono_l, ramp, pcm}};
    ASSERT_EQ(failure(mix_varying_into(scratch, inputs, kPass, mono_l, kPass, 6)), "");
    EXPECT_EQ(scratch.interleaved_output, (std::vector<float>{0, 2, 4, 6, 8, 8}));
    const std::vector<InputPlane> planes = {std::span(pcm)};
    const VaryingPlanarMixInput planar[] = {{mono_l, ramp, planes}};
    ASSERT_EQ(failure(mix_varying_planar_into(scratch, planar, kPass, mono_l, kPass, 6)), "");
    EXPECT_EQ(scratch.output_planes[0], (std::vector<float>{0, 2, 4, 6, 8, 8}));
    // A ramp that stays at zero is still a varying stage: the mix is not short-cut as silent.
    const VaryingLaneMatrix flat{{{VaryingCoeff::ramp({{6, 0.0f, 0.0f}})}}};
    const VaryingPlanarMixInput flat_planar[] = {{mono_l, flat, planes}};
    // The written flag follows from the kind of coefficient, not its values: a constant 0 would
    // leave the channel unwritten, a ramp of zeros marks it and fills it with zeros.
    ASSERT_EQ(failure(mix_varying_planar_into(scratch, flat_planar, kPass, mono_l, kPass, 6)), "");
    EXPECT_EQ(scratch.written, std::vector<bool>{true});
    EXPECT_EQ(scratch.output_planes[0], std::vector<float>(6, 0.0f));
}

TEST(MixPasses, ZeroSampleBlock) {
    const std::vector<float> none;
    const std::vector<InputPlane> planes = {std::span(none), std::span(none)};
    MixScratch scratch;
    // Samples left from an earlier block must be dropped, from the output and from the bus planes
    // alike, when a block has no samples.
    scratch.interleaved_output = {1, 2};
    scratch.bus_planes[0] = {5, 5};
    const MixInput inputs[] = {{kStereo, kInPass, none}};
    ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, 0)), "");
    EXPECT_TRUE(scratch.interleaved_output.empty());
    for (const auto& plane : scratch.bus_planes) EXPECT_TRUE(plane.empty());
    const PlanarMixInput planar[] = {{kStereo, kInPass, planes}};
    // Both planes start with one stale sample. The flags below still become true, since the matrix
    // has a non-zero coefficient for each channel, but the planes are empty.
    scratch.output_planes = {{1}, {2}};
    const EffectiveStage out = stage_of(SK::Matrix, matrix({{P::L, {1}}, {P::R, {0, 1}}}));
    ASSERT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, out, 0)), "");
    EXPECT_EQ(scratch.written, (std::vector<bool>{true, true}));
    EXPECT_TRUE(scratch.output_planes[0].empty());
    EXPECT_TRUE(scratch.output_planes[1].empty());
}

// ------------------------------------------------------------- the scalar reference

struct RefCoeff {
    // Set only for a constant equal to zero. Ramps and products keep it false even where their
    // values are all zero, because this flag decides which routes exist and which channels count
    // as written.
    bool zero = true;
    std::vector<float> v;  // one value per sample
};

// The comparison also holds for -0.0f, so a negative zero counts as no route.
RefCoeff ref(float c, std::size_t n) { return {c == 0.0f, std::vector<float>(n, c)}; }
RefCoeff ref(const VaryingCoeff& c, std::size_t n) {
    switch (c.kind) {
        case VaryingCoeff::Kind::Constant: return {c.is_zero(), std::vector<float>(n, c.value)};
        case VaryingCoeff::Kind::Ramp: return {false, reference_ramp(c.a, n)};
        case VaryingCoeff::Kind::Product: break;
    }
    // The two ramps are multiplied and rounded to a float before the result scales a sample.
    // Scaling the sample by one ramp and then by the other rounds at different points and could
    // change the last bit.
    std::vector<float> a = reference_ramp(c.a, n), b = reference_ramp(c.b, n), v(n);
    for (std::size_t t = 0; t < n; ++t) v[t] = b[t] * a[t];
    return {false, v};
}

using RefRow = std::vector<RefCoeff>;
// Mix matrices use rows, keyed by source position and kept in list order, which fixes the order of
// the sums. Input stages use lanes, indexed by slot. In both, coefficient j goes to column j + 1.
struct RefStage {
    enum class Kind { Silent, Passthrough, Matrix, Varying } kind = Kind::Silent;
    std::vector<std::pair<P, RefRow>> rows;  // mix matrices
    std::vector<RefRow> lanes;               // input stages
};

struct RefInput {
    ChannelPositions positions;
    RefStage stage;
    // An empty entry is a missing plane, which adds nothing and makes no column live. Interleaved
    // inputs fill in dead slots too, since those lanes are present in the samples.
    std::vector<std::optional<std::vector<float>>> lanes;  // per slot
};

struct RefResult {
    std::vector<std::vector<float>> channels;  // per output channel, one value per sample
    std::vector<bool> written;
};

// The mix computed sample by sample: for each sample, every input, lane row, column and matrix
// row in the documented order, each contribution a product then a sum.
RefResult reference_mix(const std::vector<RefInput>& inputs, const RefStage& canonical,
                        const ChannelPositions& layout, const RefStage& output, std::size_t n, bool planar) {
    using K = RefStage::Kind;
    const std::vector<P> channels = layout.get_live_positions();
    // Maps a position's one-based code to its place among the live channels. With a layout of [L,
    // dead, C], code 3 gives channel 1. A code outside the layout means the generator broke its
    // own rule, so it fails the test and returns 0 just to carry on.
    auto channel_of = [&](std::size_t code) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            if (code_of(channels[c]) == code) return c;
        }
        ADD_FAILURE() << "generated an unreachable output position";
        return std::size_t{0};
    };
    // Interleaved output has no unwritten channels, so its flags start true and stay so. Planar
    // flags start false and are raised below.
    RefResult result{std::vector<std::vector<float>>(channels.size(), std::vector<float>(n, 0.0f)),
                     std::vector<bool>(channels.size(), !planar)};
    bool silent = canonical.kind == K::Silent || output.kind == K::Silent;
    // Stays true for an empty input list, so a mix without inputs takes the silent path: zeros in
    // each channel and, for planar output, no flags raised.
    bool every_input_silent = true;
    for (const auto& in : inputs) every_input_silent = every_input_silent && in.stage.kind == K::Silent;
    if (silent || every_input_silent) return result;

    // Liveness is worked out once per block, before any sample. Index i stands for position code i
    // + 1, hence the - 1u at each lookup.
    std::array<bool, 10> bus_live{}, canonical_live{};
    for (const auto& in : inputs) {
        const auto& slots = in.positions.slots();
        if (in.stage.kind == K::Passthrough) {
            for (std::size_t k = 0; k < slots.size(); ++k) {
                if (slots[k] && in.lanes[k]) bus_live[code_of(*slots[k]) - 1u] = true;
            }
        } else if (in.stage.kind != K::Silent) {
            for (std::size_t k = 0; k < in.stage.lanes.size(); ++k) {
                // A route from a missing plane does not count, whatever its coefficients are.
                if (!in.lanes[k]) continue;
                for (std::size_t j = 0; j < in.stage.lanes[k].size(); ++j) {
                    if (!in.stage.lanes[k][j].zero) bus_live[j] = true;
                }
            }
        }
    }
    const bool canonical_routes = canonical.kind == K::Matrix || canonical.kind == K::Varying;
    // A column becomes live only if a live source has a non-zero coefficient into it. Several rows
    // may name the same position; their effects add up.
    for (const auto& [p, row] : canonical.rows) {
        // A varying stage skips sources that are silent or empty (a block of no samples).
        if (!bus_live[code_of(p) - 1u] || (canonical.kind == K::Varying && n == 0)) continue;
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (!row[j].zero) canonical_live[j] = true;
        }
    }
    // Without canonical routes the canonical stage is a passthrough, since silent ones have
    // already returned, and the output stage then reads the bus directly.
    const auto& source_live = canonical_routes ? canonical_live : bus_live;
    if (planar) {
        if (output.kind == K::Passthrough) {
            for (std::size_t c = 0; c < channels.size(); ++c)
                result.written[c] = source_live[code_of(channels[c]) - 1u];
        } else {
            // A matrix output ignores source_live: a non-zero coefficient marks its channel even
            // when the source is silent, and the plane then holds zeros.
            for (const auto& [p, row] : output.rows) {
                for (std::size_t k = 0; k < row.size(); ++k) {
                    if (!row[k].zero) result.written[channel_of(k + 1)] = true;
                }
            }
        }
    }

    for (std::size_t t = 0; t < n; ++t) {
        // Sums restart at +0.0 for each sample. Single-precision addition is not associative, so
        // the loops below must keep this nesting: inputs in order, then lanes, then columns.
        std::array<float, 10> bus{}, canon{};
        for (const auto& in : inputs) {
            const auto& slots = in.positions.slots();
            if (in.stage.kind == K::Passthrough) {
                for (std::size_t k = 0; k < slots.size(); ++k) {
                    // Layouts of inputs may repeat a position, so two lanes can add into one
                    // column here.
                    if (slots[k] && in.lanes[k]) bus[code_of(*slots[k]) - 1u] += (*in.lanes[k])[t];
                }
            } else if (in.stage.kind != K::Silent) {
                for (std::size_t k = 0; k < in.stage.lanes.size(); ++k) {
                    if (!in.lanes[k]) continue;
                    for (std::size_t j = 0; j < in.stage.lanes[k].size(); ++j) {
                        const RefCoeff& c = in.stage.lanes[k][j];
                        // One rounding for the product and one for the sum. A fused multiply-add
                        // rounds once and could differ in the last bit, which same_bits would
                        // report.
                        if (!c.zero) bus[j] += c.v[t] * (*in.lanes[k])[t];
                    }
                }
            }
        }
        for (const auto& [p, row] : canonical.rows) {
            // The bus is zero for such a source and the generated gains are finite, so its terms
            // would only add signed zeros. Leaving them out matches the liveness worked out above.
            if (planar && canonical.kind == K::Varying && !bus_live[code_of(p) - 1u]) continue;
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (!row[j].zero) canon[j] += row[j].v[t] * bus[code_of(p) - 1u];
            }
        }
        const auto& source = canonical_routes ? canon : bus;
        std::vector<float> out(channels.size(), 0.0f);
        if (output.kind == K::Passthrough) {
            // A plain copy without a gain, which relies on the layout having no position above 10
            // when the output stage is a passthrough.
            for (std::size_t c = 0; c < channels.size(); ++c) out[c] = source[code_of(channels[c]) - 1u];
        } else {
            for (const auto& [p, row] : output.rows) {
                for (std::size_t k = 0; k < row.size(); ++k) {
                    // Column k stands for position code k + 1, wherever that position sits in the
                    // layout. Rows are added in list order, and repeated sources add again.
                    if (!row[k].zero) out[channel_of(k + 1)] += row[k].v[t] * source[code_of(p) - 1u];
                }
            }
        }
        for (std::size_t c = 0; c < channels.size(); ++c) result.channels[c][t] = out[c];
    }
    return result;
}

// ------------------------------------------------------------- generated mixes

class Generator {
public:
    // The draws depend on the seed and on the order of the calls, so adding or moving a single
    // draw changes each mix generated after it. The standard leaves the distributions' algorithms
    // open, so another library may produce other mixes from the same seed.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Both ends are included: pick(0, 3) can return 0, 1, 2 or 3.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // Exactly 1.0f is drawn on purpose some of the time, since a continuous draw would hardly ever
    // hit unity.
    float gain() { return chance(0.15) ? 1.0f : std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng_); }
    float coefficient() { return chance(0.5) ? 0.0f : gain(); }

    // Up to three segments of 0 to 40 samples each. Blocks have at most 64 samples, so a ramp may
    // be empty, may end early and hold, or may run past the block.
    std::vector<RampSegment> segments() {
        std::vector<RampSegment> out(static_cast<std::size_t>(pick(0, 3)));
        for (auto& s : out) {
            s.length = static_cast<std::uint64_t>(pick(0, 40));
            s.start = gain();
            s.step = std::uniform_real_distribution<float>(-0.05f, 0.05f)(rng_);
        }
        return out;
    }

    // Two of the five cases are ordinary constants, and one each is a ramp, a product of two ramps
    // or a signed zero.
    VaryingCoeff varying() {
        switch (pick(0, 4)) {
            case 0:
            case 1: return VaryingCoeff::constant(coefficient());
            case 2: return VaryingCoeff::ramp(segments());
            case 3: return VaryingCoeff::product(segments(), segments());
        }
        // Reached for the value 4. Negative zero must be treated as no route, just like positive
        // zero.
        return VaryingCoeff::constant(chance(0.5) ? -0.0f : 0.0f);
    }

    // Slots with dead ones and positions from `lo` to `hi`; distinct when asked.
    ChannelPositions layout(int slots, int lo, int hi, bool distinct) {
        std::vector<ChannelPositions::Slot> out;
        // Indexed by position code, so hi has to stay below 64; the callers here ask for at most
        // 16.
        std::vector<bool> used(64, false);
        for (int k = 0; k < slots; ++k) {
            if (chance(0.25)) {
                out.emplace_back();
                continue;
            }
            int c = pick(lo, hi);
            // A repeated position turns into a dead slot instead of being drawn again, so the
            // layout keeps the requested slot count and may end up with more dead slots than the
            // 25% draw gives.
            if (distinct && used[static_cast<std::size_t>(c)]) {
                out.emplace_back();
                continue;
            }
            used[static_cast<std::size_t>(c)] = true;
            out.emplace_back(code(c));
        }
        return ChannelPositions(std::move(out));
    }

    // Mute and solo of a few positions, some of them beyond the bus.
    PositionStates states() {
        PositionStates out;
        // A position drawn twice overwrites its earlier state, so the result may hold fewer
        // entries than were drawn.
        for (int i = pick(0, 4); i > 0; --i) out[code(pick(1, 16))] = PositionState{chance(0.3), chance(0.3)};
        return out;
    }

    std::vector<float> signal(std::size_t n) {
        std::vector<float> out(n);
        for (float& x : out) x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_);
        return out;
    }

private:
    std::mt19937 rng_;
};

// One generated mix, held in both the kernel's and the reference's terms.
struct GeneratedMix {
    std::size_t samples = 0;
    std::deque<ChannelPositions> layouts;  // stable addresses
    // Appending to a deque leaves references to its earlier elements valid, where a growing vector
    // could move them. The entries of input_gains are made from the elements stored here while
    // more inputs are still being added.
    std::deque<EffectiveInputStage> input_stages;
    std::deque<VaryingLaneMatrix> varying_lanes;
    // Entry i belongs to input i, as in layouts, pcm, lanes, planes and ref_inputs. The two stage
    // deques do not share that index, because an input adds to just one of them.
    std::vector<InputStageGains> input_gains;
    std::vector<std::vector<float>> pcm;                 // interleaved
    std::vector<std::vector<std::vector<float>>> lanes;  // planar: per input, per slot
    // The planes view the sample buffers in lanes. Those buffers must not be resized once the
    // views exist.
    std::vector<std::vector<InputPlane>> planes;
    // The flags below say whether the constant or the varying form is the one in use; the other
    // stays at its default.
    EffectiveStage canonical_constant, output_constant;
    VaryingMixMatrix canonical_varying, output_varying;
    bool canonical_is_varying = false, output_is_varying = false;
    ChannelPositions output_layout;
    std::vector<RefInput> ref_inputs;
    RefStage ref_canonical, ref_output;
};

// Varying stages have no EffectiveStage kind, so they are never produced here and are set by hand
// in generate.
RefStage::Kind kind_of(SK kind) {
    return kind == SK::Silent        ? RefStage::Kind::Silent
           : kind == SK::Passthrough ? RefStage::Kind::Passthrough
                                     : RefStage::Kind::Matrix;
}

// Works for rows of plain floats and of VaryingCoeff; overload resolution picks the matching ref.
template <class Row>
RefRow ref_row(const Row& row, std::size_t n) {
    RefRow out;
    for (const auto& c : row) out.push_back(ref(c, n));
    return out;
}

// Builds only mixes that the passes accept, because the caller treats any error as a failure. Each
// stage is first made in the form the pass takes and then translated for the reference from that
// stored form, so both describe the same gains.
GeneratedMix generate(Generator& g, bool varying, bool planar) {
    using K = RefStage::Kind;
    GeneratedMix mix;
    // Covers the empty block, a single sample, odd lengths and a power of two.
    const std::size_t choices[] = {0, 1, 7, 33, 64};
    mix.samples = choices[g.pick(0, 4)];
    const std::size_t n = mix.samples;

    // Inputs: passthrough ones stay on the bus; matrix ones may carry positions past 10.
    // Enough inputs, at times, that one bus plane gathers several sweeps of contributions.
    const int input_count = g.chance(0.5) ? g.pick(0, 4) : g.pick(5, 14);
    for (int i = 0; i < input_count; ++i) {
        // 0 is silent, 1 passthrough, 2 a constant matrix and 3 a varying one. The last is drawn
        // only for the varying passes.
        int kind = g.pick(0, varying ? 3 : 2);
        // A passthrough lane lands on the column of its own position, so positions stop at 10
        // there. Matrix lanes are routed by coefficient index, so their own positions may go up to
        // 14.
        const ChannelPositions& layout =
            mix.layouts.emplace_back(g.layout(g.pick(1, 5), 1, kind == 1 ? 10 : 14, /*distinct=*/false));
        const auto& slots = layout.slots();
        RefInput in{layout, {}, {}};
        std::vector<float> interleaved(n * slots.size());
        std::vector<std::vector<float>> per_lane(slots.size());
        for (std::size_t k = 0; k < slots.size(); ++k) {
            // Samples are drawn for dead slots as well. In interleaved form they act as noise that
            // must not be heard in the result.
            per_lane[k] = g.signal(n);
            for (std::size_t t = 0; t < n; ++t) interleaved[t * slots.size() + k] = per_lane[k][t];
            // Planar inputs leave out some live planes; dead slots never carry one.
            const bool present = planar ? slots[k].has_value() && g.chance(0.8) : true;
            in.lanes.push_back(present ? std::optional(per_lane[k]) : std::nullopt);
        }
        if (kind == 0) {
            mix.input_gains.emplace_back(mix.input_stages.emplace_back(input_of(IK::Silent)));
            in.stage.kind = K::Silent;
        } else if (kind == 1) {
            mix.input_gains.emplace_back(mix.input_stages.emplace_back(input_of(IK::Passthrough)));
            in.stage.kind = K::Passthrough;
        } else if (kind == 2) {
            std::vector<std::vector<float>> rows(slots.size());
            for (std::size_t k = 0; k < slots.size(); ++k) {
                if (!slots[k] && !planar) continue;  // interleaved passes refuse routed dead lanes
                // At most ten coefficients, the width of the bus. An empty row is a lane that is
                // not routed.
                rows[k].resize(static_cast<std::size_t>(g.pick(0, 10)));
                for (float& c : rows[k]) c = g.coefficient();
            }
            EffectiveInputStage stage = input_of(IK::Matrix, lanes(rows));
            if (g.chance(0.5)) {
                // As the mixer node builds it: mute, solo and the input's gain, then classified.
                stage = effective_input_lanes(lanes(rows), g.chance(0.2), g.chance(0.3), g.chance(0.4),
                                              layout, g.gain())
                            .value();
            }
            mix.input_gains.emplace_back(mix.input_stages.emplace_back(std::move(stage)));
            // effective_input_lanes may return another kind than the matrix it was given, for
            // example silent, so the reference takes its kind from the stored result.
            const EffectiveInputStage& made = mix.input_stages.back();
            in.stage.kind = made.kind == IK::Silent        ? K::Silent
                            : made.kind == IK::Passthrough ? K::Passthrough
                                                           : K::Matrix;
            // These rows are the gains after any mute, solo and input gain have been worked in,
            // not the ones drawn above.
            for (const auto& row : made.lanes.rows()) in.stage.lanes.push_back(ref_row(row, n));
        } else {
            VaryingLaneMatrix m;
            m.rows.resize(slots.size());
            for (std::size_t k = 0; k < slots.size(); ++k) {
                if (!slots[k] && !planar) continue;
                // The same limits as for constant rows: ten columns at most, and in interleaved
                // mixes a dead lane keeps an empty row, since even a ramp of zeros would be
                // refused there.
                m.rows[k].resize(static_cast<std::size_t>(g.pick(0, 10)));
                for (auto& c : m.rows[k]) c = g.varying();
            }
            mix.input_gains.emplace_back(mix.varying_lanes.emplace_back(std::move(m)));
            in.stage.kind = K::Varying;
            for (const auto& row : mix.varying_lanes.back().rows) in.stage.lanes.push_back(ref_row(row, n));
        }
        mix.pcm.push_back(std::move(interleaved));
        mix.lanes.push_back(std::move(per_lane));
        mix.ref_inputs.push_back(std::move(in));
    }
    // Runs after the last input is stored, so the views point at the buffers in their final place.
    // The reference's lanes decide which planes are missing, which keeps the two descriptions in
    // step.
    for (std::size_t i = 0; i < mix.lanes.size(); ++i) {
        std::vector<InputPlane> planes;
        for (std::size_t k = 0; k < mix.lanes[i].size(); ++k) {
            planes.push_back(mix.ref_inputs[i].lanes[k] ? InputPlane(mix.lanes[i][k]) : std::nullopt);
        }
        mix.planes.push_back(std::move(planes));
    }

    // Canonical stage.
    int canonical_kind = g.pick(0, varying ? 9 : 6);
    // 0 gives silence, 1 to 3 passthrough, 4 to 6 a constant matrix and 7 to 9 a varying one. With
    // varying false the draw ends at 6.
    if (canonical_kind == 0) {
        mix.canonical_constant = stage_of(SK::Silent);
        mix.ref_canonical.kind = K::Silent;
    } else if (canonical_kind <= 3) {
        mix.canonical_constant = stage_of(SK::Passthrough);
        mix.ref_canonical.kind = K::Passthrough;
    } else if (canonical_kind <= 6) {
        // Constant matrices get one row at most for each position, in ascending order. Positions
        // left out contribute nothing.
        std::vector<ChannelMixMatrix::Row> rows;
        for (int p = 1; p <= 10; ++p) {
            if (g.chance(0.4)) continue;
            std::vector<float> row(static_cast<std::size_t>(g.pick(0, 10)));
            for (float& c : row) c = g.coefficient();
            rows.emplace_back(code(p), row);
        }
        mix.canonical_constant = stage_of(SK::Matrix, matrix(rows));
        if (g.chance(0.5))
            mix.canonical_constant = effective_canonical_matrix(matrix(rows), g.states()).value();
        // Read back after the optional rewrite by states, which may have changed the kind as well
        // as the gains.
        mix.ref_canonical.kind = kind_of(mix.canonical_constant.kind);
        for (const auto& [p, row] : mix.canonical_constant.matrix.rows()) {
            mix.ref_canonical.rows.emplace_back(p, ref_row(row, n));
        }
    } else {
        mix.canonical_is_varying = true;
        for (int r = g.pick(0, 6); r > 0; --r) {
            std::vector<VaryingCoeff> row(static_cast<std::size_t>(g.pick(0, 10)));
            // Any mixture of constants, ramps, products and signed zeros may appear within one
            // row.
            for (auto& c : row) c = g.varying();
            mix.canonical_varying.rows.emplace_back(code(g.pick(1, 10)), row);  // list order, repeats allowed
        }
        mix.ref_canonical.kind = K::Varying;
        for (const auto& [p, row] : mix.canonical_varying.rows)
            mix.ref_canonical.rows.emplace_back(p, ref_row(row, n));
    }

    // Output stage: a passthrough needs every output position on the bus; a matrix reaches only
    // positions of the layout, which may lie past 10.
    int output_kind = g.pick(0, varying ? 9 : 6);
    // Positions must be distinct because a repeated one is refused. The layout may have no slots,
    // or only dead ones, and the output then has no channels.
    mix.output_layout = g.layout(g.pick(0, 6), 1, output_kind <= 3 ? 10 : 16, /*distinct=*/true);
    // Indexed by position code, so coefficient k of a row looks up k + 1. Codes reach 16 here,
    // well within the 33 entries.
    std::vector<bool> in_layout(33, false);
    for (P p : mix.output_layout.get_live_positions()) in_layout[code_of(p)] = true;
    auto output_row_length = [&] { return static_cast<std::size_t>(g.pick(0, 16)); };
    if (output_kind == 0) {
        mix.output_constant = stage_of(SK::Silent);
        mix.ref_output.kind = K::Silent;
    } else if (output_kind <= 3) {
        mix.output_constant = stage_of(SK::Passthrough);
        mix.ref_output.kind = K::Passthrough;
    } else if (output_kind <= 6) {
        std::vector<ChannelMixMatrix::Row> rows;
        for (int p = 1; p <= 10; ++p) {
            if (g.chance(0.4)) continue;
            std::vector<float> row(output_row_length());
            // With a layout of [L, C], k = 1 stands for R and gets 0.0, which is accepted for an
            // absent position. Any other value there would make the pass return an error.
            for (std::size_t k = 0; k < row.size(); ++k) row[k] = in_layout[k + 1] ? g.coefficient() : 0.0f;
            rows.emplace_back(code(p), row);
        }
        mix.output_constant = stage_of(SK::Matrix, matrix(rows));
        if (g.chance(0.5)) {
            // The live positions are the same channel order the reference uses, and the result is
            // read back below because states and gain alter the rows.
            mix.output_constant = effective_output_matrix(matrix(rows), g.states(),
                                                          mix.output_layout.get_live_positions(), g.gain())
                                      .value();
        }
        mix.ref_output.kind = kind_of(mix.output_constant.kind);
        for (const auto& [p, row] : mix.output_constant.matrix.rows()) {
            mix.ref_output.rows.emplace_back(p, ref_row(row, n));
        }
    } else {
        mix.output_is_varying = true;
        for (int r = g.pick(0, 6); r > 0; --r) {
            std::vector<VaryingCoeff> row(output_row_length());
            for (std::size_t k = 0; k < row.size(); ++k) {
                // The filler has to be a constant zero: a ramp counts as a route even if all its
                // values are zero.
                row[k] = in_layout[k + 1] ? g.varying() : VaryingCoeff::constant(0.0f);
            }
            mix.output_varying.rows.emplace_back(code(g.pick(1, 10)), row);
        }
        mix.ref_output.kind = K::Varying;
        for (const auto& [p, row] : mix.output_varying.rows)
            mix.ref_output.rows.emplace_back(p, ref_row(row, n));
    }
    return mix;
}

// Made on demand from the finished mix instead of being stored in it. The matrices are direct
// members, so their addresses would change if the mix were moved.
StageGains canonical_of(const GeneratedMix& m) {
    return m.canonical_is_varying ? StageGains(m.canonical_varying) : StageGains(m.canonical_constant);
}
StageGains output_of(const GeneratedMix& m) {
    return m.output_is_varying ? StageGains(m.output_varying) : StageGains(m.output_constant);
}

// Stricter than comparing floats with ==: +0.0 and -0.0 differ here, and a NaN matches only a NaN
// with the same bits.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

void expect_interleaved(const MixScratch& scratch, const RefResult& want, std::size_t n, int round) {
    const std::size_t channels = want.channels.size();
    // Empty when there are no samples or no channels, and the pass's output must then be empty
    // too.
    std::vector<float> expected(n * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t t = 0; t < n; ++t) expected[t * channels + c] = want.channels[c][t];
    }
    EXPECT_TRUE(same_bits(scratch.interleaved_output, expected)) << "round " << round;
}

void expect_planar(const MixScratch& scratch, const RefResult& want, int round) {
    // Stops this helper on a mismatch, so the loop below does not index planes on the strength of
    // wrong flags. The caller's round goes on.
    ASSERT_EQ(scratch.written, want.written) << "round " << round;
    for (std::size_t c = 0; c < want.channels.size(); ++c) {
        // A plane that was not written may still hold samples of an earlier round, so its contents
        // are not compared.
        if (want.written[c]) {
            EXPECT_TRUE(same_bits(scratch.output_planes[c], want.channels[c])) << "round " << round;
        }
    }
}

// Many two-lane inputs, as a stereo bus gathers them: each bus plane sums its sources in input
// order (from zero, a product then a sum per source), however the pass groups them; lanes fed
// straight, crossed, scaled or to a third plane, over a block with a tail of odd frames.
TEST(MixPasses, ManyStereoInputsSumInInputOrder) {
    // An odd length, 1024 + 3, leaves a few frames over after any grouping by a power of two.
    const std::size_t n = 1027;
    const std::size_t count = 19;
    std::vector<std::vector<float>> pcm(count, std::vector<float>(2 * n));
    std::vector<EffectiveInputStage> stages;
    // rows[k][j]: lane k's gain into plane j (L, R, C).
    std::vector<std::vector<std::vector<float>>> routes;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t t = 0; t < 2 * n; ++t)
            pcm[i][t] = static_cast<float>((t * (7 + i) + 3 * i) % 97) / 41.0f - 1.1f;
        const float a = 1.0f / static_cast<float>(i + 3);
        const float b = 0.3f + 0.1f * static_cast<float>(i % 5);
        // Eight straight inputs, eight crossed, then a third plane among them.
        const std::size_t kind = i < 8 ? i % 2 : i < 16 ? 2 : (i % 2 == 0 ? 3 : 0);
        std::vector<std::vector<float>> rows;
        switch (kind) {
            case 0:
                stages.push_back(input_of(IK::Passthrough));
                // The passthrough written as gains of 1.0, which multiply exactly, so the expected
                // sum can treat all the inputs alike.
                rows = {{1.0f}, {0.0f, 1.0f}};
                break;
            case 1: rows = {{a}, {0.0f, b}}; break;
            case 2: rows = {{0.0f, a}, {b}}; break;
            // Lane 0 also goes to column 3 (C). The stereo output does not carry it, but the lane
            // now feeds two planes of the bus at once.
            default: rows = {{a, 0.0f, b}, {0.0f, b}}; break;
        }
        // Each turn of the loop adds exactly one stage, here or in the passthrough case, so
        // stages[i] belongs to input i.
        if (kind != 0) stages.push_back(input_of(IK::Matrix, lanes(rows)));
        routes.push_back(rows);
    }
    std::vector<MixInput> inputs;
    // Done in a loop of its own, after stages has stopped growing, so no stage moves once an input
    // has been made from it.
    for (std::size_t i = 0; i < count; ++i) inputs.push_back({kStereo, stages[i], pcm[i]});
    std::vector<float> expected(2 * n);
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t j = 0; j < 2; ++j) {
            float sum = 0.0f;
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t k = 0; k < 2; ++k) {
                    // Both lanes of input i are added before input i + 1. A crossed input reaches
                    // L from lane 1, so k must run over both lanes for each plane.
                    if (j < routes[i][k].size() && routes[i][k][j] != 0.0f)
                        sum = sum + routes[i][k][j] * pcm[i][2 * t + k];
                }
            }
            expected[2 * t + j] = sum;
        }
    }
    MixScratch scratch;
    // The second run starts from a used scratch. Anything left on the bus and added to again would
    // change the sums.
    for (int repeat = 0; repeat < 2; ++repeat) {
        ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, n)), "");
        EXPECT_TRUE(same_bits(scratch.interleaved_output, expected)) << "repeat " << repeat;
    }
}

// Many one-lane inputs, as a bus of mono tracks gathers them, interleaved and planar: each plane
// sums its sources in input order, however many the pass takes in one sweep (here more than two
// sweeps' worth, and a muted input among them).
TEST(MixPasses, ManyMonoInputsSumInInputOrder) {
    const std::size_t n = 515;
    const std::size_t count = 19;
    const ChannelPositions mono = ChannelPositions::from_live({P::C});
    std::vector<std::vector<float>> pcm(count, std::vector<float>(n));
    std::vector<std::vector<float>> gains;  // input i's gain into L and R
    std::vector<EffectiveInputStage> stages;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t t = 0; t < n; ++t)
            pcm[i][t] = static_cast<float>((t * (5 + i) + 7 * i) % 89) / 37.0f - 1.2f;
        // Input 11 is the muted one. Its zero gains make the expected sums skip it, and its stage
        // is silent rather than a matrix of zeros.
        const float a = i == 11 ? 0.0f : 1.0f / static_cast<float>(i + 2);
        const float b = i == 11 ? 0.0f : 0.2f + 0.15f * static_cast<float>(i % 6);
        gains.push_back({a, b});
        stages.push_back(i == 11 ? EffectiveInputStage::silent() : input_of(IK::Matrix, lanes({{a, b}})));
    }
    std::vector<float> expected(2 * n);
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t j = 0; j < 2; ++j) {
            float sum = 0.0f;
            for (std::size_t i = 0; i < count; ++i) {
                if (gains[i][j] != 0.0f) sum = sum + gains[i][j] * pcm[i][t];
            }
            expected[2 * t + j] = sum;
        }
    }
    std::vector<MixInput> inputs;
    std::vector<std::vector<InputPlane>> planes;
    for (std::size_t i = 0; i < count; ++i) {
        inputs.push_back({mono, stages[i], pcm[i]});
        planes.push_back({InputPlane(std::span<const float>(pcm[i]))});
    }
    std::vector<PlanarMixInput> planar;
    // Waits until planes is complete, because appending to it could move the lists that earlier
    // inputs refer to.
    for (std::size_t i = 0; i < count; ++i) planar.push_back({mono, stages[i], planes[i]});
    MixScratch scratch;
    ASSERT_EQ(failure(mix_into(scratch, inputs, kPass, kStereo, kPass, n)), "");
    EXPECT_TRUE(same_bits(scratch.interleaved_output, expected));
    ASSERT_EQ(failure(mix_planar_into(scratch, planar, kPass, kStereo, kPass, n)), "");
    for (std::size_t j = 0; j < 2; ++j) {
        // The channel's samples are picked out of the interleaved expectation, so both forms are
        // held to the same bits.
        std::vector<float> plane(n);
        for (std::size_t t = 0; t < n; ++t) plane[t] = expected[2 * t + j];
        EXPECT_TRUE(same_bits(scratch.output_planes[j], plane)) << "plane " << j;
    }
}

TEST(MixPasses, AgreeBitForBitWithTheScalarReference) {
    // A fixed seed makes a reported round and variant reproducible, provided the earlier rounds
    // still run, since each mix continues the same random sequence.
    Generator g(20261216);
    MixScratch scratch;  // shared across rounds, as a node keeps it
    for (int round = 0; round < 300; ++round) {
        for (int variant = 0; variant < 4; ++variant) {
            // Variants 0 and 1 are constant, 2 and 3 varying, and the odd ones planar. The scratch
            // therefore passes from one kind of mix to the next, with changing block lengths and
            // channel counts.
            const bool varying = variant >= 2, planar = variant % 2 == 1;
            GeneratedMix mix = generate(g, varying, planar);
            const RefResult want = reference_mix(mix.ref_inputs, mix.ref_canonical, mix.output_layout,
                                                 mix.ref_output, mix.samples, planar);
            KestrelResult<void> done;
            if (!varying && !planar) {
                std::vector<MixInput> inputs;
                for (std::size_t i = 0; i < mix.pcm.size(); ++i) {
                    // Dereferencing is valid because generate builds no varying input stage when
                    // varying is false.
                    inputs.push_back({mix.layouts[i], *mix.input_gains[i].constant, mix.pcm[i]});
                }
                done = mix_into(scratch, inputs, mix.canonical_constant, mix.output_layout,
                                mix.output_constant, mix.samples);
            } else if (!varying) {
                std::vector<PlanarMixInput> inputs;
                for (std::size_t i = 0; i < mix.pcm.size(); ++i) {
                    inputs.push_back({mix.layouts[i], *mix.input_gains[i].constant, mix.planes[i]});
                }
                done = mix_planar_into(scratch, inputs, mix.canonical_constant, mix.output_layout,
                                       mix.output_constant, mix.samples);
            } else if (!planar) {
                std::vector<VaryingMixInput> inputs;
                for (std::size_t i = 0; i < mix.pcm.size(); ++i) {
                    inputs.push_back({mix.layouts[i], mix.input_gains[i], mix.pcm[i]});
                }
                done = mix_varying_into(scratch, inputs, canonical_of(mix), mix.output_layout, output_of(mix),
                                        mix.samples);
            } else {
                std::vector<VaryingPlanarMixInput> inputs;
                for (std::size_t i = 0; i < mix.pcm.size(); ++i) {
                    inputs.push_back({mix.layouts[i], mix.input_gains[i], mix.planes[i]});
                }
                done = mix_varying_planar_into(scratch, inputs, canonical_of(mix), mix.output_layout,
                                               output_of(mix), mix.samples);
            }
            // Ends the whole test on the first refused mix, as the scratch then holds no result
            // worth comparing.
            ASSERT_EQ(failure(done), "") << "round " << round << " variant " << variant;
            if (planar) {
                expect_planar(scratch, want, round);
            } else {
                expect_interleaved(scratch, want, mix.samples, round);
            }
        }
    }
}

}  // namespace
}  // namespace kestrel::mix_passes_test

namespace kestrel::mix_passes_test {
namespace {

// Bit for bit, except that any NaN matches any NaN: which operand's NaN a sum passes on is not
// defined (the compiler may swap a sum's operands).
bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    // Sizes are compared first, both to catch a wrong block length and to keep the index valid for
    // b.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

// Long ramps are mixed from checked guesses rather than stored runs: over blocks long enough for
// many guessed groups, the sums must still be those of the sample-by-sample ramp values, where
// binades are crossed, steps round to ties, values pass zero, underflow or turn non-finite.
TEST(MixPasses, LongRampsMixBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Pairs of start and step. From 0.5 the step is one unit in the last place, from -2 the ramp
    // reaches zero after 512 samples, and 3e38 with steps of 1e36 passes the largest float after
    // about 40.
    const std::vector<std::pair<float, float>> ramps = {
        {1.0f, -1.0f / 1000}, {0.0f, 1.0f / 1000},   {0.7f, -0.0013f},    {-0.0f, 0.0f},
        {-0.0f, -0.0f},       {0.5f, 5.9604645e-8f}, {8192.0f, 0.5f},     {1e-38f, -1e-41f},
        {tiny, -tiny},        {3e38f, 1e36f},        {inf, -1.0f},        {nan, 0.1f},
        {0.3f, nan},          {1.0f / 3, 1e-9f},     {-2.0f, 0.00390625f}};
    const ChannelPositions mono_l = ChannelPositions::from_live({P::L});
    for (std::size_t n : {std::size_t{64}, std::size_t{200}, std::size_t{1000}}) {
        std::vector<float> first(n), second(n);
        for (std::size_t t = 0; t < n; ++t) {
            // Sample 15 is exactly zero: 15 × 37 = 555, which leaves 50 modulo 101, and 50 / 50 -
            // 1 = 0. Times an infinite gain that gives NaN, so the NaN rule of same_values is
            // needed.
            first[t] = static_cast<float>((t * 37) % 101) / 50.0f - 1.0f;
            // Every 17th sample is a negative zero, to bring the sign of zero products into the
            // sums.
            second[t] = t % 17 == 0 ? -0.0f : static_cast<float>((t * 11) % 13) / 7.0f - 0.9f;
        }
        for (const auto& [start, step] : ramps) {
            // The first input's ramp covers the block; the second's ends inside it (a stored run).
            const std::vector<RampSegment> a = {{n + 5, start, step}};
            // For n = 64 the first segment has 33 samples and the second starts over at 0.25 for
            // the remaining 31. The change of segment falls inside the block at each length.
            const std::vector<RampSegment> b = {{n / 2 + 1, -start, step}, {n, 0.25f, -step}};
            const std::vector<float> wa = reference_ramp(a, n), wb = reference_ramp(b, n);
            std::vector<float> want(n);
            // The sum starts from 0.0f, as a bus plane does. This matters for a first product of
            // -0.0: 0.0f + -0.0f is +0.0, so leaving the term out would expect the wrong sign.
            for (std::size_t t = 0; t < n; ++t) want[t] = (0.0f + wa[t] * first[t]) + wb[t] * second[t];
            const VaryingLaneMatrix ga{{{VaryingCoeff::ramp(a)}}}, gb{{{VaryingCoeff::ramp(b)}}};
            MixScratch scratch;
            const VaryingMixInput inputs[] = {{mono_l, ga, first}, {mono_l, gb, second}};
            ASSERT_EQ(failure(mix_varying_into(scratch, inputs, kPass, mono_l, kPass, n)), "");
            EXPECT_TRUE(same_values(scratch.interleaved_output, want)) << n << " samples, start " << start;
            const std::vector<InputPlane> pa = {std::span<const float>(first)},
                                          pb = {std::span<const float>(second)};
            const VaryingPlanarMixInput planar[] = {{mono_l, ga, pa}, {mono_l, gb, pb}};
            ASSERT_EQ(failure(mix_varying_planar_into(scratch, planar, kPass, mono_l, kPass, n)), "");
            EXPECT_TRUE(same_values(scratch.output_planes[0], want)) << n << " samples, start " << start;
        }
    }
    // Random ramps, weighted towards the cases a guess must get right, over blocks of whole and
    // broken groups of guesses.
    std::mt19937 rng(8112);
    // A single input with one ramp that spans the block, so a mismatch can come only from that
    // ramp and not from how the inputs are summed.
    for (std::size_t n : {std::size_t{1000}, std::size_t{130}}) {
        std::vector<float> source(n);
        for (std::size_t t = 0; t < n; ++t) source[t] = static_cast<float>((t * 37) % 101) / 50.0f - 1.0f;
        const std::vector<InputPlane> planes = {std::span<const float>(source)};
        for (int i = 0; i < 500; ++i) {
            // Continues the one random sequence across both block lengths, so the second length
            // meets other ramps than the first.
            const auto [start, step] = mix_test::random_ramp(rng);
            const std::vector<RampSegment> ramp = {{n, start, step}};
            const std::vector<float> w = reference_ramp(ramp, n);
            std::vector<float> want(n);
            for (std::size_t t = 0; t < n; ++t) want[t] = 0.0f + w[t] * source[t];
            const VaryingLaneMatrix gains{{{VaryingCoeff::ramp(ramp)}}};
            MixScratch scratch;
            const VaryingMixInput inputs[] = {{mono_l, gains, source}};
            ASSERT_EQ(failure(mix_varying_into(scratch, inputs, kPass, mono_l, kPass, n)), "");
            // Stops at the first mismatch and prints start and step as hexadecimal floats, which
            // give the exact values needed to repeat the case; rounded decimals might name a
            // neighbouring float that passes.
            ASSERT_TRUE(same_values(scratch.interleaved_output, want))
                << fmt::format("{} samples, start {:a} step {:a}", n, start, step);
            const VaryingPlanarMixInput planar[] = {{mono_l, gains, planes}};
            ASSERT_EQ(failure(mix_varying_planar_into(scratch, planar, kPass, mono_l, kPass, n)), "");
            ASSERT_TRUE(same_values(scratch.output_planes[0], want))
                << fmt::format("{} samples, start {:a} step {:a}", n, start, step);
        }
    }
}

}  // namespace
}  // namespace kestrel::mix_passes_test
