// The root control nest: root checks, the write protocol's cached hash and revision, edits that
// roll back, range removal, the content hash and deferred lists.

#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"

#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"

namespace kestrel {
namespace {

constexpr Uuid kRoot = uuid_literal("e1a2b3c4-0000-4a5b-8c6d-7e8f9a0b1c2d");
constexpr Uuid kOtherRoot = uuid_literal("e1a2b3c4-0001-4a5b-8c6d-7e8f9a0b1c2d");
constexpr Uuid kGain = uuid_literal("f1a2b3c4-0000-4a5b-8c6d-7e8f9a0b1c2d");
constexpr Uuid kLabel = uuid_literal("f1a2b3c4-0001-4a5b-8c6d-7e8f9a0b1c2d");
constexpr Uuid kOtherGain = uuid_literal("f1a2b3c4-0002-4a5b-8c6d-7e8f9a0b1c2d");

// Registration goes through free functions rather than an object owned by a test, so call_once
// keeps it to a single run however many fixtures and address() calls ask for it, in whatever order
// the tests execute.
void register_roots() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_control_root(kRoot, "nest_test");
        register_control_id(kRoot, kGain, "gain", IdKind::Single);
        register_control_id(kRoot, kLabel, "label", IdKind::Single);
        register_control_structure(kRoot, kRoot, {{false, kGain, false}, {false, kLabel, false}});
        // This default is what writes to gain are compared with: floats pass, while text or a bool
        // is refused. It is also the 1.0 read back after clear_to_default. The label control gets
        // no default here, and the tests rely on that both for the refused reset and for writing
        // floats to it.
        register_control_default(kGain, ControlValue::of_float(1.0f));
        register_control_keyframeable(kGain, true);
        register_control_root(kOtherRoot, "nest_test_other");
        register_control_id(kOtherRoot, kOtherGain, "gain", IdKind::Single);
        register_control_structure(kOtherRoot, kOtherRoot, {{false, kOtherGain, false}});
        register_control_default(kOtherGain, ControlValue::of_float(1.0f));
    });
}

// Registers the roots itself, so callers need no setup order. A parse failure is recorded as a
// non-fatal failure and a default address is returned, which avoids dereferencing an error result.
ControlAddress address(std::string_view text) {
    register_roots();
    auto parsed = ControlAddress::from_str(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().display());
    return parsed ? *parsed : ControlAddress{};
}

// Feeds the nest into a fresh, default-seeded hasher, so two results are comparable only with each
// other or with a hasher fed the same way, as TheHashIsCachedUntilAWrite does by hand.
Hash128 hash_of(const RootControlNest& nest) {
    KEHasher hasher;
    EXPECT_TRUE(nest.hash(hasher));
    return hasher.finish_u128();
}

// Pairs are time first, then value: {10, 0.7f} is the value 0.7 at tick 10. The ticks are plain
// integers with no timebase attached.
ControlSet set_of(std::initializer_list<std::pair<std::int64_t, float>> points) {
    ControlSet set;
    for (auto [t, v] : points) EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(v), t}));
    return set;
}

struct Fixture {
    // The comma expression runs register_roots before the nest is constructed. This member is
    // initialised ahead of the addresses below, so their own registration would come too late for
    // it; keep the call if members are added or moved.
    RootControlNest nest{ControlRootId{(register_roots(), kRoot)}};
    ControlAddress gain = address("nest_test.gain");
    ControlAddress label = address("nest_test.label");
    ControlAddress foreign = address("nest_test_other.gain");
};

TEST(RootControlNest, WritesElsewhereAreRefusedAndReadsFindNothing) {
    Fixture f;
    Hash128 before = hash_of(f.nest);
    struct Case {
        const char* name;
        KestrelResult<void> result;
    };
    // The calls are made while the vector is filled and checked afterwards, so each refusal is
    // seen with the others already attempted. The edit case passes a callback that changes nothing
    // and is still refused, because the address alone decides.
    std::vector<Case> cases;
    cases.push_back({"set", f.nest.set_control_set(f.foreign, set_of({{0, 0.5f}}))});
    cases.push_back(
        {"value", f.nest.set_control_value(f.foreign, ControlPoint{ControlValue::of_float(0.5f), 0})});
    cases.push_back({"remove", f.nest.remove_control(f.foreign)});
    cases.push_back({"default", f.nest.clear_to_default(f.foreign)});
    cases.push_back({"edit", f.nest.edit_control_set(f.foreign, [](ControlSet&) {})});
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().error_type(), ErrorType::InvalidControlAddress) << c.name;
        EXPECT_EQ(c.result.error().message(),
                  "control address nest_test_other.gain is rooted at another node")
            << c.name;
    }
    // Kept out of the table because its result carries a count of points instead of void.
    auto range = f.nest.remove_control_points_in_range(f.foreign, TimeRange{});
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().message(), "control address nest_test_other.gain is rooted at another node");
    // A wrong root is refused before the revision moves, unlike a value of the wrong type, which
    // raises it even though the write fails. Reads of the same address report no error, just
    // nullopt.
    EXPECT_EQ(f.nest.revision(), 0u);
    EXPECT_EQ(hash_of(f.nest), before);
    EXPECT_EQ(f.nest.query_control_set(f.foreign), std::nullopt);
    EXPECT_EQ(f.nest.query_control_value_at(f.foreign, Timestamp{}), std::nullopt);
}

TEST(RootControlNest, TheHashIsCachedUntilAWrite) {
    Fixture f;
    ASSERT_TRUE(f.nest.set_control_set(f.gain, set_of({{0, 0.5f}})));
    Hash128 first = hash_of(f.nest);
    EXPECT_EQ(hash_of(f.nest), first);
    ASSERT_TRUE(f.nest.set_control_value(f.gain, ControlPoint{ControlValue::of_float(0.25f), 100}));
    EXPECT_NE(hash_of(f.nest), first);
    // One step for each of the two writes; the hash calls between them leave the revision alone.
    EXPECT_EQ(f.nest.revision(), 2u);

    // Two nests with equal content hash alike; the stream starts from the nest's own seed.
    RootControlNest twin{ControlRootId{kRoot}, f.nest.snapshot()};
    EXPECT_EQ(hash_of(twin), hash_of(f.nest));
    // Rebuilds the nest's hash by hand in two stages. The content goes through a hasher started
    // from kHashSeed, and its 128-bit result then enters the caller's hasher as two 64-bit words,
    // low half first. Swapping the halves or hashing the content straight into the caller's hasher
    // would give another value.
    KEHasher direct = KEHasher::with_seed(RootControlNest::kHashSeed);
    hash_control_nest(f.nest.snapshot(), direct);
    Hash128 value = direct.finish_u128();
    KEHasher fed;
    fed.write_u64(static_cast<std::uint64_t>(value));
    fed.write_u64(static_cast<std::uint64_t>(value >> 64));
    EXPECT_EQ(hash_of(f.nest), fed.finish_u128());
}

TEST(RootControlNest, EditsRemoveEmptiedSetsAndRollBackIncompatibleOnes) {
    Fixture f;
    // Removing every point deletes the set.
    ASSERT_TRUE(f.nest.set_control_set(f.gain, set_of({{0, 0.5f}, {10, 0.7f}})));
    // The callback leaves an empty set with the same timebase. The nest drops the address instead
    // of storing that set, so the query gives nullopt and not a set without points.
    ASSERT_TRUE(f.nest.edit_control_set(f.gain, [](ControlSet& set) { set = ControlSet(set.timebase()); }));
    EXPECT_EQ(f.nest.query_control_set(f.gain), std::nullopt);

    // A text written over a float control rolls back to the earlier set.
    ControlSet earlier = set_of({{0, 0.5f}, {10, 0.7f}});
    ASSERT_TRUE(f.nest.set_control_set(f.gain, earlier));
    Hash128 before = hash_of(f.nest);
    std::uint64_t revision = f.nest.revision();
    // The callback empties the set before adding the text, so the old points are already gone when
    // the nest examines the outcome. Only a copy kept from before the callback can bring back both
    // points, at 0 and 10.
    auto refused = f.nest.edit_control_set(f.gain, [](ControlSet& set) {
        set = ControlSet(set.timebase());
        (void)set.set(ControlPoint{ControlValue::of_text("loud"), 0});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidControlValue);
    EXPECT_EQ(refused.error().message(),
              "control value Text(\"loud\") written to nest_test.gain is variant-incompatible with its "
              "schema default");
    EXPECT_EQ(f.nest.query_control_set(f.gain), earlier);
    EXPECT_EQ(f.nest.revision(), revision + 1) << "a failed write still raises the revision";
    EXPECT_EQ(hash_of(f.nest), before) << "recomputed over the restored content";

    // Without an earlier set, nothing is left.
    ASSERT_TRUE(f.nest.remove_control(f.gain));
    // The address is empty at this point, so rolling back means removing what the callback wrote,
    // not restoring a set.
    EXPECT_FALSE(f.nest.edit_control_set(f.gain, [](ControlSet& set) {
        (void)set.set(ControlPoint{ControlValue::of_bool(true), 0});
    }));
    EXPECT_EQ(f.nest.query_control_set(f.gain), std::nullopt);

    // A compatible edit stays.
    ASSERT_TRUE(f.nest.edit_control_set(f.gain, [](ControlSet& set) {
        (void)set.set(ControlPoint{ControlValue::of_float(0.1f), 5});
    }));
    // An edit of an absent address starts from an empty set, so the point at 5 is the only one.
    EXPECT_EQ(f.nest.query_control_set(f.gain)->points().size(), 1u);
}

TEST(RootControlNest, RangesDefaultsAndRemoval) {
    Fixture f;
    EXPECT_TRUE(f.nest.remove_control(f.gain)) << "removing an empty address succeeds";

    // Unlike remove_control just above, removing a range needs a set to exist: an empty address is
    // an error here, not a success with a count of zero.
    auto missing = f.nest.remove_control_points_in_range(f.gain, TimeRange{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(missing.error().message(), "no control set at address nest_test.gain");

    ASSERT_TRUE(f.nest.set_control_set(f.gain, set_of({{0, 0.5f}, {10, 0.7f}})));
    // From 0 to 100 covers the points at 0 and 10, so the count returned is 2 and nothing is left
    // in the set.
    TimeRange all{Timestamp{0, kControlSetTimebase}, Timestamp{100, kControlSetTimebase}};
    auto removed = f.nest.remove_control_points_in_range(f.gain, all);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(f.nest.query_control_set(f.gain), std::nullopt) << "the emptied set is removed";

    // The range removal has just emptied this address, so the 1.0 read next can come only from the
    // registered default, not from an earlier point.
    ASSERT_TRUE(f.nest.clear_to_default(f.gain));
    EXPECT_EQ(f.nest.query_control_value_at(f.gain, Timestamp{}), EvaluatedValue{1.0f});

    std::uint64_t revision = f.nest.revision();
    auto no_default = f.nest.clear_to_default(f.label);
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error().error_type(), ErrorType::InvalidControlValue);
    EXPECT_EQ(no_default.error().message(),
              "control at nest_test.label has no registered schema default to reset to");
    EXPECT_EQ(f.nest.revision(), revision) << "refused before any lock";
}

// Wraps a list in the shared, constant form that defer_control_sets takes. A list with a mistyped
// or empty set can still be built; valid() is what tells it apart.
std::shared_ptr<const CheckedControlSets> checked(std::vector<ResolvedControl> sets) {
    return std::make_shared<const CheckedControlSets>(std::move(sets));
}

TEST(RootControlNest, DeferredListsLandBeforeAnyReadOrWriteInOrder) {
    // Held, then landed by a read: the revision and hash move at once; the content equals the
    // same sets written directly.
    {
        Fixture f;
        const Hash128 empty = hash_of(f.nest);
        ASSERT_TRUE(f.nest.defer_control_sets(
            0, checked({{f.gain, set_of({{0, 0.5f}, {10, 0.7f}})}, {f.label, set_of({{0, 0.25f}})}})));
        // A deferred list counts as one write however many sets it carries: two sets here, one
        // step.
        EXPECT_EQ(f.nest.revision(), 1u);
        RootControlNest direct{ControlRootId{kRoot}};
        ASSERT_TRUE(direct.set_control_set(f.gain, set_of({{0, 0.5f}, {10, 0.7f}})));
        ASSERT_TRUE(direct.set_control_set(f.label, set_of({{0, 0.25f}})));
        EXPECT_NE(hash_of(f.nest), empty);
        // The direct nest took two separate writes where this one took a single deferral, so equal
        // hashes also show that the revision is not part of the hash.
        EXPECT_EQ(hash_of(f.nest), hash_of(direct));
        EXPECT_EQ(f.nest.query_control_set(f.label), set_of({{0, 0.25f}}));
        EXPECT_EQ(
            f.nest.with_read([&](const ControlNest& nest) { return nest.query_set_at(f.gain) != nullptr; }),
            true);
    }

    // Every read lands what is held, and so does every write, before its own change.
    const ControlSet held = set_of({{0, 0.5f}});
    struct Case {
        const char* name;
        // Each function gets a fresh fixture with one held list, and its first call on the nest
        // must be the operation under test. A query placed before it would land the list and the
        // case would no longer show anything about that operation.
        std::function<bool(Fixture&)> sees_the_list;
    };
    const Case cases[] = {
        {"query", [&](Fixture& f) { return f.nest.query_control_set(f.gain) == held; }},
        {"value at",
         [](Fixture& f) {
             return f.nest.query_control_value_at(f.gain, Timestamp{}) == EvaluatedValue{0.5f};
         }},
        {"range",
         [](Fixture& f) {
             auto values =
                 f.nest.query_control_over_range(f.gain, Timestamp{}, Timestamp{1, kControlSetTimebase}, 1);
             return values && *values == std::vector<EvaluatedValue>{EvaluatedValue{0.5f}};
         }},
        {"snapshot",
         [&](Fixture& f) {
             // The copy stays in a local because the pointer from query_set_at refers to a set
             // inside it.
             const ControlNest copy = f.nest.snapshot();
             const ControlSet* set = copy.query_set_at(f.gain);
             return set && *set == held;
         }},
        {"read",
         [&](Fixture& f) {
             return f.nest.with_read([&](const ControlNest& nest) {
                 const ControlSet* set = nest.query_set_at(f.gain);
                 return set && *set == held;
             });
         }},
        {"point",
         [](Fixture& f) {
             // The order shows in the result. With the list landed first, the new point joins it,
             // giving 0.5 at 0 and 0.7 at 10; landed afterwards, the list would replace the whole
             // set and the point at 10 would be lost.
             EXPECT_TRUE(f.nest.set_control_value(f.gain, ControlPoint{ControlValue::of_float(0.7f), 10}));
             return f.nest.query_control_set(f.gain) == set_of({{0, 0.5f}, {10, 0.7f}});
         }},
        {"remove",
         [](Fixture& f) {
             // If the removal ran before the held list landed, the query below would land it and
             // find 0.5 again.
             EXPECT_TRUE(f.nest.remove_control(f.gain));
             return f.nest.query_control_set(f.gain) == std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.nest.defer_control_sets(0, checked({{f.gain, held}})));
        EXPECT_TRUE(c.sees_the_list(f)) << c.name;
    }

    // Held lists land in order. A list under a key whose latest list wrote the same addresses
    // replaces it; one under the same key with other addresses leaves the earlier to land first.
    {
        Fixture f;
        ASSERT_TRUE(f.nest.defer_control_sets(
            1, checked({{f.gain, set_of({{0, 0.1f}})}, {f.label, set_of({{0, 0.1f}})}})));
        // This list under key 2 sits between the two under key 1. The replacement must take its
        // place after it: gain goes 0.2, then 0.3. Landing the replacement in the first list's
        // position would leave gain at 0.2. No query may come between the deferrals, since it
        // would land what is held.
        ASSERT_TRUE(f.nest.defer_control_sets(2, checked({{f.gain, set_of({{0, 0.2f}})}})));
        ASSERT_TRUE(f.nest.defer_control_sets(
            1, checked({{f.gain, set_of({{0, 0.3f}})}, {f.label, set_of({{0, 0.3f}})}})));
        EXPECT_EQ(f.nest.query_control_set(f.gain), set_of({{0, 0.3f}}));
        EXPECT_EQ(f.nest.query_control_set(f.label), set_of({{0, 0.3f}}));
        // Each deferral raises the revision, including the one whose list was later replaced, so
        // three calls give 3.
        EXPECT_EQ(f.nest.revision(), 3u);
    }
    {
        Fixture f;
        ASSERT_TRUE(f.nest.defer_control_sets(
            1, checked({{f.gain, set_of({{0, 0.1f}})}, {f.label, set_of({{0, 0.1f}})}})));
        // This list names gain alone. Replacing the earlier one would lose label's 0.1, so both
        // land in order: gain ends at 0.3 and label keeps 0.1.
        ASSERT_TRUE(f.nest.defer_control_sets(1, checked({{f.gain, set_of({{0, 0.3f}})}})));
        EXPECT_EQ(f.nest.query_control_set(f.gain), set_of({{0, 0.3f}}));
        EXPECT_EQ(f.nest.query_control_set(f.label), set_of({{0, 0.1f}}));
    }
}

TEST(RootControlNest, ListsThatCannotBeHeldAreWrittenAtOnceUpToTheirRefusal) {
    Fixture f;
    ControlSet text;
    ASSERT_TRUE(text.set(ControlPoint{ControlValue::of_text("loud"), 0}));
    // The order of the entries matters: label has no default to conflict with and is written, then
    // the text for gain is refused. With gain first, label would not show the partial write.
    const auto mistyped = checked({{f.label, set_of({{0, 0.5f}})}, {f.gain, text}});
    EXPECT_FALSE(mistyped->valid());
    auto refused = f.nest.defer_control_sets(0, mistyped);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "control value Text(\"loud\") written to nest_test.gain is variant-incompatible with its "
              "schema default");
    EXPECT_EQ(f.nest.query_control_set(f.label), set_of({{0, 0.5f}})) << "the set before it is written";

    // valid() judges each set against its own control and knows nothing of the receiving nest, so
    // the foreign root comes to light only in defer_control_sets. By then gain's 0.25 has been
    // written, and it stays.
    const auto elsewhere = checked({{f.gain, set_of({{0, 0.25f}})}, {f.foreign, set_of({{0, 0.5f}})}});
    EXPECT_TRUE(elsewhere->valid()) << "valid on its own root";
    refused = f.nest.defer_control_sets(0, elsewhere);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "control address nest_test_other.gain is rooted at another node");
    EXPECT_EQ(f.nest.query_control_set(f.gain), set_of({{0, 0.25f}}));
    EXPECT_FALSE(checked({{f.gain, ControlSet{}}})->valid()) << "an empty set removes; it is not held";
}

}  // namespace
}  // namespace kestrel
