/*
 * Tests the steps between an identifier and a typed handle: the class registry builds the object,
 * the object's query_interface says whether it claims an interface, and the cast table turns the
 * handle into the requested type. An unclaimed interface gives null, while a claimed or
 * constructed one without a cast ends the process. Reference counts are checked throughout,
 * because a query consumes the handle it is given. The classes and casts live in process-wide
 * tables that the fixture fills once, before the tests that need them.
 */
#include "kestrel/kestrel-object-system/object_model.hpp"

#include <array>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "test_classes.hpp"

namespace kestrel {
namespace {

using namespace testing_classes;

std::shared_ptr<IUnknown> make_widget() { return std::make_shared<Widget>(); }
std::shared_ptr<IUnknown> make_uncastable() { return std::make_shared<Uncastable>(); }

const ConstructorRegistration kWidgetClass{&IID_ITestWidget, &make_widget};
const ConstructorRegistration kUncastableClass{&IID_ITestUncastable, &make_uncastable};

class ObjectModel : public ::testing::Test {
protected:
    // Called for both the ObjectModel and ObjectModelDeathTest suites, which share this fixture;
    // the once_flag keeps the tables from being filled twice.
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            register_constructor(kWidgetClass);
            register_constructor(kUncastableClass);
            // Uncastable is left out on purpose, since the death tests need a class that can be
            // built but has no casts. INodeHashInvalidation is included although Widget does not
            // claim it, which lets tests separate the object's answer from the cast table's.
            register_casts<Widget, ITestWidget, IDesktopPlayer, IFileSystemSource, INodeHashInvalidation>();
        });
    }
};

TEST_F(ObjectModel, ConstructFromBuildsAndCastsToTheRequestedInterface) {
    std::shared_ptr<ITestWidget> w = construct_from<ITestWidget>(IID_ITestWidget);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.use_count(), 1) << "the constructor's single reference became the handle";
    // Compares addresses, so the object must return the very identifier constant and not an equal
    // copy.
    EXPECT_EQ(&w->get_primary_interface_id(), &IID_ITestWidget);
    // The identifier picks the class to build, and the template argument picks the interface to
    // return it as; the two need not match.
    std::shared_ptr<IDesktopPlayer> n = construct_from<IDesktopPlayer>(IID_ITestWidget);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->get_primary_interface_id(), IID_ITestWidget);
}

TEST_F(ObjectModel, UnregisteredClassGivesTwoWarningsInOrderAndNothing) {
    velmora::log::Capture capture("warn");
    EXPECT_EQ(construct_from<ITestWidget>(IID_INotRegistered), nullptr);
    std::vector<std::string> expected = {
        "Interface not registered: InterfaceId { name: \"INotRegistered\", uuid: "
        "00112233-4455-4677-8899-aabbccddeeff }",
        "Failed to construct interface: INotRegistered",
    };
    EXPECT_EQ(capture.messages(), expected);
    // The comparison above covers only the texts, so the line count is checked again before the
    // first line's target and level are read.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].target, "kestrel_object_system::constructor");
    EXPECT_EQ(capture.lines()[0].level, velmora::log::Level::Warn);
}

TEST_F(ObjectModel, SameUuidDifferentNameIsOneClassButTwoInterfaces) {
    // The class registry keys on the uuid alone.
    std::shared_ptr<ITestWidget> w = construct_from<ITestWidget>(IID_ITestWidgetAlias);
    ASSERT_TRUE(w);
    // query_interface compares name and uuid.
    EXPECT_NE(w->query_interface(IID_ITestWidget), nullptr);
    EXPECT_EQ(w->query_interface(IID_ITestWidgetAlias), nullptr);
    EXPECT_FALSE(IID_ITestWidget == IID_ITestWidgetAlias);
    // A cast from Widget to ITestWidget is registered, so the null comes from the object refusing
    // the alias, before any cast is tried.
    EXPECT_EQ(query_interface_from_shared<ITestWidget>(w, IID_ITestWidgetAlias), nullptr);
}

// Follows the count through each outcome. With keep and handed it starts at 2; a successful query
// moves handed into the result and leaves 2, while a refused one drops it and leaves 1.
TEST_F(ObjectModel, QueryInterfaceFromSharedConsumesTheReference) {
    struct Case {
        const char* what;
        const InterfaceId* iid;
        bool answers;
    };
    const std::vector<Case> cases = {
        {"claimed and castable", &IID_IDesktopPlayer, true},
        {"primary", &IID_ITestWidget, true},
        {"not claimed", &IID_IAudioMixer, false},
        {"castable but not claimed", &IID_INodeHashInvalidation, false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<IUnknown> keep = construct_iunknown(IID_ITestWidget);
        ASSERT_TRUE(keep);
        std::shared_ptr<IUnknown> handed = keep;
        ASSERT_EQ(keep.use_count(), 2);
        // The interface is a template argument fixed at compile time, so the runtime table has to
        // branch to reach the right call.
        if (c.iid == &IID_INodeHashInvalidation) {
            auto r = query_interface_from_shared<INodeHashInvalidation>(std::move(handed), *c.iid);
            EXPECT_EQ(r, nullptr) << c.what;
            EXPECT_EQ(keep.use_count(), 1) << c.what;
        } else if (c.answers) {
            // The "primary" case also comes here, asking with ITestWidget's identifier for an
            // IDesktopPlayer handle: the identifier decides whether the object answers, and the
            // type decides which cast is used.
            auto r = query_interface_from_shared<IDesktopPlayer>(std::move(handed), *c.iid);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(keep.use_count(), 2) << c.what << ": one reference in, one handle out";
            EXPECT_EQ(dynamic_cast<IUnknown*>(r.get()), keep.get());
        } else {
            auto r = query_interface_from_shared<IAudioMixer>(std::move(handed), *c.iid);
            EXPECT_EQ(r, nullptr) << c.what;
            EXPECT_EQ(keep.use_count(), 1) << c.what << ": the handed-in reference was released";
        }
        // The reference was moved into the call, so the caller's handle is empty whether or not
        // the query succeeded.
        EXPECT_EQ(handed, nullptr);
    }
}

// A handle typed as a class that derives from the target takes the object's own answer, as one
// typed IUnknown does: the same object out when it answers, nothing and the reference let go when
// it does not (though the class derives from the target).
TEST_F(ObjectModel, QueryInterfaceFromATypedHandleTakesTheObjectsAnswer) {
    std::shared_ptr<IUnknown> keep = construct_iunknown(IID_ITestWidget);
    ASSERT_TRUE(keep);
    auto widget = std::dynamic_pointer_cast<testing_classes::Widget>(keep);
    ASSERT_TRUE(widget);
    const std::shared_ptr<IDesktopPlayer> through_registry =
        query_interface_from_shared<IDesktopPlayer>(std::shared_ptr<IUnknown>(keep));
    ASSERT_TRUE(through_registry);

    std::shared_ptr<testing_classes::Widget> handed = widget;
    // Four handles share the object here: keep, widget, through_registry and handed. The first
    // query swaps handed for player and leaves 4. Refilling handed makes 5, and the refused query
    // brings it back to 4.
    const long before = keep.use_count();
    auto player = query_interface_from_shared<IDesktopPlayer>(std::move(handed));
    EXPECT_EQ(player, through_registry);
    EXPECT_EQ(keep.use_count(), before) << "one reference in, one handle out";
    EXPECT_EQ(handed, nullptr);

    handed = widget;
    auto unclaimed = query_interface_from_shared<INodeHashInvalidation>(std::move(handed));
    EXPECT_EQ(unclaimed, nullptr);
    EXPECT_EQ(keep.use_count(), before) << "the handed-in reference was released";
    // An empty handle goes in and an empty one comes out, without an object to ask.
    EXPECT_EQ(query_interface_from_shared<IDesktopPlayer>(std::shared_ptr<testing_classes::Widget>()),
              nullptr);
}

TEST_F(ObjectModel, QueriedInterfaceIsAWeakFacetOrEmptyWithoutLogging) {
    // Captures from the lowest level up, so the final check shows that neither the missing nor the
    // found interface logged anything.
    velmora::log::Capture capture("trace");
    std::shared_ptr<IUnknown> object = construct_iunknown(IID_ITestWidget);
    ASSERT_EQ(object.use_count(), 1);

    auto absent = QueriedInterface<INodePropertyPolicy>::construct(object);
    EXPECT_FALSE(absent.has_value());
    EXPECT_EQ(absent.upgrade(), nullptr);

    // The cast table alone decides: Widget does not claim INodeHashInvalidation but has its cast.
    auto facet = QueriedInterface<INodeHashInvalidation>::construct(object);
    EXPECT_TRUE(facet.has_value());
    EXPECT_EQ(object.use_count(), 1) << "the strong count is unchanged";
    EXPECT_TRUE(facet.upgrade());
    object.reset();
    // has_value tells whether the cast existed when the facet was made, not whether the object is
    // still alive; only upgrade answers that.
    EXPECT_TRUE(facet.has_value());
    EXPECT_EQ(facet.upgrade(), nullptr) << "stops yielding once the last strong handle is gone";
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ObjectModel, SupportedIdsArePrimaryFirstAndMatchQueryInterface) {
    std::shared_ptr<IUnknown> object = construct_iunknown(IID_ITestWidget);
    auto ids = object->get_supported_interface_ids();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(*ids[0], object->get_primary_interface_id());
    // Every claimed identifier must lead back to the same IUnknown pointer, so a class that lists
    // an identifier has to answer for it as well.
    for (const InterfaceId* id : ids) EXPECT_EQ(object->query_interface(*id), object.get());
    EXPECT_EQ(object->shared_self().get(), object.get());
    // The handle from shared_self was a temporary that is already gone, so the count is back to
    // the single owner.
    EXPECT_EQ(object.use_count(), 1);
}

using ObjectModelDeathTest = ObjectModel;

// Gives a distinct type for each number, used purely as a key: 0 to 19 act as concrete classes and
// -1 as the target.
template <int N>
struct CastLookupTag {};
// The two casters are told apart by address and are not called here, so what they return does not
// matter.
std::shared_ptr<void> first_caster(const std::shared_ptr<IUnknown>&) { return nullptr; }
std::shared_ptr<void> second_caster(const std::shared_ptr<IUnknown>&) { return nullptr; }

// A thread remembers the casts it found; a registration made after its lookups, whether new or a
// replacement, is what it finds next, across more pairs than it remembers at once.
TEST(CastRegistry, LookupsSeeRegistrationsMadeAfterThem) {
    // type_index has no default constructor, so the array cannot be created empty and filled in a
    // loop; the index pack expands into all 20 initializers at once.
    const std::array<std::type_index, 20> concretes = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::type_index, 20>{
            std::type_index(typeid(CastLookupTag<static_cast<int>(I)>))...};
    }
    (std::make_index_sequence<20>{});
    const std::type_index target(typeid(CastLookupTag<-1>));
    // Each pair goes from missing to first_caster to second_caster with a lookup after every step.
    // A remembered result that was not dropped on registration would show up as the previous
    // value.
    for (const std::type_index& concrete : concretes) {
        EXPECT_EQ(find_cast(concrete, target), nullptr);
        register_cast_entry(concrete, target, &first_caster);
        EXPECT_EQ(find_cast(concrete, target), &first_caster) << "found missing just before";
        register_cast_entry(concrete, target, &second_caster);
        EXPECT_EQ(find_cast(concrete, target), &second_caster) << "found as the first just before";
    }
    // Returns to each pair after the 19 others have been looked up, so an entry pushed out of the
    // thread's memory must be found again in the shared table.
    for (int round = 0; round < 2; ++round) {
        for (const std::type_index& concrete : concretes)
            EXPECT_EQ(find_cast(concrete, target), &second_caster);
    }
    // The pair is ordered: registering concrete to target says nothing about the reverse
    // direction.
    EXPECT_EQ(find_cast(target, concretes[3]), nullptr);
}

// Uncastable claims IDesktopPlayer but has no cast for it. Returning null would look like an
// unclaimed interface, so the process stops and names both the interface and the concrete type.
TEST_F(ObjectModelDeathTest, ClaimedInterfaceWithoutCastStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetUpTestSuite();
            query_interface_from_shared<IDesktopPlayer>(construct_iunknown(IID_ITestUncastable),
                                                        IID_IDesktopPlayer);
        },
        "Failed to cast to interface, check the register_constructor!\\(\\) / "
        "register_singleton!\\(\\): 'IDesktopPlayer' on implementation of type "
        "'kestrel::testing_classes::Uncastable'");
}

// Here construction succeeds and the cast after it fails, which is fatal; a class that is not
// registered at all only warns and gives null.
TEST_F(ObjectModelDeathTest, ConstructedClassWithoutCastStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetUpTestSuite();
            construct_from<ITestWidget>(IID_ITestUncastable);
        },
        "Failed to cast to interface: ITestUncastable");
}

}  // namespace
}  // namespace kestrel
