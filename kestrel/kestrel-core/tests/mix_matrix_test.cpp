/*
 * Checks the two mix matrix types and the soundstage fold-downs built on them. LaneMixMatrix
 * numbers its rows by lane and ChannelMixMatrix keys them by input position; both trim trailing
 * zeros on creation, which is what makes equality and hashing independent of how a row was
 * written. The fold-downs are compared with a hand-written table of gains. Their delivery
 * positions are then derived from a kind and turned back into one.
 */
#include "kestrel/kestrel-core/mix_matrix.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {
namespace mix_matrix_test {
namespace {

using P = ChannelPosition;
using K = SoundstageDownmix::Kind;
// Marks a dead slot in a list of positions.
constexpr std::nullopt_t _ = std::nullopt;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// g is the square root of one half as a float, and h is half of g. The folds are compared exactly,
// so the digits must round to the very floats the matrices hold.
constexpr float g = 0.70710677f;
constexpr float h = 0.35355338f;

P code(int c) { return position_from_code(static_cast<std::uint8_t>(c)); }

// Records a wrong error type without stopping, then returns the text for the caller to compare.
std::string message_of(const KestrelError& e) {
    EXPECT_EQ(e.error_type(), ErrorType::InvalidArgument);
    return e.message();
}

// One string serves both outcomes: the debug form if creation succeeds, the error message if not.
// A case that succeeds where it should fail therefore shows up as a text mismatch.
TEST(LaneMixMatrix, Construction) {
    struct Case {
        const char* label;
        std::vector<std::vector<float>> rows;
        std::string want;  // debug form, or the error message
    };
    // Rows are trimmed first and trailing empty rows dropped next, so {{0.5, -0}, {0, 0}} ends as
    // [[0.5]]. An empty row in front of a filled one has to stay, because a row's index is its
    // lane number. 32 zeros pass the width limit and then trim away to nothing.
    const std::vector<Case> cases = {
        {"trailing zeros and empty rows dropped", {{1, 0, 0}, {}}, "[[1.0]]"},
        {"negative zero counts as zero", {{0.5f, -0.0f}, {0, 0}}, "[[0.5]]"},
        {"inner empty row kept", {{}, {0, 1}}, "[[], [0.0, 1.0]]"},
        {"empty", {}, "[]"},
        {"33 coefficients",
         {{1}, std::vector<float>(33, 1.0f)},
         "lane 1's mix row has 33 coefficients, exceeding the fixed bed width 32"},
        {"32 coefficients fit", {std::vector<float>(32, 0.0f)}, "[]"},
        {"NaN", {{1, kNaN}}, "lane 0's mix coefficient to column 1 is not finite (NaN)"},
        {"inf", {{}, {}, {0, 0, kInf}}, "lane 2's mix coefficient to column 2 is not finite (inf)"},
        {"-inf", {{-kInf}}, "lane 0's mix coefficient to column 0 is not finite (-inf)"},
    };
    for (const auto& c : cases) {
        auto m = LaneMixMatrix::create(c.rows);
        EXPECT_EQ(m ? m->debug() : message_of(m.error()), c.want) << c.label;
    }
}

// Each lane gets a single 1 in the column of its position, which is the position's code minus one.
TEST(LaneMixMatrix, IdentityFromPositions) {
    struct Case {
        ChannelPositions lanes;
        std::string want;
    };
    // C in slot 1 gives [0, 0, 1] as row 1, with an empty row before it for the dead slot; a dead
    // slot at the end leaves no row. RTM, code 10, fills the last column. Codes 11 and 0 both lie
    // outside 1 to 10 and are refused with the same wording.
    const std::vector<Case> cases = {
        {ChannelPositions({P::L, P::R}), "[[1.0], [0.0, 1.0]]"},
        {ChannelPositions({_, P::C}), "[[], [0.0, 0.0, 1.0]]"},
        {ChannelPositions({P::L, _}), "[[1.0]]"},
        {ChannelPositions({P::RTM}), "[[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0]]"},
        {ChannelPositions({P::L, code(11)}),
         "lane 1 at position CHANNEL_POSITION_11 overflows the canonical bus (10); supply an explicit "
         "down-map AudioMixMatrix"},
        {ChannelPositions({code(0)}),
         "lane 0 at position CHANNEL_POSITION_0 overflows the canonical bus (10); supply an explicit "
         "down-map AudioMixMatrix"},
    };
    for (const auto& c : cases) {
        auto m = LaneMixMatrix::identity_from_positions(c.lanes);
        EXPECT_EQ(m ? m->debug() : message_of(m.error()), c.want) << c.lanes.debug();
    }
}

TEST(LaneMixMatrix, EqualityAndHash) {
    // Dereferences the result unchecked, so it may be given valid rows alone.
    auto make = [](std::vector<std::vector<float>> rows) { return *LaneMixMatrix::create(std::move(rows)); };
    auto hash = [](const LaneMixMatrix& m) {
        KEHasher hasher;
        m.hash(hasher);
        return hasher.finish_u128();
    };
    // Trimming happens at creation, so {1, 0} and {1} are the same matrix and must hash alike.
    EXPECT_EQ(make({{1, 0}}), make({{1}}));
    EXPECT_EQ(hash(make({{1, 0}})), hash(make({{1}})));
    EXPECT_NE(make({{1}}), make({{0, 1}}));
    EXPECT_NE(make({{0.5f, 1}}), make({{0.5f, 0.25f}}));
    // A lane more is another matrix, also when it comes before the lanes both have.
    EXPECT_NE(make({{1}}), make({{1}, {0, 1}}));
    EXPECT_NE(make({{0, 1}}), make({{}, {0, 1}}));
    // The zero stands before a 1, so trimming cannot remove it. The two signs compare equal
    // although their bits differ, and the hash has to agree with that: it must not depend on the
    // sign of a zero.
    EXPECT_EQ(make({{-0.0f, 1}}), make({{0.0f, 1}}));
    EXPECT_EQ(hash(make({{-0.0f, 1}})), hash(make({{0.0f, 1}})));
    // An empty matrix feeds nothing; a leading empty row feeds one zero length.
    EXPECT_EQ(hash(make({})), KEHasher().finish_u128());
    // Spells out what is fed, in order: length 0 for the first row, length 1 for the second, then
    // its coefficient. The lengths keep {{}, {1}} apart from {{1}}.
    KEHasher one_empty_row;
    one_empty_row.write_u64(0);
    one_empty_row.write_u64(1);
    one_empty_row.write_f32(1.0f);
    EXPECT_EQ(hash(make({{}, {1}})), one_empty_row.finish_u128());
}

// Rows are keyed by input position, so their order in the argument does not matter, and a position
// declared twice is an error instead of a sum or an overwrite.
TEST(ChannelMixMatrix, Construction) {
    struct Case {
        const char* label;
        std::vector<ChannelMixMatrix::Row> rows;
        std::string want;
    };
    // An all-zero row stays as an empty one here, since its key still says that the input was
    // declared; a lane matrix would drop it at the end. The too-wide row consists of 33 zeros,
    // which shows that width is measured before trimming.
    const std::vector<Case> cases = {
        {"ordered by input code", {{P::R, {0, 1}}, {P::L, {1}}}, "{L: [1.0], R: [0.0, 1.0]}"},
        {"empty row kept", {{P::LFE, {0, 0}}}, "{LFE: []}"},
        {"duplicate input",
         {{P::C, {1}}, {P::C, {0.5f}}},
         "channel mix matrix declares input C more than once"},
        {"too wide",
         {{code(12), std::vector<float>(33, 0.0f)}},
         "channel mix row for input CHANNEL_POSITION_12 has 33 coefficients, exceeding the fixed bed width "
         "32"},
        {"not finite",
         {{P::L, {0, 0, 0, kNaN}}},
         "channel mix coefficient from input L to output index 3 is not finite (NaN)"},
    };
    for (const auto& c : cases) {
        auto m = ChannelMixMatrix::create(c.rows);
        EXPECT_EQ(m ? m->debug() : message_of(m.error()), c.want) << c.label;
    }
    // Built with R first, yet L leads the rows: they are held in order of position code.
    auto m = *ChannelMixMatrix::create({{P::R, {0, 1}}, {P::L, {1}}});
    EXPECT_EQ(m.rows().begin()->first, P::L);
    EXPECT_EQ(m, *ChannelMixMatrix::create({{P::L, {1, 0}}, {P::R, {0, 1}}}));
    EXPECT_NE(m, *ChannelMixMatrix::create({{P::L, {1}}}));
    // As many rows, but another coefficient, or the same row from another input.
    EXPECT_NE(m, *ChannelMixMatrix::create({{P::L, {1}}, {P::R, {0, 0.5f}}}));
    EXPECT_NE(m, *ChannelMixMatrix::create({{P::L, {1}}, {P::C, {0, 1}}}));
}

// The fold-down table: input -> (output, gain) per layout; anything else is 0.
using Fold = std::map<P, std::vector<std::pair<P, float>>>;

// Built on the first call and shared afterwards; the reference stays valid until the program ends.
const std::map<K, Fold>& expected_folds() {
    // Mono takes L, R and C at 0.5 and the surround and top inputs at h. LFE is dropped in Mono,
    // Stereo and Quad, which have no such output, and kept from 5.1 upwards. In 7.1 the tops go to
    // LS and RS at g, not to the rear pair, and 7.1.2 is the identity over all ten positions.
    static const std::map<K, Fold> folds = {
        {K::Mono,
         {{P::L, {{P::C, 0.5f}}},
          {P::R, {{P::C, 0.5f}}},
          {P::C, {{P::C, 0.5f}}},
          {P::LFE, {}},
          {P::LS, {{P::C, h}}},
          {P::RS, {{P::C, h}}},
          {P::LRS, {{P::C, h}}},
          {P::RRS, {{P::C, h}}},
          {P::LTM, {{P::C, h}}},
          {P::RTM, {{P::C, h}}}}},
        {K::Stereo,
         {{P::L, {{P::L, 1}}},
          {P::R, {{P::R, 1}}},
          {P::C, {{P::L, g}, {P::R, g}}},
          {P::LFE, {}},
          {P::LS, {{P::L, 0.5f}}},
          {P::RS, {{P::R, 0.5f}}},
          {P::LRS, {{P::L, 0.5f}}},
          {P::RRS, {{P::R, 0.5f}}},
          {P::LTM, {{P::L, 0.5f}}},
          {P::RTM, {{P::R, 0.5f}}}}},
        {K::Quad,
         {{P::L, {{P::L, 1}}},
          {P::R, {{P::R, 1}}},
          {P::C, {{P::L, g}, {P::R, g}}},
          {P::LFE, {}},
          {P::LS, {{P::LS, 1}}},
          {P::RS, {{P::RS, 1}}},
          {P::LRS, {{P::LS, g}}},
          {P::RRS, {{P::RS, g}}},
          {P::LTM, {{P::LS, g}}},
          {P::RTM, {{P::RS, g}}}}},
        {K::Surround5_1,
         {{P::L, {{P::L, 1}}},
          {P::R, {{P::R, 1}}},
          {P::C, {{P::C, 1}}},
          {P::LFE, {{P::LFE, 1}}},
          {P::LS, {{P::LS, 1}}},
          {P::RS, {{P::RS, 1}}},
          {P::LRS, {{P::LS, g}}},
          {P::RRS, {{P::RS, g}}},
          {P::LTM, {{P::LS, g}}},
          {P::RTM, {{P::RS, g}}}}},
        {K::Surround7_1,
         {{P::L, {{P::L, 1}}},
          {P::R, {{P::R, 1}}},
          {P::C, {{P::C, 1}}},
          {P::LFE, {{P::LFE, 1}}},
          {P::LS, {{P::LS, 1}}},
          {P::RS, {{P::RS, 1}}},
          {P::LRS, {{P::LRS, 1}}},
          {P::RRS, {{P::RRS, 1}}},
          {P::LTM, {{P::LS, g}}},
          {P::RTM, {{P::RS, g}}}}},
        {K::Surround7_1_2,
         {{P::L, {{P::L, 1}}},
          {P::R, {{P::R, 1}}},
          {P::C, {{P::C, 1}}},
          {P::LFE, {{P::LFE, 1}}},
          {P::LS, {{P::LS, 1}}},
          {P::RS, {{P::RS, 1}}},
          {P::LRS, {{P::LRS, 1}}},
          {P::RRS, {{P::RRS, 1}}},
          {P::LTM, {{P::LTM, 1}}},
          {P::RTM, {{P::RTM, 1}}}}},
    };
    return folds;
}

TEST(SoundstageDownmix, FoldMatricesMatchTheTable) {
    for (const auto& [kind, fold] : expected_folds()) {
        SoundstageDownmix downmix(kind);
        ChannelMixMatrix m = downmix.fold_matrix();
        SCOPED_TRACE(downmix.debug());
        // Ten rows, together with the ten codes looked up below, mean that no other input has a
        // row.
        ASSERT_EQ(m.rows().size(), 10u);
        for (int in = 1; in <= 10; ++in) {
            ASSERT_TRUE(m.rows().contains(code(in)));  // every soundstage input has a row
            const auto& gains = fold.at(code(in));
            // Goes past both ends on purpose: code 0 has no column and codes above 10 lie beyond
            // the longest row. get has to answer 0 there.
            for (int out = 0; out <= 32; ++out) {
                // An output that the table does not list must have gain 0.
                float want = 0.0f;
                for (auto [o, gain] : gains) {
                    if (o == code(out)) want = gain;
                }
                EXPECT_EQ(m.get(code(in), code(out)), want) << debug(code(in)) << " -> " << out;
            }
            // Rows hold no trailing zeros: the last coefficient is the highest output fed.
            const auto& row = m.rows().at(code(in));
            // back() on an empty vector is undefined, and LFE's row is empty in some layouts.
            if (!row.empty()) {
                EXPECT_NE(row.back(), 0.0f);
            }
        }
    }
    // Spot values quoted with the table.
    EXPECT_EQ(SoundstageDownmix(K::Mono).fold_matrix().rows().at(P::L), (std::vector<float>{0, 0, 0.5f}));
    EXPECT_EQ(SoundstageDownmix(K::Stereo).fold_matrix().rows().at(P::C), (std::vector<float>{g, g}));
    EXPECT_TRUE(SoundstageDownmix(K::Quad).fold_matrix().rows().at(P::LFE).empty());
    ChannelMixMatrix stereo = SoundstageDownmix(K::Stereo).fold_matrix();
    EXPECT_EQ(stereo.get(P::C, P::R), 0.70710677f);
    // C's stereo row is two entries long, so output C lies past its end and reads as 0. An input
    // without any row, like code 20 below, reads as 0 too.
    EXPECT_EQ(stereo.get(P::C, P::C), 0.0f);
    EXPECT_EQ(stereo.get(P::LFE, P::L), 0.0f);
    EXPECT_EQ(stereo.get(code(20), P::L), 0.0f);
}

// The same delivery comes in two forms: the live positions packed together, and the positions
// indexed so that each sits in the slot of its code minus one, with dead slots filling the gaps.
// Mono is [C] in the first form and [_, _, C] in the second.
TEST(SoundstageDownmix, DeliveryPositions) {
    struct Case {
        SoundstageDownmix downmix;
        std::string live;
        std::string indexed;
        std::size_t fold_outputs_live;
    };
    // A custom downmix takes its delivery from its matrix: the 1 in column 4 belongs to LS, code
    // 5, so LS is the one live output.
    auto custom = SoundstageDownmix::custom(*ChannelMixMatrix::create({{P::L, {0, 0, 0, 0, 1}}}));
    const std::vector<Case> cases = {
        {K::Mono, "[C]", "[_, _, C]", 1},
        {K::Stereo, "[L, R]", "[L, R]", 2},
        {K::Quad, "[L, R, LS, RS]", "[L, R, _, _, LS, RS]", 4},
        {K::Surround5_1, "[L, R, C, LFE, LS, RS]", "[L, R, C, LFE, LS, RS]", 6},
        {K::Surround7_1, "[L, R, C, LFE, LS, RS, LRS, RRS]", "[L, R, C, LFE, LS, RS, LRS, RRS]", 8},
        {K::Surround7_1_2, "[L, R, C, LFE, LS, RS, LRS, RRS, LTM, RTM]",
         "[L, R, C, LFE, LS, RS, LRS, RRS, LTM, RTM]", 10},
        {custom, "[LS]", "[_, _, _, _, LS]", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelPositions::from_live(c.downmix.delivery_live_positions()).debug(), c.live);
        EXPECT_EQ(c.downmix.get_delivery_positions().debug(), c.indexed);
        // The fold matrix feeds exactly the delivery positions.
        EXPECT_EQ(ChannelPositions::from_live(c.downmix.fold_matrix().get_output_positions()).debug(),
                  c.live);
    }
    // Without a downmix the layout follows from the channel count: 3 gives L, R, C, and 0 has no
    // layout. With a downmix the count is not used, so Mono still answers when it is 0.
    auto fallback = SoundstageDownmix::get_delivery_positions_or_default(std::nullopt, 3);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->debug(), "[L, R, C]");
    EXPECT_FALSE(SoundstageDownmix::get_delivery_positions_or_default(std::nullopt, 0));
    EXPECT_EQ(SoundstageDownmix::get_delivery_positions_or_default(SoundstageDownmix(K::Mono), 0)->debug(),
              "[_, _, C]");
}

// The way back from a layout to a kind needs an exact match, dead slots included.
TEST(SoundstageDownmix, FromDeliveryPositions) {
    struct Case {
        ChannelPositions layout;
        std::optional<K> want;
    };
    // C in slot 2 is Mono, but C alone in slot 0 is not, although both have the same live
    // position. L, R, C matches no kind, so the result is empty and not the nearest fit.
    const std::vector<Case> cases = {
        {ChannelPositions({P::L, P::R}), K::Stereo},
        {ChannelPositions({_, _, P::C}), K::Mono},
        {ChannelPositions({P::C}), std::nullopt},
        {ChannelPositions({P::L, P::R, P::C}), std::nullopt},
        {ChannelPositions({P::L, P::R, _, _, P::LS, P::RS}), K::Quad},
        {ChannelPositions({P::L, P::R, P::C, P::LFE, P::LS, P::RS}), K::Surround5_1},
        {*ChannelPositions::default_for_count(10), K::Surround7_1_2},
    };
    for (const auto& c : cases) {
        auto got = SoundstageDownmix::from_delivery_positions(c.layout);
        // Stops the test on a mismatch, because the kind read below needs a value on both sides.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.layout.debug();
        if (got) {
            EXPECT_EQ(got->kind(), *c.want) << c.layout.debug();
        }
    }
}

}  // namespace
}  // namespace mix_matrix_test
}  // namespace kestrel
