/*
 * Checks how the mix kernel decides what a stage has to do, how it fills coefficient runs, and
 * which inputs and layouts it refuses. Most tests walk a table of labelled cases: a matrix is
 * classified as Silent, Passthrough or Matrix, first as given and then after mute, solo and gain
 * have been applied to it. Ramps go through fill_coeff_run and are compared with reference_ramp,
 * the plain sample-by-sample sum, down to the bit. Refusals are compared by their full message
 * text, so rewording an error in the kernel breaks these tests.
 */
#include "kestrel/kestrel-core/mix_kernel.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-core/tests/mix_test_support.hpp"

namespace kestrel::mix_kernel_test {
namespace {

using P = ChannelPosition;
using SK = EffectiveStage::Kind;
using IK = EffectiveInputStage::Kind;
// Marks a dead slot in a list of positions and an absent plane in a list of input planes.
constexpr std::nullopt_t _ = std::nullopt;
constexpr float kInf = std::numeric_limits<float>::infinity();

using mix_test::code;
using mix_test::lanes;
using mix_test::matrix;
using mix_test::reference_ramp;

// Checks the error type on the way to the text, so one comparison of messages covers both. The
// check is non-fatal: a wrong type is recorded and the message is still compared.
std::string message_of(const KestrelError& e) {
    EXPECT_EQ(e.error_type(), ErrorType::InvalidArgument);
    return e.message();
}

// Turns a kind into text so that a failed EXPECT_STREQ prints words. Whatever is neither Silent
// nor Passthrough comes out as "Matrix", so a further kind would have to be added here or it would
// pass for Matrix.
const char* name(SK k) {
    return k == SK::Silent ? "Silent" : k == SK::Passthrough ? "Passthrough" : "Matrix";
}
const char* name(IK k) {
    return k == IK::Silent ? "Silent" : k == IK::Passthrough ? "Passthrough" : "Matrix";
}

// Codes 1 to 10 are the bus; code 0 has no place on it.
std::vector<P> bus_positions() {
    std::vector<P> out;
    for (int c = 1; c <= 10; ++c) out.push_back(code(c));
    return out;
}

// A row from position 11, one past the bus, to its own index only.
std::vector<float> diagonal_beyond_the_bus() {
    // A column index is the position's code minus one, so position 11 owns index 10 and the row
    // needs 11 entries to reach it.
    std::vector<float> row(11, 0.0f);
    row[10] = 1.0f;
    return row;
}

TEST(MixKernel, ChannelMixMatrixRowLimitsAndTrim) {
    // 32 coefficients are the widest row accepted, and the next check shows 33 refused.
    EXPECT_TRUE(ChannelMixMatrix::create({{P::L, std::vector<float>(32, 0.25f)}}).has_value());
    // R is also declared twice here, yet the error is about the width: the wide row is reported
    // before the repeated input.
    auto wide = ChannelMixMatrix::create({{P::L, {1}}, {P::R, std::vector<float>(33, 0.25f)}, {P::R, {1}}});
    ASSERT_FALSE(wide);
    EXPECT_EQ(message_of(wide.error()),
              "channel mix row for input R has 33 coefficients, exceeding the fixed bed width 32");
    // Trailing zeros are trimmed whatever their sign, so {0.5, 0, -0} is stored as {0.5}.
    EXPECT_EQ(matrix({{P::C, {0.5f, 0, -0.0f}}}).rows().at(P::C), std::vector<float>{0.5f});
    // The reported output index counts from zero: the third coefficient is index 2.
    auto infinite = ChannelMixMatrix::create({{P::C, {0, 0, -kInf}}});
    ASSERT_FALSE(infinite);
    EXPECT_EQ(message_of(infinite.error()),
              "channel mix coefficient from input C to output index 2 is not finite (-inf)");
}

// Passthrough demands that the matrix do nothing at all: each live position sits on the bus, has
// exactly 1 on its own diagonal and nothing else, and no other position has a row. A matrix
// without a nonzero coefficient is Silent. The remaining cases must be mixed as Matrix.
TEST(MixKernel, StageClassification) {
    struct Case {
        const char* label;
        std::vector<ChannelMixMatrix::Row> rows;
        std::vector<P> live;
        SK want;
    };
    // L, R and C own columns 0, 1 and 2, so R's diagonal row is {0, 1} and C's is {0, 0, 1}. The
    // test for unity is exact: 0.999 already makes a Matrix. Position 11 stays a Matrix even with
    // a lone 1 on its diagonal, because that column lies past the ten of the bus.
    const std::vector<Case> cases = {
        {"identity over the live positions", {{P::L, {1}}, {P::R, {0, 1}}}, {P::L, P::R}, SK::Passthrough},
        {"one diagonal at 0.999", {{P::L, {1}}, {P::R, {0, 0.999f}}}, {P::L, P::R}, SK::Matrix},
        {"all zeros", {{P::L, {0, 0}}, {P::R, {}}}, {P::L, P::R}, SK::Silent},
        {"empty", {}, {P::L, P::R}, SK::Silent},
        {"diagonal row of a position that is not live", {{P::L, {1}}, {P::R, {0, 1}}}, {P::L}, SK::Matrix},
        {"live position without a row", {{P::L, {1}}}, {P::L, P::R}, SK::Matrix},
        {"off-diagonal coefficient", {{P::L, {1, 0.5f}}, {P::R, {0, 1}}}, {P::L, P::R}, SK::Matrix},
        {"live position beyond the bus", {{code(11), std::vector<float>(11, 1.0f)}}, {code(11)}, SK::Matrix},
        {"a diagonal alone beyond the bus", {{code(11), diagonal_beyond_the_bus()}}, {code(11)}, SK::Matrix},
        {"one live position on its own diagonal", {{P::L, {1}}}, {P::L}, SK::Passthrough},
        {"no live positions", {{P::L, {1}}}, {}, SK::Matrix},
        {"every bus position", {{P::L, {1}}, {P::C, {0, 0, 1}}}, {P::L, P::C}, SK::Passthrough},
    };
    for (const auto& c : cases) {
        EffectiveStage stage = EffectiveStage::classify(matrix(c.rows), c.live);
        EXPECT_STREQ(name(stage.kind), name(c.want)) << c.label;
        // The stored matrix is compared for Matrix alone; these tests promise nothing about its
        // content in the other two kinds.
        if (stage.kind == SK::Matrix) {
            EXPECT_EQ(stage.matrix, matrix(c.rows)) << c.label;
        }
    }
}

// Same decision as for channel stages, but rows are numbered by lane and the descriptor says which
// position each lane carries.
TEST(MixKernel, InputStageClassification) {
    struct Case {
        const char* label;
        std::vector<std::vector<float>> rows;
        ChannelPositions descriptor;
        IK want;
    };
    const ChannelPositions stereo = ChannelPositions::from_live({P::L, P::R});
    // Three lanes with a dead one in the middle. Lane 2 carries R, so its identity row is {0, 1},
    // column 1 and not column 2: identity follows the position, not the lane number.
    const ChannelPositions gapped({P::L, _, P::R});
    // A dead lane must have an empty row to keep Passthrough; giving it 0.5 forces Matrix. So does
    // a row beyond the descriptor's slots, or a live lane that has no row.
    const std::vector<Case> cases = {
        {"identity", {{1}, {0, 1}}, stereo, IK::Passthrough},
        {"identity around a dead slot", {{1}, {}, {0, 1}}, gapped, IK::Passthrough},
        {"a dead slot routed", {{1}, {0.5f}, {0, 1}}, gapped, IK::Matrix},
        {"a row beyond the slots", {{1}, {0, 1}, {0, 0, 1}}, stereo, IK::Matrix},
        {"zeros", {{0}, {0, 0}}, stereo, IK::Silent},
        {"gain below one", {{0.5f}, {0, 1}}, stereo, IK::Matrix},
        {"swapped", {{0, 1}, {1}}, stereo, IK::Matrix},
        {"an off-diagonal coefficient in the first row", {{1, 0.5f}, {0, 1}}, stereo, IK::Matrix},
        {"a lane's own diagonal beyond the bus",
         {diagonal_beyond_the_bus()},
         ChannelPositions::from_live({code(11)}),
         IK::Matrix},
        {"live lane beyond the bus",
         {std::vector<float>(11, 1.0f)},
         ChannelPositions::from_live({code(11)}),
         IK::Matrix},
        {"live lane without a row", {{1}}, stereo, IK::Matrix},
    };
    for (const auto& c : cases) {
        EffectiveInputStage stage = EffectiveInputStage::classify(lanes(c.rows), c.descriptor);
        EXPECT_STREQ(name(stage.kind), name(c.want)) << c.label;
        if (stage.kind == IK::Matrix) {
            EXPECT_EQ(stage.lanes, lanes(c.rows)) << c.label;
        }
    }
}

// Mute, solo and gain are folded into the lane matrix before it is classified. Mute beats solo,
// and a solo on another input silences this one unless it is soloed too.
TEST(MixKernel, EffectiveInputLanes) {
    const ChannelPositions stereo = ChannelPositions::from_live({P::L, P::R});
    const LaneMixMatrix identity = lanes({{1}, {0, 1}});
    struct Case {
        const char* label;
        bool muted, soloed, any_soloed;
        float gain;
        IK want;
        std::string rows;  // the Matrix rows, when Matrix
    };
    // Gain scales the coefficients, so 0.5 turns the identity into [[0.5], [0.0, 0.5]], which is
    // no longer a Passthrough, while gain 0 leaves no nonzero coefficient and ends as Silent.
    const std::vector<Case> cases = {
        {"plain", false, false, false, 1.0f, IK::Passthrough, ""},
        {"muted", true, false, false, 1.0f, IK::Silent, ""},
        {"muted and soloed", true, true, true, 1.0f, IK::Silent, ""},
        {"another input soloed", false, false, true, 1.0f, IK::Silent, ""},
        {"soloed", false, true, true, 1.0f, IK::Passthrough, ""},
        {"half gain", false, false, false, 0.5f, IK::Matrix, "[[0.5], [0.0, 0.5]]"},
        {"zero gain", false, false, false, 0.0f, IK::Silent, ""},
    };
    for (const auto& c : cases) {
        auto stage = effective_input_lanes(identity, c.muted, c.soloed, c.any_soloed, stereo, c.gain);
        ASSERT_TRUE(stage) << c.label;
        EXPECT_STREQ(name(stage->kind), name(c.want)) << c.label;
        if (c.want == IK::Matrix) {
            EXPECT_EQ(stage->lanes.debug(), c.rows) << c.label;
        }
    }
    // The product is what must be finite: 1 × inf is inf, and the first bad coefficient, lane 0 to
    // column 0, is the one named.
    auto infinite = effective_input_lanes(identity, false, false, false, stereo, kInf);
    ASSERT_FALSE(infinite);
    EXPECT_EQ(message_of(infinite.error()), "lane 0's mix coefficient to column 0 is not finite (inf)");
    // inf × 0 makes the gain itself NaN. Multiplying the leading zero by NaN gives NaN as well, so
    // column 0 is reported although its coefficient was 0.
    auto nan = effective_input_lanes(lanes({{0, 0.5f}}), false, false, false, stereo, kInf * 0.0f);
    ASSERT_FALSE(nan);
    EXPECT_EQ(message_of(nan.error()), "lane 0's mix coefficient to column 0 is not finite (NaN)");
    // A muted input is silent before its gain is looked at.
    EXPECT_EQ(effective_input_lanes(identity, true, false, false, stereo, kInf)->kind, IK::Silent);
}

// Here mute and solo act on the source position, that is on whole rows. A state is written as
// {muted, soloed}.
TEST(MixKernel, EffectiveCanonicalMatrix) {
    // The row for code c has c entries and ends in 1, so the ten rows together form the identity
    // over the bus.
    std::vector<ChannelMixMatrix::Row> identity;
    for (int c = 1; c <= 10; ++c) {
        std::vector<float> row(static_cast<std::size_t>(c), 0.0f);
        row.back() = 1.0f;
        identity.emplace_back(code(c), row);
    }
    const ChannelMixMatrix full = matrix(identity);
    struct Case {
        const char* label;
        PositionStates states;
        SK want;
        std::string matrix;  // debug form, when Matrix
    };
    // One solo silences the positions that are not soloed. That holds even if the soloed position
    // is muted, or has no row in the matrix like position 12; nothing is left to play then, hence
    // Silent. States with both flags off change nothing.
    const std::vector<Case> cases = {
        {"no states", {}, SK::Passthrough, ""},
        {"L muted", {{P::L, {true, false}}}, SK::Matrix, ""},
        {"C soloed", {{P::C, {false, true}}}, SK::Matrix, ""},
        {"C soloed and muted", {{P::C, {true, true}}, {P::L, {false, false}}}, SK::Silent, ""},
        {"a position beyond the bus soloed", {{code(12), {false, true}}}, SK::Silent, ""},
        {"nothing engaged", {{P::L, {false, false}}}, SK::Passthrough, ""},
    };
    for (const auto& c : cases) {
        auto stage = effective_canonical_matrix(full, c.states);
        ASSERT_TRUE(stage) << c.label;
        EXPECT_STREQ(name(stage->kind), name(c.want)) << c.label;
    }
    // A silenced row is emptied but its key stays, so L remains as "L: []". Muting L gives the
    // same matrix here, and C's 0.5 into column 0 survives it: L is silenced as a source, not as a
    // destination.
    auto soloed =
        effective_canonical_matrix(matrix({{P::L, {1}}, {P::C, {0.5f, 0.5f}}}), {{P::C, {false, true}}});
    EXPECT_EQ(soloed->matrix.debug(), "{L: [], C: [0.5, 0.5]}");
    auto muted =
        effective_canonical_matrix(matrix({{P::L, {1}}, {P::C, {0.5f, 0.5f}}}), {{P::L, {true, false}}});
    EXPECT_EQ(muted->matrix.debug(), "{L: [], C: [0.5, 0.5]}");
}

// On the output side mute and solo act on destinations, that is on columns, and the gain scales
// what remains.
TEST(MixKernel, EffectiveOutputMatrix) {
    const ChannelMixMatrix stereo = matrix({{P::L, {1}}, {P::R, {0, 1}}, {P::C, {0.5f, 0.5f}}});
    struct Case {
        const char* label;
        PositionStates states;
        float gain;
        SK want;
        std::string matrix;  // debug form, when Matrix
    };
    // Muting R clears column 1: R's row {0, 1} becomes empty and C's {0.5, 0.5} is trimmed to
    // {0.5}. Soloing L at gain 0.5 leaves column 0 alone, so L gives 0.5 and C gives 0.5 × 0.5 =
    // 0.25. Unity gain still needs a Matrix because C is spread over both outputs.
    const std::vector<Case> cases = {
        {"unity", {}, 1.0f, SK::Matrix, "{L: [1.0], R: [0.0, 1.0], C: [0.5, 0.5]}"},
        {"gain", {}, 2.0f, SK::Matrix, "{L: [2.0], R: [0.0, 2.0], C: [1.0, 1.0]}"},
        {"R muted", {{P::R, {true, false}}}, 1.0f, SK::Matrix, "{L: [1.0], R: [], C: [0.5]}"},
        {"L soloed", {{P::L, {false, true}}}, 0.5f, SK::Matrix, "{L: [0.5], R: [], C: [0.25]}"},
        {"every destination muted", {{P::L, {true, false}}, {P::R, {true, true}}}, 1.0f, SK::Silent, ""},
        {"zero gain", {}, 0.0f, SK::Silent, ""},
    };
    for (const auto& c : cases) {
        auto stage = effective_output_matrix(stereo, c.states, {P::L, P::R}, c.gain);
        ASSERT_TRUE(stage) << c.label;
        EXPECT_STREQ(name(stage->kind), name(c.want)) << c.label;
        if (c.want == SK::Matrix) {
            EXPECT_EQ(stage->matrix.debug(), c.matrix) << c.label;
        }
    }
    // Without C's row the same two destinations at unity gain need no mixing.
    auto identity = effective_output_matrix(matrix({{P::L, {1}}, {P::R, {0, 1}}}), {}, {P::L, P::R}, 1.0f);
    EXPECT_EQ(identity->kind, SK::Passthrough);
    auto infinite = effective_output_matrix(stereo, {}, {P::L, P::R}, kInf);
    ASSERT_FALSE(infinite);
    EXPECT_EQ(message_of(infinite.error()),
              "channel mix coefficient from input L to output index 0 is not finite (inf)");
    EXPECT_EQ(bus_positions().size(), 10u);
}

// A segment is {length, start, step}: the value begins at start and grows by step after each
// sample. Past the last segment the run holds the value the sum had reached, not the last one
// written inside the segment.
TEST(MixKernel, CoefficientRuns) {
    struct Case {
        const char* label;
        VaryingCoeff coeff;
        std::size_t samples;
        std::vector<float> want;
    };
    // {4, 0, 0.25} writes 0, 0.25, 0.5, 0.75 and then holds 1.0. In {2, 1, 1}, {2, 10, -1} the sum
    // has reached 3 when the first segment ends, but the second starts afresh at 10, giving 1, 2,
    // 10, 9 and a held 8. A zero-length segment holds its start for good: the segment listed after
    // it is never reached, so {3, 0, 1} leaves no trace.
    const std::vector<Case> cases = {
        {"one segment then hold",
         VaryingCoeff::ramp({{4, 0.0f, 0.25f}}),
         6,
         {0, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {"no segments", VaryingCoeff::ramp({}), 3, {0, 0, 0}},
        {"constant", VaryingCoeff::constant(0.5f), 3, {0.5f, 0.5f, 0.5f}},
        {"next segment starts at its start",
         VaryingCoeff::ramp({{2, 1.0f, 1.0f}, {2, 10.0f, -1.0f}}),
         6,
         {1, 2, 10, 9, 8, 8}},
        {"a zero-length segment holds its start",
         VaryingCoeff::ramp({{1, 1.0f, 1.0f}, {0, 5.0f, 1.0f}, {3, 0, 1}}),
         4,
         {1, 5, 5, 5}},
        {"a zero-length first segment", VaryingCoeff::ramp({{0, 3.0f, 1.0f}, {3, 0, 1}}), 3, {3, 3, 3}},
        {"product scales the rising ramp",
         VaryingCoeff::product({{8, 0.5f, 0.0f}}, {{4, 0.0f, 0.25f}}),
         5,
         {0, 0.125f, 0.25f, 0.375f, 0.5f}},
        {"zero samples", VaryingCoeff::ramp({{4, 0.0f, 0.25f}}), 0, {}},
    };
    // Ten stale values, more than any case asks for, and the vector is reused from case to case.
    // The comparison includes the size, so the fill has to shrink the run to exactly the requested
    // count, down to none.
    std::vector<float> run = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (const auto& c : cases) {
        fill_coeff_run(c.coeff, c.samples, run);
        EXPECT_EQ(run, c.want) << c.label;
    }

    // Accumulated sample by sample, never start + k × step: with 0.1 the two part ways.
    const std::vector<RampSegment> tenth = {{1000, 0.0f, 0.1f}, {500, 3.0f, -0.003f}};
    // 1000 + 500 samples of ramp, then 100 held ones.
    fill_coeff_run(VaryingCoeff::ramp(tenth), 1600, run);
    EXPECT_EQ(run, reference_ramp(tenth, 1600));
    // Guards the test itself: if the sum and the product agreed at this sample, the comparison
    // above could not tell the two methods apart.
    EXPECT_NE(run[999], 999 * 0.1f);
    EXPECT_EQ(run[1599], run[1500]);  // held after the last segment

    // The factors change segment at different samples, a at 300 and b at 100 and 200, so the
    // product has to follow each one's breaks separately.
    const std::vector<RampSegment> a = {{300, 1.0f, -0.002f}};
    const std::vector<RampSegment> b = {{100, 0.0f, 0.01f}, {100, 1.0f, 0.0f}};
    fill_coeff_run(VaryingCoeff::product(a, b), 400, run);
    std::vector<float> ra = reference_ramp(a, 400), rb = reference_ramp(b, 400);
    for (std::size_t t = 0; t < 400; ++t) ASSERT_EQ(run[t], rb[t] * ra[t]) << t;

    // A constant zero counts as zero with either sign. A ramp does not, even one whose samples
    // would all be 0, and neither does NaN.
    EXPECT_TRUE(VaryingCoeff::constant(-0.0f).is_zero());
    EXPECT_FALSE(VaryingCoeff::ramp({{4, 0.0f, 0.0f}}).is_zero());
    EXPECT_FALSE(VaryingCoeff::constant(std::numeric_limits<float>::quiet_NaN()).is_zero());
}

// Runs are filled a chunk at a time from guesses checked against the recurrence: every value must
// still be bit-identical to the sample-by-sample sum, where binades are crossed, steps round to
// ties, values pass through zero, underflow, overflow or turn NaN, and segments end mid-chunk.
TEST(MixKernel, CoeffRunsMatchTheRecurrenceBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Picked for the edges of float: 3e38 overflows once 1e38 is added, 1.17e-38 lies just below
    // the smallest normal value, and 1 - 1e-7 and 2 - 1e-6 sit right under a binade.
    const std::vector<float> starts = {0.0f,  -0.0f,       1.0f,  -1.0f, 0.5f,         0.999f,      1e-3f,
                                       3e38f, 1.17e-38f,   tiny,  inf,   nan,          8192.0f,     -2.0f,
                                       0.7f,  1.0f / 3.0f, 16.0f, -0.3f, 1.0f - 1e-7f, 2.0f - 1e-6f};
    // 5.9604645e-8 is 2^-24, half the spacing of floats just above 1. Added to 1 it is an exact
    // tie that rounds back to 1, while 6e-8 is past the half and moves up a full 2^-23. 1e-8 is
    // lost at 1 altogether.
    const std::vector<float> steps = {0.0f,         -0.0f,    1.0f / 1024, -1.0f / 1024,  0.1f,   -0.003f,
                                      1e-8f,        -1e-8f,   6e-8f,       5.9604645e-8f, 1e-30f, tiny,
                                      -tiny,        1e38f,    nan,         inf,           -inf,   0.5f / 128,
                                      -0.5f / 1024, 1.0f / 3, 2.0f,        -0.7f};
    const std::vector<std::uint64_t> lengths = {0, 1, 15, 16, 17, 100, 1000};
    std::vector<float> run;
    // Compares bit patterns because float equality would accept -0 for 0 and reject NaN against
    // NaN. The size is asserted first so that the loop cannot read past the end of want. A failed
    // ASSERT leaves just this lambda, so the sweep goes on to its next case.
    auto expect_same = [](const std::vector<float>& got, const std::vector<float>& want,
                          const std::string& what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (std::size_t t = 0; t < got.size(); ++t) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[t]), std::bit_cast<std::uint32_t>(want[t]))
                << what << " at sample " << t;
        }
    };
    for (float start : starts) {
        for (float step : steps) {
            for (std::uint64_t length : lengths) {
                const std::vector<RampSegment> one = {{length, start, step}};
                // The second segment mirrors the first for 37 samples, so the value and its
                // direction jump at the sample where the first one ends.
                const std::vector<RampSegment> two = {{length, start, step}, {37, -start, -step}};
                const std::string what = fmt::format("start {} step {} length {}", start, step, length);
                // 1100 samples outlast the longest pair, 1000 + 37, so the held tail is compared
                // too.
                fill_coeff_run(VaryingCoeff::ramp(one), 1100, run);
                expect_same(run, reference_ramp(one, 1100), what);
                fill_coeff_run(VaryingCoeff::ramp(two), 1100, run);
                expect_same(run, reference_ramp(two, 1100), what + " then a second segment");
            }
        }
    }
    // Sums that land on a binade's lowest value from above, with the exact sum below it, where the
    // finer spacing underneath rounds them elsewhere (1 + u - 1.4u gives 1 - u/2, not 1).
    const float u = std::ldexp(1.0f, -23);
    // From 1 + 16u, subtracting 1.4u rounds to a drop of one u each time, down to 1 + u after 15
    // steps. The next exact sum is 1 - 0.4u; below 1 floats are u/2 apart, so it rounds to 1 -
    // u/2. The other pairs do the same from below -1, around 0.5 and with a larger step.
    for (const auto& [start, step] : std::vector<std::pair<float, float>>{{1.0f + 16 * u, -1.4f * u},
                                                                          {1.0f + 32 * u, -1.4f * u},
                                                                          {-1.0f - 48 * u, 1.3f * u},
                                                                          {0.5f + 32 * u, -1.3f * u},
                                                                          {1.0f + 64 * u, -4.3f * u}}) {
        const std::vector<RampSegment> one = {{200, start, step}};
        fill_coeff_run(VaryingCoeff::ramp(one), 200, run);
        // {:a} prints hexadecimal floats, so a failing start and step can be copied back without
        // loss.
        expect_same(run, reference_ramp(one, 200), fmt::format("start {:a} step {:a}", start, step));
    }
    // Random ramps, weighted towards the cases a guess must get right.
    std::mt19937 rng(29);
    for (int i = 0; i < 5000; ++i) {
        const auto [start, step] = mix_test::random_ramp(rng);
        const std::vector<RampSegment> one = {{1100, start, step}};
        fill_coeff_run(VaryingCoeff::ramp(one), 1100, run);
        expect_same(run, reference_ramp(one, 1100), fmt::format("start {:a} step {:a}", start, step));
    }
    // Products: b × a per sample, each factor's run bit-identical, across the 256-sample chunks.
    const std::vector<RampSegment> a = {{700, 0.999f, -0.0013f}, {400, -0.25f, 1e-7f}};
    // The zero-length segment pins b to exactly 1 from sample 300 on, in place of the rounded sum
    // of 300 steps of 1/300. The breaks at 300, 700 and 1100 all fall inside a 256-sample chunk.
    const std::vector<RampSegment> b = {{300, 0.0f, 1.0f / 300}, {0, 1.0f, 0.0f}};
    fill_coeff_run(VaryingCoeff::product(a, b), 1300, run);
    std::vector<float> ra = reference_ramp(a, 1300), rb = reference_ramp(b, 1300), want(1300);
    for (std::size_t t = 0; t < want.size(); ++t) want[t] = rb[t] * ra[t];
    expect_same(run, want, "product");
}

TEST(MixKernel, InputChecks) {
    struct Case {
        const char* label;
        std::size_t lanes, length, samples;
        std::string want;  // "" when accepted
    };
    // With a 64-bit size_t this is 2^63. Times 2 lanes it wraps to 0, which would match the length
    // 0 given below, so the overflow must be caught before the lengths are compared.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 + 1;
    // Interleaved input carries dead slots as well: three lanes at 4 samples need 12 values, not
    // the 8 that two live lanes would fill.
    const std::vector<Case> cases = {
        {"exact", 3, 12, 4, ""},
        {"dead slot counts as a lane", 3, 8, 4,
         "mixer input 2: pcm length 8 does not equal samples 4 × lanes 3 (12)"},
        {"zero samples", 2, 0, 0, ""},
        {"overflow", 2, 0, huge, "mixer input 2: samples 9223372036854775808 × lanes 2 overflows usize"},
    };
    for (const auto& c : cases) {
        auto valid = validate_input_pcm(2, c.lanes, c.length, c.samples);
        EXPECT_EQ(valid ? std::string() : message_of(valid.error()), c.want) << c.label;
    }

    const std::vector<float> four(4, 0.0f), three(3, 0.0f);
    const ChannelPositions gapped({P::L, _, P::R});
    struct PlanarCase {
        const char* label;
        std::vector<InputPlane> planes;
        std::string want;
    };
    // A live slot may lack its plane, but a dead slot must not have one, and the plane count must
    // equal the slot count. Planes are examined in slot order: with plane 0 short and plane 1 on
    // the dead slot, the error names plane 0.
    const std::vector<PlanarCase> planar = {
        {"every live slot", {four, _, four}, ""},
        {"absent planes", {_, _, _}, ""},
        {"too few planes", {four, _}, "mixer input 1: 2 planes does not equal the descriptor's 3 slots"},
        {"plane on the dead slot",
         {four, four, four},
         "mixer input 1: plane 1 sits on a dead slot, which carries no position"},
        {"short plane", {four, _, three}, "mixer input 1: plane 2 length 3 does not equal samples 4"},
        {"dead slot before length",
         {three, four, _},
         "mixer input 1: plane 0 length 3 does not equal samples 4"},
    };
    for (const auto& c : planar) {
        auto valid = validate_planar_input(1, gapped, c.planes, 4);
        EXPECT_EQ(valid ? std::string() : message_of(valid.error()), c.want) << c.label;
    }
}

TEST(MixKernel, OutputChannelMap) {
    auto channels = output_channel_map(ChannelPositions({P::L, _, P::R}));
    ASSERT_TRUE(channels);
    EXPECT_EQ(*channels, (std::vector<P>{P::L, P::R}));
    // The map keeps slot order and does not sort by code, so position 40 stays ahead of C.
    // Positions beyond the bus are accepted here.
    EXPECT_EQ(*output_channel_map(ChannelPositions({_, code(40), P::C})), (std::vector<P>{code(40), P::C}));
    // Two slots with the same position would share one key in the output stage, so the layout is
    // refused, and the message prints it whole with its dead slot.
    auto twice = output_channel_map(ChannelPositions({P::L, P::R, _, P::L}));
    ASSERT_FALSE(twice);
    EXPECT_EQ(
        message_of(twice.error()),
        "mixer output layout [L, R, _, L] carries position L on more than one slot; the output stage keys "
        "positions");
}

// A new scratch holds no samples and flags no plane as live, so a first mix starts from empty
// buffers.
TEST(MixKernel, FreshScratch) {
    MixScratch scratch;
    for (const auto& plane : scratch.bus_planes) EXPECT_TRUE(plane.empty());
    for (const auto& plane : scratch.canonical_planes) EXPECT_TRUE(plane.empty());
    EXPECT_TRUE(scratch.interleaved_output.empty());
    EXPECT_TRUE(scratch.output_planes.empty());
    EXPECT_TRUE(scratch.written.empty());
    for (bool live : scratch.bus_live) EXPECT_FALSE(live);
    for (bool live : scratch.canonical_live) EXPECT_FALSE(live);
    EXPECT_TRUE(scratch.coeff_run.empty());
}

}  // namespace
}  // namespace kestrel::mix_kernel_test
