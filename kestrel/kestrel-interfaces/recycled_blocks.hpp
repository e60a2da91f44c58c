// Blocks of one size kept by the thread that freed them for its next allocation of that size, and
// the allocator that takes its blocks from them.
//
// The engine makes and drops the same objects on every pass (requests, their resources' tables,
// heap buffers and the audio buffers over them), tens of each at once: more than the C library's
// per-thread cache keeps of a size, so most of them took its slow paths. A block freed here goes
// to the freeing thread's list, up to kKept of them, and the next allocation of its size on that
// thread takes it back with no call into the library; past kKept, and once the thread is ending,
// blocks are freed as before. An object's life is not changed: only where its bytes come from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace kestrel {

template <std::size_t Size, std::size_t Align>
class RecycledBlocks {
public:
    // Up to kKeptBytes of blocks, and never fewer than 1024 of them: the requests of a long
    // lookahead over many tracks come and go a few thousand at once.
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
    static constexpr std::size_t kKept = std::max<std::size_t>(1024, kKeptBytes / Size);

    static void* take() {
        Kept& kept = kept_;
        if (Free* block = kept.head) {
            kept.head = block->next;
            --kept.count;
            return block;
        }
        return allocate_block();
    }

    static void give(void* block) noexcept {
        Kept& kept = kept_;
        if (kept.closed || kept.count == kKept) {
            free_block(block);
            return;
        }
        kept.head = ::new (block) Free{kept.head};
        ++kept.count;
    }

    // A new block, and a block's return to the global operators, as a new-expression of an object
    // of the size and alignment would do.
    static void* allocate_block() {
        if constexpr (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            return ::operator new (Size, std::align_val_t{Align});
        else
            return ::operator new(Size);
    }
    static void free_block(void* block) noexcept {
        if constexpr (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete (block, Size, std::align_val_t{Align});
        else
            ::operator delete(block, Size);
    }

private:
    static_assert(Size >= sizeof(void*) && Align >= alignof(void*));
    struct Free {
        Free* next;
    };
    // One thread's list. A block freed after the thread's list was let go (by an object that
    // outlives the thread's own storage, at its exit) is freed at once.
    struct Kept {
        Free* head = nullptr;
        std::size_t count = 0;
        bool closed = false;
        ~Kept() {
            closed = true;
            while (head != nullptr) {
                Free* next = head->next;
                free_block(head);
                head = next;
            }
            count = 0;
        }
    };
    static thread_local Kept kept_;
};

template <std::size_t Size, std::size_t Align>
thread_local typename RecycledBlocks<Size, Align>::Kept RecycledBlocks<Size, Align>::kept_;

// An allocator whose allocations of up to `Room` objects at once come from RecycledBlocks, each a
// block of room for `Room` (a larger count from the global operator new). For std::allocate_shared
// (one object: the object and its count in one block) and for the small arrays made with objects.
template <class T, std::size_t Room = 1>
struct RecyclingAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = RecyclingAllocator<U, Room>;
    };

    RecyclingAllocator() noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U, Room>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t count) {
        if (count <= Room) return static_cast<T*>(Blocks::take());
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* block, std::size_t count) noexcept {
        if (count <= Room) {
            Blocks::give(block);
            return;
        }
        std::allocator<T>().deallocate(block, count);
    }

    template <class U>
    friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U, Room>&) noexcept {
        return true;
    }

private:
    static constexpr std::size_t Align = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);
    static constexpr std::size_t Bytes = Room * sizeof(T) < sizeof(void*) ? sizeof(void*) : Room * sizeof(T);
    using Blocks = RecycledBlocks<Bytes, Align>;
};

}  // namespace kestrel
