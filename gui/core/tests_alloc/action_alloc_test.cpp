// Unit action values have no storage of their own: this binary replaces the global allocator
// with one that counts, on the calling thread, while a probe is open, and shows that boxing,
// building, cloning, comparing and dropping them allocate nothing.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "gui/core/action.hpp"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (counting) ++allocations;
    const auto a = static_cast<std::size_t>(align);
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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

template <class F>
std::size_t allocations_of(F&& f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

TEST(UnitActionAllocations, BuildingCloningComparingAndDroppingAllocateNothing) {
    const json::Value argument = json::Value::unsigned_number(3);
    (void)ToggleSnap::boxed();  // the shared value exists before counting, as after any first use
    (void)Dismiss::boxed();
    bool equal = false;
    const std::size_t count = allocations_of([&] {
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
    EXPECT_EQ(allocations_of([&] { BoxedAction copy = zoom.clone(); }), 1u);
}

}  // namespace
}  // namespace velmora::gui
