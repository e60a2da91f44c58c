/*
 * Exercises the control tree: a ControlNest whose slots each hold either a ControlSet or a further
 * nest. Text is parsed into an address, a write through that address checks it and creates the
 * hops it needs, and reads walk the same hops down to a set and evaluate it at an instant. Slot
 * operations then work on one nest directly, with no address. Seeding plays a recipe into a tree
 * and fills just the slots that are absent, so it can be repeated over edited values. Some tests
 * switch on checked mode through an environment variable and must clear it again for the tests
 * that follow.
 */
#include "kestrel/kestrel-core/control_nest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/tests/control_declarations.hpp"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Parses an address a test relies on. ASSERT_TRUE works only in functions returning void, so the
// check is an EXPECT_TRUE; the text passed in has to be one that parses against the registered
// declarations.
ControlAddress address(std::string_view text) {
    auto parsed = ControlAddress::from_str(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// An arbitrary instant, about 0.26 s, for values that must not depend on time.
const Timestamp kAnyTime{12345.0, {1, 48000}};

TEST(ControlNest, ConstantsPointsAndSets) {
    ControlNest nest;
    const auto mute = address("audio_mixer.input[0].mute");
    // Mute has a declared default, but a read does not fall back on it: until something is written
    // the control is absent.
    EXPECT_FALSE(nest.query_value_at(mute, kAnyTime));
    ASSERT_TRUE(nest.set_constant_at(mute, ControlValue::of_bool(true)));
    EXPECT_EQ(nest.query_value_at(mute, kAnyTime), EvaluatedValue{true});
    // A constant answers before time zero as well, although it is stored as a single point at 0,
    // as the set inspected below shows.
    EXPECT_EQ(nest.query_value_at(mute, Timestamp{-5.0, {1, 48000}}), EvaluatedValue{true});
    // The tree itself stands for the root, so the first level of children is already the first hop
    // after "audio_mixer".
    const ControlNest* input = nest.query_nest(ControlNestId{{kInput, 0}});
    ASSERT_TRUE(input);
    const ControlSet* set = input->query_set(ControlId{{kMute, 0}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->points().size(), 1u);
    EXPECT_TRUE(set->points().contains(0));
    EXPECT_EQ(set->timebase(), kControlSetTimebase);

    // A point creates the hops on the way.
    const auto coefficient = address("audio_mixer.input[0].lane[1].coefficient[2]");
    ASSERT_TRUE(nest.set_point_at(coefficient, ControlPoint{ControlValue::of_float(0.5f), 100}));
    // The second write goes into the set the first one created, giving two points in one set.
    ASSERT_TRUE(nest.set_point_at(coefficient, ControlPoint{ControlValue::of_float(0.7f), 200}));
    EXPECT_EQ(nest.query_set_at(coefficient)->points().size(), 2u);
    // The two coefficient points make the whole tree time varying, even though they sit two nests
    // down; a lone constant does not, as the slot test shows.
    EXPECT_TRUE(nest.has_time_varying());
    // The query covers 1000 instants one tick apart from 0, which takes in the points at 100 and
    // 200, so the range cannot collapse to one value.
    EXPECT_FALSE(nest.query_range_at(coefficient, Timestamp{0, kControlSetTimebase},
                                     Timestamp{1, kControlSetTimebase}, 1000)
                     ->is_constant());

    // A value of the wrong variant is refused and creates nothing.
    ControlNest empty;
    // The value is checked before any hop is made. If the order were reversed, the refused write
    // would leave an empty input[3] behind and the tree would no longer be empty.
    auto refused = empty.set_constant_at(address("audio_mixer.input[3].mute"), ControlValue::of_float(1.0f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidControlValue);
    EXPECT_EQ(refused.error().message(),
              "control value Float(1.0, Hold) written to audio_mixer.input[3].mute is variant-incompatible "
              "with its "
              "schema default");
    EXPECT_TRUE(empty.empty());

    // Structure and single-index failures of writes.
    ControlAddress misplaced{ControlRootId{kMixerRoot}, {}, ControlId{{kMute, 0}}};
    // The value has the right variant here, so the error can come only from the address: mute is
    // not a direct child of the root.
    auto structural = empty.set_constant_at(misplaced, ControlValue::of_bool(true));
    ASSERT_FALSE(structural);
    EXPECT_EQ(
        structural.error().message(),
        "control address 'audio_mixer.mute' is not structurally valid: a nest hop or its control is not a "
        "declared child of its parent");
    ControlAddress indexed_single{
        ControlRootId{kMixerRoot}, {ControlNestId{{kOutput, 1}}}, ControlId{{kMute, 0}}};
    // The display drops the index of a single id, so this text looks like a valid address; the
    // message has to say that a non-zero index is the problem.
    auto single = empty.set_constant_at(indexed_single, ControlValue::of_bool(true));
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(single.error().message(),
              "control address 'audio_mixer.output.mute' is invalid: a single id carries a non-zero index");

    // An empty set clears the control, and succeeds when nothing was there.
    ASSERT_TRUE(nest.set_at(mute, ControlSet{}));
    EXPECT_FALSE(nest.query_set_at(mute));
    EXPECT_TRUE(nest.set_at(mute, ControlSet{}));
    // Clearing checks the address like any other write, so success with nothing there does not
    // extend to a misplaced address.
    EXPECT_FALSE(nest.set_at(misplaced, ControlSet{}));

    // A whole set keeps its own timebase.
    ControlSet own(Timebase{1, 1000});
    ASSERT_TRUE(own.set(ControlPoint{ControlValue::of_float(2.0f), 0}));
    const auto master = address("audio_mixer.output.master");
    // Sets made by point or constant writes use kControlSetTimebase; a set handed over whole is
    // not converted to it.
    ASSERT_TRUE(nest.set_at(master, own));
    EXPECT_EQ(nest.query_set_at(master)->timebase(), (Timebase{1, 1000}));
    auto created = nest.get_or_create_set_at(address("audio_mixer.output.position[1].coefficient[0]"));
    // The result wraps a pointer to the set in the tree, hence the double dereference below. The
    // new set has no points until the caller adds some.
    ASSERT_TRUE(created);
    EXPECT_TRUE((*created)->empty());
    // Removal hands the removed set back to the caller, so the second removal has nothing to
    // return.
    EXPECT_EQ(nest.remove_set_at(master)->points().size(), 1u);
    EXPECT_FALSE(nest.remove_set_at(master));
}

// "plain.level" has no declared default, so nothing limits the variant of the first write. From
// then on the points already in the set do: a float at 0 makes an integer at 10 fail, with the
// set's own InvalidArgument rather than InvalidControlValue.
TEST(ControlNest, HomogeneityOnlyBindsControlsWithoutDefaults) {
    ControlNest nest;
    const auto level = address("plain.level");
    ASSERT_TRUE(nest.set_point_at(level, ControlPoint{ControlValue::of_float(0.5f), 0}));
    auto refused = nest.set_point_at(level, ControlPoint{ControlValue::of_integer(2), 10});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              "ControlSet is homogeneous: cannot insert Integer(2, Hold) into a set of Float(0.5, Hold)");
    // A constant may change the variant where no default constrains it.
    ASSERT_TRUE(nest.set_constant_at(level, ControlValue::of_text("loud")));
    EXPECT_EQ(nest.query_value_at(level, kAnyTime), EvaluatedValue{std::string("loud")});
}

TEST(ControlNestDeathTest, CheckedReadsStopOnInvalidAddresses) {
    // The threadsafe style starts the test program again for the child and runs this test from the
    // top, so the child sets the variable itself before it reaches the read. The parent does not
    // execute the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    ControlAddress misplaced{ControlRootId{kMixerRoot}, {}, ControlId{{kMute, 0}}};
    auto read = [&] { (void)ControlNest().query_set_at(misplaced); };
    EXPECT_DEATH(read(), "control address 'audio_mixer.mute' is not structurally valid");
    // GoogleTest restores its own flags after a test but not the environment, so the variable has
    // to be cleared by hand, here also for the unchecked read that follows.
    unsetenv("KESTREL_PLAYER_CHECKED");
    // Outside checked mode the read just finds nothing.
    EXPECT_FALSE(ControlNest().query_set_at(misplaced));
}

TEST(ControlNest, SlotOperations) {
    ControlNest nest;
    const ControlId mute{{kMute, 0}};
    // A constant inserted where absent; an existing value at 0 answers; a set without a point at 0
    // keeps itself and answers the given value.
    EXPECT_EQ(nest.insert_constant_if_absent(mute, ControlValue::of_bool(true)), ControlValue::of_bool(true));
    // The stored true wins over the offered false: the return value is what the control now
    // answers at 0, not what was passed in.
    EXPECT_EQ(nest.insert_constant_if_absent(mute, ControlValue::of_bool(false)),
              ControlValue::of_bool(true));
    EXPECT_FALSE(nest.has_time_varying());

    const auto master = address("audio_mixer.input[0].master");
    ASSERT_TRUE(nest.set_point_at(master, ControlPoint{ControlValue::of_float(0.25f), 0}));
    ASSERT_TRUE(nest.set_point_at(master, ControlPoint{ControlValue::of_float(0.75f), 500}));
    // The point writes above have already created input[0], so insert_nest() returns a reference
    // to that nest and not a new one. Later writes through the root are visible through this
    // reference, as the solo point shows.
    ControlNest& input = nest.insert_nest(ControlNestId{{kInput, 0}});
    EXPECT_EQ(input.insert_constant_if_absent(ControlId{{kMaster, 0}}, ControlValue::of_float(1.0f)),
              ControlValue::of_float(0.25f));
    EXPECT_EQ(input.query_set(ControlId{{kMaster, 0}})->points().size(), 2u);
    const auto solo = address("audio_mixer.input[0].solo");
    ASSERT_TRUE(nest.set_point_at(solo, ControlPoint{ControlValue::of_bool(true), 500}));
    // The solo set has its one point at 500 and nothing at 0. The given false is returned but not
    // stored, so the set still has one point afterwards.
    EXPECT_EQ(input.insert_constant_if_absent(ControlId{{kSolo, 0}}, ControlValue::of_bool(false)),
              ControlValue::of_bool(false));
    EXPECT_EQ(input.query_set(ControlId{{kSolo, 0}})->points().size(), 1u);

    // A slot holding a set is no nest.
    auto collision = nest.get_or_insert_nest_checked(ControlNestId{{kMute, 0}});
    ASSERT_FALSE(collision);
    EXPECT_EQ(collision.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(
        collision.error().message(),
        "control nest id mute collides with an existing control; a slot cannot be both a control and a nest");
    // insert_nest() has no error result to return, so the same collision ends the process.
    EXPECT_DEATH(nest.insert_nest(ControlNestId{{kMute, 0}}),
                 "control nest id mute already keys a control; a slot cannot be both a control and a nest");

    // Removing where the control key holds a nest leaves the nest.
    ControlAddress at_nest{
        ControlRootId{uuid_literal("0f1e2d3c-4b5a-4697-8877-665544332211")}, {}, ControlId{{kInput, 0}}};
    // The root in this address declares no structure, so kInput can be addressed as a control at
    // all; under the mixer a nest is not a valid leaf. The slot is found but holds a nest, so
    // there is no set to remove.
    EXPECT_FALSE(nest.remove_set_at(at_nest));
    EXPECT_TRUE(nest.query_nest(ControlNestId{{kInput, 0}}));

    // Children are visited by UUID bytes, then index.
    ControlNest order;
    // The insertion order differs from the expected one on purpose: the leading UUID bytes sort as
    // 1b, 2c, 8c, and input 2 goes in before input 1.
    order.insert_nest(ControlNestId{{kOutput, 0}});     // 1b...
    order.insert_nest(ControlNestId{{kInput, 2}});      // 8c...
    order.insert_nest(ControlNestId{{kInput, 1}});      // 8c...
    order.insert_nest(ControlNestId{{kCanonical, 0}});  // 2c...
    std::vector<ControlSlotId> keys;
    for (const auto& [key, child] : order.children()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<ControlSlotId>{{kOutput, 0}, {kCanonical, 0}, {kInput, 1}, {kInput, 2}}));

    // Copies are deep.
    ControlNest copy = nest;
    // A constant written to the copy replaces its two points. If copies shared child nests, the
    // original would lose its points as well.
    ASSERT_TRUE(copy.set_constant_at(master, ControlValue::of_float(9.0f)));
    EXPECT_EQ(nest.query_set_at(master)->points().size(), 2u);
}

// ------------------------------------------------------------------ seeding

std::size_t coefficient_count(const ControlNest* nest) {
    std::size_t n = 0;
    for (const auto& [key, child] : nest->children()) {
        // Children can be sets or nests; set() tells them apart, so a nest under a coefficient key
        // would not be counted.
        if (key.uuid == kCoefficient && child.set()) ++n;
    }
    return n;
}

// Reads one mixer coefficient at time zero. A missing one is recorded as a failure and answers -1,
// a gain no expectation in this file uses, so the comparison at the call fails as well.
float coefficient(const ControlNest& root, std::vector<ControlNestId> path, std::uint32_t j) {
    ControlAddress a{ControlRootId{kMixerRoot}, std::move(path), ControlId{{kCoefficient, j}}};
    auto v = root.query_value_at(a, Timestamp{});
    EXPECT_TRUE(v);
    return v ? *v->as_float() : -1.0f;
}

// Plug-in roots are flat, so the number of children equals the number of seeded controls. The
// second seeding must leave both the count of 5 and the edited state alone.
TEST(ControlSeeding, PluginRecipesWriteOnlyWhereAbsent) {
    const ControlRootId vst3{kVst3Root};
    ControlNest nest;
    nest.seed_with(vst3, vst3_effect_seed_recipe());
    EXPECT_EQ(nest.children().size(), 5u);
    ASSERT_TRUE(nest.set_constant_at(address("vst3.state"), ControlValue::of_text("saved")));
    nest.seed_with(vst3, vst3_effect_seed_recipe());
    EXPECT_EQ(nest.children().size(), 5u);
    EXPECT_EQ(nest.query_value_at(address("vst3.state"), Timestamp{}), EvaluatedValue{std::string("saved")});
    EXPECT_EQ(nest.query_value_at(address("vst3.bypass"), Timestamp{}), EvaluatedValue{false});

    struct Case {
        Uuid root;
        SeedRecipe recipe;
        std::size_t controls;
    };
    const std::vector<Case> cases = {{kVst3Root, vst3_instrument_seed_recipe(), 4},
                                     {kAudioUnitRoot, audio_unit_effect_seed_recipe(), 7},
                                     {kAudioUnitRoot, audio_unit_instrument_seed_recipe(), 6}};
    // Each recipe goes into a fresh tree; seeding a used one would add to the controls already
    // there and spoil the count.
    for (const auto& c : cases) {
        ControlNest fresh;
        fresh.seed_with(ControlRootId{c.root}, c.recipe);
        EXPECT_EQ(fresh.children().size(), c.controls);
    }
}

TEST(ControlSeeding, MixerRecipe) {
    const ControlRootId root{kMixerRoot};
    using P = ChannelPosition;
    // The leading number is the input's index, so the two layouts give input[0] and input[4] with
    // nothing between. The first has three slots with the middle one empty, and one gain row for
    // slot 0.
    MixerInputLayout first{0, ChannelPositions({P::L, std::nullopt, P::R}), {{0.5f, 0.25f}}};
    MixerInputLayout second{4, ChannelPositions::from_live({P::C}), {}};
    const ChannelPositions output = ChannelPositions::from_live({P::L, P::R});
    ControlNest nest;
    nest.seed_with(root, audio_mixer_seed_recipe({first, second}, output));

    // Inputs: master, mute, solo, and lanes for the live slots only.
    const ControlNest* input0 = nest.query_nest(ControlNestId{{kInput, 0}});
    ASSERT_TRUE(input0);
    EXPECT_TRUE(input0->query_nest(ControlNestId{{kLane, 0}}));
    // The empty slot gets no lane, and the slots after it are not renumbered: R stays lane 2.
    EXPECT_FALSE(input0->query_nest(ControlNestId{{kLane, 1}}));
    EXPECT_TRUE(input0->query_nest(ControlNestId{{kLane, 2}}));
    // Three controls and two lanes make five children.
    EXPECT_EQ(input0->children().size(), 5u);
    // A lane gets ten coefficients however short its gain row is; those without a gain are written
    // as 0.
    EXPECT_EQ(coefficient_count(input0->query_nest(ControlNestId{{kLane, 0}})), 10u);
    EXPECT_EQ(coefficient_count(input0->query_nest(ControlNestId{{kLane, 2}})), 10u);
    const ControlNestId in0{{kInput, 0}};
    EXPECT_EQ(coefficient(nest, {in0, {{kLane, 0}}}, 0), 0.5f);
    EXPECT_EQ(coefficient(nest, {in0, {{kLane, 0}}}, 1), 0.25f);
    EXPECT_EQ(coefficient(nest, {in0, {{kLane, 0}}}, 2), 0.0f);  // beyond the row
    EXPECT_EQ(coefficient(nest, {in0, {{kLane, 2}}}, 0), 0.0f);  // beyond the last row
    EXPECT_TRUE(nest.query_nest(ControlNestId{{kInput, 4}}));
    EXPECT_EQ(nest.query_value_at(address("audio_mixer.input[4].master"), Timestamp{}), EvaluatedValue{1.0f});

    // Canonical: the identity over ten positions.
    const ControlNestId canonical{{kCanonical, 0}};
    for (std::uint32_t i = 0; i < 10; ++i) {
        const ControlNestId pos{{kPosition, i}};
        // Position i passes on coefficient i alone, for instance position 3 has 1 at coefficient 3
        // and 0 at the other nine.
        EXPECT_EQ(coefficient_count(nest.query_nest(canonical)->query_nest(pos)), 10u);
        for (std::uint32_t j = 0; j < 10; ++j)
            EXPECT_EQ(coefficient(nest, {canonical, pos}, j), i == j ? 1.0f : 0.0f);
    }

    // Output: master and mute, no solo; under every position only the live output columns.
    const ControlNest* out = nest.query_nest(ControlNestId{{kOutput, 0}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->query_set(ControlId{{kMaster, 0}}));
    EXPECT_TRUE(out->query_set(ControlId{{kMute, 0}}));
    EXPECT_FALSE(out->query_set(ControlId{{kSolo, 0}}));
    for (std::uint32_t i = 0; i < 10; ++i) {
        const ControlNestId pos{{kPosition, i}};
        // Each of the ten positions has one coefficient per live output channel. With L and R
        // these are coefficients 0 and 1, so positions 2 to 9 are present but silent.
        EXPECT_EQ(coefficient_count(out->query_nest(pos)), 2u);
        EXPECT_EQ(coefficient(nest, {{{kOutput, 0}}, pos}, 0), i == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(coefficient(nest, {{{kOutput, 0}}, pos}, 1), i == 1 ? 1.0f : 0.0f);
    }

    // A re-seed after a layout change keeps every written gain and adds what is new.
    const auto edited = address("audio_mixer.canonical.position[3].coefficient[5]");
    ASSERT_TRUE(nest.set_constant_at(edited, ControlValue::of_float(0.8f)));
    ASSERT_TRUE(nest.set_constant_at(address("audio_mixer.input[0].lane[0].coefficient[0]"),
                                     ControlValue::of_float(0.1f)));
    // The coefficient index is one below the position's code: code 12 becomes coefficient 11, with
    // L and R staying at 0 and 1.
    const ChannelPositions wider = ChannelPositions::from_live({P::L, P::R, position_from_code(12)});
    // The recipe still carries 0.5 for input 0, lane 0, coefficient 0. The slot already has a
    // value, so the edited 0.1 stays.
    nest.seed_with(root, audio_mixer_seed_recipe({first, second}, wider));
    EXPECT_EQ(nest.query_value_at(edited, Timestamp{}), EvaluatedValue{0.8f});
    EXPECT_EQ(coefficient(nest, {in0, {{kLane, 0}}}, 0), 0.1f);
    // The pointer taken before the second seeding still reaches the live nest, since seeding adds
    // to existing nests and does not replace them. Position 4 now has coefficients 0, 1 and 11.
    EXPECT_EQ(coefficient_count(out->query_nest(ControlNestId{{kPosition, 4}})), 3u);
    EXPECT_EQ(coefficient(nest, {{{kOutput, 0}}, {{kPosition, 4}}}, 11),
              0.0f);  // a position above 10 gets zeros
}

TEST(ControlSeedingDeathTest, UndeclaredStepsStop) {
    const ControlRootId root{kMixerRoot};
    // Mute directly under the root is misplaced, and the coefficient in the next recipe lacks its
    // lane hop. The last field of the step selects the "control row" wording of the message.
    SeedRecipe bad_constant = {
        SeedStep{SeedStep::Kind::Constant, {}, ControlId{{kMute, 0}}, ControlValue::of_bool(false), false}};
    SeedRecipe bad_row = {SeedStep{SeedStep::Kind::Constant,
                                   {ControlNestId{{kInput, 0}}},
                                   ControlId{{kCoefficient, 0}},
                                   ControlValue::of_float(0.0f),
                                   true}};
    EXPECT_DEATH(ControlNest().seed_with(root, bad_constant),
                 "seed-builder if-absent control is invalid for its schema");
    EXPECT_DEATH(ControlNest().seed_with(root, bad_row),
                 "seed-builder if-absent control row is invalid for its schema");

    // The nest step is tried in checked mode. The threadsafe child runs the test again from the
    // top and so sets the variable for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    SeedRecipe bad_nest = {SeedStep{SeedStep::Kind::Nest, {ControlNestId{{kLane, 0}}}, {}, {}, false}};
    EXPECT_DEATH(
        ControlNest().seed_with(root, bad_nest),
        "seed-builder nest path \\[ControlNestId \\{ uuid: 3d5f7b9c-1e2a-4b4d-86e8-fa2b4d6f8a1c, index: 0 "
        "\\}\\] is not structurally valid for its schema");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace kestrel
