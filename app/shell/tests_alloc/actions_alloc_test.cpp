// The workstation's action values allocate only what their payloads need: this binary
// replaces the global allocator with one that counts, and shows that unit actions and the
// data actions that carry nothing allocate nothing, and that cloning a shared payload copies
// none of its elements.
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "base/json/value.hpp"
#include "base/tests_alloc/counting_allocator.hpp"

namespace velmora::actions {
namespace {

// Boxes, clones, compares and drops a value; `build` makes it (a data type's refusal would be
// a text, which allocates, so the types that carry nothing are boxed directly).
bool cycle(gui::BoxedAction a) {
    gui::BoxedAction b = a.clone();
    gui::BoxedAction c = b.clone();
    return a->equals(*b) && c->equals(*a) && !a->equals(*CommitDrop::boxed());
}

#define VELMORA_BUILD_OF(Type, doc, keys, menu) &Type::build,
constexpr std::array kUnitBuilds{VELMORA_UNIT_ACTIONS(VELMORA_BUILD_OF)};
#undef VELMORA_BUILD_OF

TEST(ActionAllocations, UnitAndEmptyValuesAllocateNothing) {
    const json::Value argument = json::Value::unsigned_number(3);
    // The shared values exist before counting, as after any first use.
    for (auto build : kUnitBuilds) (void)build(argument);
    (void)ClearTimeRange::boxed();
    (void)AddMarkerAtPlayhead::boxed();
    (void)CommitDrop::boxed();
    bool all_equal = true;
    const std::size_t count = velmora::testing::allocations_of([&] {
        for (auto build : kUnitBuilds) {
            auto built = build(argument);
            all_equal = built.has_value() && cycle(std::move(*built)) && all_equal;
        }
        all_equal = cycle(ClearTimeRange::boxed()) && cycle(AddMarkerAtPlayhead::boxed()) && all_equal;
        // Boxed from a value, as the menu bar boxes one, they are the shared value too.
        all_equal = cycle(gui::boxed(AddMarkerAtPlayhead{})) && all_equal;
    });
    EXPECT_EQ(kUnitBuilds.size(), 116u);
    EXPECT_TRUE(all_equal);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(gui::boxed(CommitDrop{}).get(), CommitDrop::boxed().get());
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
