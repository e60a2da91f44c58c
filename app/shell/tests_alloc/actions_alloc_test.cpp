// The workstation's action values allocate only what their payloads need: this binary
// replaces the global allocator with one that counts, and shows that unit actions and the
// data actions that carry nothing allocate nothing, and that cloning a shared payload copies
// none of its elements.
#include <memory>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "base/json/value.hpp"
#include "base/tests_alloc/counting_allocator.hpp"

namespace velmora::actions {
namespace {

// Boxes, clones, compares and drops a value of A; builds a unit type too (a data type's
// refusal is a text, which allocates).
template <class A>
bool cycle(const json::Value& argument) {
    gui::BoxedAction a = A::boxed();
    gui::BoxedAction b = a.clone();
    const bool equal = a->equals(*b) && b->equals(*a);
    if constexpr (std::is_base_of_v<gui::UnitAction<A>, A>) {
        auto built = A::build(argument);
        return equal && built.has_value() && (*built)->equals(*a);
    } else {
        return equal;
    }
}

TEST(ActionAllocations, UnitAndEmptyValuesAllocateNothing) {
    const json::Value argument = json::Value::unsigned_number(3);
    bool all_equal = true;
#define VELMORA_WARM(Type, doc, keys, menu) (void)Type::boxed();
    VELMORA_UNIT_ACTIONS(VELMORA_WARM)
#undef VELMORA_WARM
    (void)ClearTimeRange::boxed();
    (void)AddMarkerAtPlayhead::boxed();
    (void)CommitDrop::boxed();
    const std::size_t count = velmora::testing::allocations_of([&] {
#define VELMORA_CYCLE(Type, doc, keys, menu) all_equal = cycle<Type>(argument) && all_equal;
        VELMORA_UNIT_ACTIONS(VELMORA_CYCLE)
#undef VELMORA_CYCLE
        all_equal = cycle<ClearTimeRange>(argument) && cycle<AddMarkerAtPlayhead>(argument) &&
                    cycle<CommitDrop>(argument) && all_equal;
    });
    EXPECT_TRUE(all_equal);
    EXPECT_EQ(count, 0u);
}

TEST(ActionAllocations, CloningTenThousandNotesCopiesNoneAndSharesOneList) {
    AddNotes add;
    add.track = 1;
    add.clip = 2;
    add.notes = SharedList<Note>(std::vector<Note>(10000));
    const gui::BoxedAction original = gui::boxed(std::move(add));
    gui::BoxedAction copy;
    // One allocation: the clone's own value. The list is shared, not copied.
    EXPECT_EQ(velmora::testing::allocations_of([&] { copy = original.clone(); }), 1u);
    const auto& shared = original->as<AddNotes>()->notes.value;
    EXPECT_EQ(copy->as<AddNotes>()->notes.value.get(), shared.get());
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_TRUE(copy->equals(*original));
}

}  // namespace
}  // namespace velmora::actions
