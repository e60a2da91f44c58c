/*
 * Backs the replaced forms of operator new with malloc or aligned_alloc and the deletes with free,
 * counting on the way. start_counting_allocations zeroes the thread's counters and raises the flag
 * that new and delete consult; stop_counting_allocations lowers it and leaves the counts readable.
 * Code on these paths must not use operator new itself, or it would recurse.
 */
#include "base/tests_alloc/counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

// Constant initial values let operator new use these even during static initialization.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

void release(void* p) noexcept {
    // Deleting null is legal and frees nothing, so it is not counted.
    if (counting && p != nullptr) ++frees;
    std::free(p);
}

void* allocate(std::size_t size) {
    // Counted before the attempt, so a failed allocation counts too.
    if (counting) ++allocations;
    // malloc(0) may return null, which would look like a failure.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (counting) ++allocations;
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
    // Size 0 rounds to 0 and then takes one full unit.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace velmora::testing {

void start_counting_allocations() {
    allocations = 0;
    frees = 0;
    counting = true;
}

std::size_t stop_counting_allocations() {
    counting = false;
    return allocations;
}

std::size_t frees_counted() { return frees; }

}  // namespace velmora::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
// Reports failure by returning null, so it cannot go through allocate, which throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
