/*
 * Checks how actions are built by name, registered, identified and compared. The action types come
 * mostly from test_actions, and the build and lookup tests rely on their being in the program-wide
 * registry already. ToggleSnap and Dismiss stand for unit actions, which carry no data; LaunchSlot
 * and ZoomTimeline have fields and so show the other half of each rule. Tests of fatal misuse use
 * EXPECT_DEATH, whose statement runs in a child process, so what it registers does not reach the
 * other tests.
 */
#include "gui/core/action.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "gui/core/app.hpp"
#include "gui/core/tests/test_actions.hpp"

namespace velmora::gui {
namespace {

using namespace test_actions;

// Takes the value without a check, so the text given here has to be valid JSON.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// The arguments cover an empty object, a number, null, an array and a filled object: a unit type
// has nothing to read from them, so none may make the build fail.
TEST(Actions, AUnitTypeIsBuiltByItsExactNameWhateverTheArgument) {
    const std::vector<std::string> arguments = {"{}", "3", "null", "[1, 2]", "{\"x\": true}"};
    for (const auto& text : arguments) {
        SCOPED_TRACE(text);
        auto built = build_action("velmora::ToggleSnap", parsed(text));
        ASSERT_TRUE(built.has_value()) << built.error().display();
        EXPECT_NE((*built)->as<ToggleSnap>(), nullptr);
        EXPECT_EQ((*built)->name(), "velmora::ToggleSnap");
    }
    // The overload without an argument has to give an equal action, not merely one of the same
    // name.
    auto without_argument = build_action("velmora::ToggleSnap");
    ASSERT_TRUE(without_argument.has_value());
    EXPECT_TRUE((*without_argument)->equals(*ToggleSnap::boxed()));
}

// The near misses are a missing namespace, other letter case, a trailing space, an empty name and
// a bare namespace. The message quotes the name unchanged, so even the stray space shows in it.
TEST(Actions, NamesAreLookedUpExactly) {
    for (std::string_view name :
         {"ToggleSnap", "velmora::togglesnap", "velmora::ToggleSnap ", "", "velmora::"}) {
        auto built = build_action(name);
        ASSERT_FALSE(built.has_value()) << name;
        EXPECT_EQ(built.error().kind, ActionBuildError::Kind::NotFound);
        EXPECT_EQ(built.error().display(), "Didn't find an action named \"" + std::string(name) + "\"");
    }
}

// The name is found here, so the error is BuildFailed and not NotFound. Even an object that names
// the track and scene fields is refused.
TEST(Actions, ADataTypeIsNeverBuiltFromJson) {
    for (std::string_view text : {"{}", "{\"track\": 1, \"scene\": 2}", "null"}) {
        auto built = build_action("velmora::LaunchSlot", parsed(text));
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().kind, ActionBuildError::Kind::BuildFailed);
        EXPECT_EQ(built.error().display(),
                  "Error while building action \"velmora::LaunchSlot\": velmora::LaunchSlot cannot be built "
                  "from JSON");
    }
}

TEST(Actions, TheRegistryMapsIdentitiesBackToNamesAndKeepsTheRecord) {
    const auto& registry = action_registry();
    EXPECT_EQ(registry.name_of(ToggleSnap::identity()), "velmora::ToggleSnap");
    EXPECT_EQ(registry.name_of(LaunchSlot::identity()), "velmora::LaunchSlot");
    // An identity can be computed for any name, registered or not, so the registry has to answer
    // nullopt for one it does not hold.
    EXPECT_EQ(registry.name_of(action_identity("velmora::NoSuchAction")), std::nullopt);
    EXPECT_EQ(registry.documentation("velmora::ToggleLedger"), "Shows or hides the ledger.");
    // A type without documentation gives nullopt, which callers can tell apart from an empty text.
    EXPECT_EQ(registry.documentation("velmora::ToggleSnap"), std::nullopt);
    EXPECT_EQ(registry.deprecation_message("velmora::ToggleSnap"), std::nullopt);
    // Holds only while ToggleSnap is the first type registered in the test program.
    EXPECT_EQ(registry.names().front(), "velmora::ToggleSnap");  // registration order

    const ActionRegistration unit = ToggleLedger::registration();
    EXPECT_EQ(unit.name, "velmora::ToggleLedger");
    EXPECT_EQ(unit.type_identity, ToggleLedger::identity());
    EXPECT_TRUE(unit.aliases.empty());
    EXPECT_EQ(unit.documentation, "Shows or hides the ledger.");
    // One shared schema function, answering "no schema", for unit and data types alike.
    EXPECT_EQ(unit.argument_schema, LaunchSlot::registration().argument_schema);
    EXPECT_EQ(unit.argument_schema(), std::nullopt);
}

TEST(Actions, IdentitiesAreConstantsOfTheirTypes) {
    // These two are checked at compile time: a change that made identities unavailable as
    // constants would stop the build, not fail the test.
    static_assert(ToggleSnap::identity() == action_identity("velmora::ToggleSnap"));
    static_assert(ToggleSnap::identity() != Dismiss::identity());
    // Through the base handle the identity must match the static one, for a unit type and for a
    // data type.
    EXPECT_EQ(ToggleSnap::boxed()->type_identity(), ToggleSnap::identity());
    EXPECT_EQ(boxed(LaunchSlot{})->type_identity(), LaunchSlot::identity());
}

// A separate C++ type with the same name string as ToggleSnap, which is the clash the registry has
// to detect.
struct TwinOfToggleSnap final : UnitAction<TwinOfToggleSnap> {
    static constexpr std::string_view kName = "velmora::ToggleSnap";
};
// Kept apart from the shared test actions because its one registration is meant to come too late.
struct LateAction final : UnitAction<LateAction> {
    static constexpr std::string_view kName = "velmora::LateAction";
};

// A local registry starts empty, so the first registration is known to succeed and the death can
// only come from the second.
TEST(ActionsDeathTest, TwoTypesUnderOneNameStopTheProgramNamingIt) {
    ActionRegistry registry;
    register_actions<ToggleSnap>(registry);
    EXPECT_DEATH(register_actions<TwinOfToggleSnap>(registry),
                 "two action types are registered under one name: velmora::ToggleSnap");
}

TEST(ActionsDeathTest, RegisteringAfterTheAppIsMadeStops) {
    // The App is made inside the statement, so it exists in the child process alone and does not
    // close registration for the other tests.
    EXPECT_DEATH(
        {
            App app;
            register_actions<LateAction>();
        },
        "action types are registered before the App is made: velmora::LateAction");
}

// Equality is checked in both directions between the two unit types, and against a data action,
// since comparing across types must give false.
TEST(Actions, UnitValuesEqualEveryValueOfTheirTypeAndNoOther) {
    auto a = ToggleSnap::boxed();
    auto b = build_action("velmora::ToggleSnap").value();
    auto other = Dismiss::boxed();
    EXPECT_TRUE(a->equals(*b));
    EXPECT_TRUE(a->equals(*a->clone()));
    EXPECT_FALSE(a->equals(*other));
    EXPECT_FALSE(other->equals(*a));
    EXPECT_FALSE(a->equals(*boxed(LaunchSlot{})));
    EXPECT_EQ(a->as<Dismiss>(), nullptr);
}

TEST(Actions, DataValuesCompareFieldByFieldWithTheirOwnEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        ZoomTimeline a;
        ZoomTimeline b;
        bool equal;
    };
    // Sets just the two fields under test; anything else in the struct keeps its default and
    // cannot cause a difference.
    auto zoom = [](double factor, double anchor) {
        ZoomTimeline z;
        z.factor = factor;
        z.anchor = anchor;
        return z;
    };
    // The expected results follow floating-point comparison, not a comparison of bytes: 0.0 equals
    // -0.0 although the bits differ, and NaN is unequal to itself although the bits may agree.
    const std::vector<Case> cases = {
        {"same fields", zoom(2.0, 10.0), zoom(2.0, 10.0), true},
        {"anchor 0.0 and -0.0", zoom(2.0, 0.0), zoom(2.0, -0.0), true},
        {"other factor", zoom(2.0, 0.0), zoom(3.0, 0.0), false},
        {"NaN factor on both", zoom(nan, 0.0), zoom(nan, 0.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boxed(c.a)->equals(*boxed(c.b)), c.equal);
    }

    // Since equals() cannot confirm this copy, the clone's fields are read one by one: the factor
    // must still be NaN and the anchor 1.0.
    auto with_nan = boxed(zoom(nan, 1.0));
    auto clone = with_nan.clone();
    EXPECT_FALSE(with_nan->equals(*clone));  // NaN is unequal even to its own clone
    EXPECT_TRUE(std::isnan(clone->as<ZoomTimeline>()->factor));
    EXPECT_EQ(clone->as<ZoomTimeline>()->anchor, 1.0);

    LaunchSlot first;
    first.track = 4;
    first.scene = 1;
    // Copying first keeps track at 4 in both, so the scene, 1 against 2, is the only difference
    // and must be enough to make them unequal.
    LaunchSlot second = first;
    second.scene = 2;
    EXPECT_TRUE(boxed(first)->equals(*boxed(first)->clone()));
    EXPECT_FALSE(boxed(first)->equals(*boxed(second)));  // same track, other scene
}

}  // namespace
}  // namespace velmora::gui
