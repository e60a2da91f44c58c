// Unit action values have no storage of their own: this binary replaces the global allocator
// with one that counts, on the calling thread, while a probe is open, and shows that boxing,
// building, cloning, comparing and dropping them allocate nothing.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "base/tests_alloc/counting_allocator.hpp"
#include "gui/core/action.hpp"

namespace velmora::gui {
namespace {

struct ToggleSnap final : UnitAction<ToggleSnap> {
    static constexpr std::string_view kName = "velmora::ToggleSnap";
};
struct Dismiss final : UnitAction<Dismiss> {
    static constexpr std::string_view kName = "velmora::Dismiss";
};
struct ZoomTimeline final : DataAction<ZoomTimeline> {
    static constexpr std::string_view kName = "velmora::ZoomTimeline";
    double factor = 1.0;
    friend bool operator==(const ZoomTimeline&, const ZoomTimeline&) = default;
};

TEST(UnitActionAllocations, BuildingCloningComparingAndDroppingAllocateNothing) {
    const json::Value argument = json::Value::unsigned_number(3);
    (void)ToggleSnap::boxed();  // the shared value exists before counting, as after any first use
    (void)Dismiss::boxed();
    bool equal = false;
    const std::size_t count = velmora::testing::allocations_of([&] {
        for (int i = 0; i < 100; ++i) {
            BoxedAction a = ToggleSnap::boxed();
            BoxedAction b = boxed(ToggleSnap{});
            auto built = ToggleSnap::build(argument);
            BoxedAction c = a.clone();
            BoxedAction d = c->clone();
            equal = a->equals(*b) && b->equals(**built) && c->equals(*d) && !d->equals(*Dismiss::boxed());
        }  // all dropped here
    });
    EXPECT_TRUE(equal);
    EXPECT_EQ(count, 0u);
}

TEST(UnitActionAllocations, TheCounterSeesADataClone) {
    BoxedAction zoom = boxed(ZoomTimeline{});
    EXPECT_EQ(velmora::testing::allocations_of([&] { BoxedAction copy = zoom.clone(); }), 1u);
}

}  // namespace
}  // namespace velmora::gui
