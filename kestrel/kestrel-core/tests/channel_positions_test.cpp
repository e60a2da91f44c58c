/*
 * Checks channel layouts and split lists mostly through tables of cases, comparing the printed
 * form of a layout or the exact text of an error with what is expected. A layout is a row of
 * slots, each holding a position or dead, and position codes count from 1, so the position with
 * code c belongs at index c - 1 wherever a layout is position-indexed. The tests cover printing,
 * the three validators, queries over live slots, default and identity layouts, the masks derived
 * from split lists, and the exact feed of the hash. Changing a message or the order of checks in a
 * validator therefore fails here.
 */
#include "kestrel/kestrel-core/channel_positions.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {
namespace channel_positions_test {
namespace {

using P = ChannelPosition;
// Writes a dead slot in the layouts below the way debug() prints it.
constexpr std::nullopt_t _ = std::nullopt;

// Builds the slots as given, with no validation, so the tables can hold repeats and gaps for the
// validators to judge.
ChannelPositions layout(std::vector<ChannelPositions::Slot> slots) {
    return ChannelPositions(std::move(slots));
}
// Reaches codes that have no named position, such as 0 and 11.
P code(int c) { return position_from_code(static_cast<std::uint8_t>(c)); }

// "" on success, else the error's message.
std::string outcome(const KestrelResult<void>& r) {
    if (r) return "";
    // Every refusal that passes through here must also be an InvalidArgument, so the tables need
    // to list only the message.
    EXPECT_EQ(r.error().error_type(), ErrorType::InvalidArgument);
    return r.error().message();
}

TEST(ChannelPositions, DebugForms) {
    struct Case {
        std::string got, want;
    };
    // A code without a name prints as its number, and a dead slot keeps its place as an
    // underscore.
    const std::vector<Case> cases = {
        {debug(P::L), "L"},
        {debug(P::RTM), "RTM"},
        {debug(code(0)), "CHANNEL_POSITION_0"},
        {debug(code(11)), "CHANNEL_POSITION_11"},
        {layout({P::L, P::R, _, P::LFE}).debug(), "[L, R, _, LFE]"},
        {layout({}).debug(), "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ChannelPositions, Validation) {
    struct Case {
        const char* label;
        KestrelResult<void> result;
        std::string message;  // "" = passes
    };
    // A mask may have dead slots but no live position twice. A planar layout may be narrower than
    // the pin, yet each live slot must sit at its own index: [L, _, C] passes because C has code 3
    // and index 2, while [R, L] fails. An interleaved layout needs a live position in every lane
    // and exactly the pin's channel count; the 9-channel case breaks both rules and shows that the
    // dead lane is reported first.
    const std::vector<Case> cases = {
        {"mask repeat", layout({P::L, P::R, P::L}).validate_mask(),
         "mask [L, R, L] lands L from two slots; landing two channels on one position is a sum — "
         "author it on the mixer"},
        {"mask dead slot", layout({P::L, _, P::R}).validate_mask(), ""},
        {"mask dead slots ignored", layout({_, _, P::C}).validate_mask(), ""},
        {"planar 3 of 3", layout({P::L, P::R, P::C}).validate_planar(3), ""},
        {"planar 3 of 8", layout({P::L, P::R, P::C}).validate_planar(8), ""},
        {"planar overflow", layout({P::L, P::R, P::C}).validate_planar(2),
         "planar layout [L, R, C] spans 3 slots, overflowing the 2-wide pin"},
        {"planar not indexed", layout({P::R, P::L}).validate_planar(2),
         "planar layout [R, L] is not position-indexed; plane p carries the position of index p"},
        {"planar dead allowed", layout({P::L, _, P::C}).validate_planar(3), ""},
        {"interleaved ok", layout({P::L, P::R}).validate_interleaved(2), ""},
        {"interleaved count", layout({P::L, P::R}).validate_interleaved(6),
         "interleaved layout [L, R] has 2 lanes, not the pin's 6 channels"},
        {"interleaved dead 2", layout({P::L, _}).validate_interleaved(2),
         "interleaved layout [L, _] has a dead lane; every interleaved lane carries a position"},
        {"interleaved dead 9", layout({P::L, _}).validate_interleaved(9),
         "interleaved layout [L, _] has a dead lane; every interleaved lane carries a position"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.result), c.message) << c.label;
}

TEST(ChannelPositions, LiveQueries) {
    // Order and dead slots don't matter to containment: R is found although it sits beside a dead
    // slot in the argument, and a layout with no live slot is contained even in an empty one.
    EXPECT_TRUE(layout({P::L, P::R, P::C}).contains_all_live(layout({_, P::R})));
    EXPECT_FALSE(layout({P::L, P::R}).contains_all_live(layout({P::C})));
    EXPECT_TRUE(layout({}).contains_all_live(layout({_, _})));
    auto l = layout({_, P::R, _, P::LFE});
    EXPECT_EQ(l.live_count(), 2u);
    EXPECT_EQ(l.get_live_positions(), (std::vector<P>{P::R, P::LFE}));
}

TEST(ChannelPositions, PositionIndexed) {
    struct Case {
        std::vector<P> codes;
        std::string want;
    };
    // The highest code sets the length and codes not given leave dead slots: RS has code 6, so the
    // first case gets six slots, with indexes 2 and 3 dead. A repeated code lands on the same
    // slot, so R twice still gives one R.
    const std::vector<Case> cases = {
        {{P::L, P::R, P::LS, P::RS}, "[L, R, _, _, LS, RS]"},
        {{P::C}, "[_, _, C]"},
        {{}, "[]"},
        {{P::R, P::R}, "[_, R]"},
        // Code 0 names no slot: skipped rather than indexing before the first slot.
        {{code(0)}, "[]"},
        {{code(0), P::R}, "[_, R]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChannelPositions::position_indexed(c.codes).debug(), c.want);
}

TEST(ChannelPositions, DefaultsAndIdentity) {
    struct Case {
        std::uint64_t n;
        std::string want;  // layout debug, or the error message
    };
    // Defaults follow code order, running on into unnamed codes after RTM, which is code 10. The
    // counts 0 and 33 lie just outside the accepted range.
    const std::vector<Case> layouts = {
        {1, "[L]"},
        {2, "[L, R]"},
        {6, "[L, R, C, LFE, LS, RS]"},
        {12, "[L, R, C, LFE, LS, RS, LRS, RRS, LTM, RTM, CHANNEL_POSITION_11, CHANNEL_POSITION_12]"},
        {0, "cannot infer a default channel layout for 0 channels (must be 1–32)"},
        {33, "cannot infer a default channel layout for 33 channels (must be 1–32)"},
    };
    for (const auto& c : layouts) {
        auto r = ChannelPositions::default_for_count(c.n);
        EXPECT_EQ(r ? r->debug() : r.error().message(), c.want) << c.n;
        const ChannelPositions* kept = ChannelPositions::default_layout(c.n);
        // The pointer form returns null exactly where the other form returns an error. This has to
        // be an ASSERT, since the comparison below dereferences r whenever kept is set.
        ASSERT_EQ(kept != nullptr, r.has_value()) << c.n;
        if (kept) {
            EXPECT_EQ(*kept, *r) << c.n;
        }
    }
    auto wide = ChannelPositions::default_for_count(32);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->live_count(), 32u);

    auto identity = ChannelSplitList::identity_for_count(3);
    ASSERT_TRUE(identity);
    // Input channel i goes to the position at index i of the default order, so channel 2 gets C.
    EXPECT_EQ(identity->entries(), (std::vector<ChannelSplitEntry>{{0, P::L}, {1, P::R}, {2, P::C}}));
    for (std::uint64_t n : {0ull, 33ull}) {
        auto r = ChannelSplitList::identity_for_count(n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "cannot derive an identity split list for " + std::to_string(n) +
                                           " channels (must be 1–32)");
    }
}

TEST(ChannelSplitList, MaskAndOutputPositions) {
    struct Case {
        std::vector<ChannelSplitEntry> entries;
        std::string mask;
        std::string outputs;
    };
    // The mask is indexed by input channel, the outputs by position code. In the first case
    // channel 2 carries LS, so LS is at index 2 of the mask but, with code 5, at index 4 of the
    // outputs. Where two entries share channel 0 the mask keeps only R, while the outputs still
    // show both L and R.
    const std::vector<Case> cases = {
        {{{2, P::LS}, {0, P::L}}, "[L, _, LS]", "[L, _, _, _, LS]"},
        {{}, "[]", "[]"},
        {{{0, P::L}, {0, P::R}}, "[R]", "[L, R]"},  // a later entry for an index replaces the earlier
        {{{3, P::C}, {1, P::R}}, "[_, R, _, C]", "[_, R, C]"},
    };
    for (const auto& c : cases) {
        auto list = ChannelSplitList::from_entries(c.entries);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->to_mask().debug(), c.mask);
        EXPECT_EQ(list->to_output_positions().debug(), c.outputs);
    }
    // An index past the indexable channels is refused rather than sizing a huge mask.
    auto huge = ChannelSplitList::from_entries({{UINT64_MAX, P::L}});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(),
              "input channel index 18446744073709551615 is outside the 32 indexable channels (0–31)");
    // The boundary itself: 32 is the first index refused and 31 the last accepted.
    EXPECT_FALSE(ChannelSplitList::from_entries({{32, P::L}}));
    EXPECT_TRUE(ChannelSplitList::from_entries({{31, P::L}}));
}

TEST(ChannelPositions, HashFollowsEquality) {
    auto hash = [](const ChannelPositions& l) {
        KEHasher h;
        l.hash(h);
        return h.finish_u128();
    };
    // Length and slot order both count: a trailing dead slot changes the hash, and so does
    // swapping a live slot with a dead one.
    EXPECT_EQ(hash(layout({P::L, _})), hash(layout({P::L, _})));
    EXPECT_NE(hash(layout({P::L, _})), hash(layout({P::L})));
    EXPECT_NE(hash(layout({_, P::L})), hash(layout({P::L, _})));
    // Pins the feed itself, not just equality: the slot count 2, then for the live slot a 64-bit 1
    // followed by L's code 1 as a byte, then for the dead slot a 64-bit 0 with no code after it.
    // Altering the width or order of these writes changes the hash and fails here.
    KEHasher expected;
    expected.write_u64(2);
    expected.write_u64(1);
    expected.write_u8(1);
    expected.write_u64(0);
    EXPECT_EQ(hash(layout({P::L, _})), expected.finish_u128());
}

}  // namespace
}  // namespace channel_positions_test
}  // namespace kestrel
