// A 16-byte identifier that is read often and written rarely, read without a lock: a writer
// raises a sequence number around its two words, and a reader that saw the number change (or
// odd, a write under way) reads again. Writers must not overlap: their owner serializes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

class SharedUuid {
public:
    SharedUuid() = default;
    explicit SharedUuid(const Uuid& id) noexcept { store(id); }
    SharedUuid(const SharedUuid&) = delete;
    SharedUuid& operator=(const SharedUuid&) = delete;

    Uuid load() const noexcept {
        for (;;) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            const std::uint64_t high = words_[0].load(std::memory_order_relaxed);
            const std::uint64_t low = words_[1].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
                Uuid id;
                std::memcpy(id.data(), &high, sizeof high);
                std::memcpy(id.data() + sizeof high, &low, sizeof low);
                return id;
            }
        }
    }

    void store(const Uuid& id) noexcept {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, id.data(), sizeof high);
        std::memcpy(&low, id.data() + sizeof high, sizeof low);
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        words_[0].store(high, std::memory_order_relaxed);
        words_[1].store(low, std::memory_order_relaxed);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> words_[2]{};
};

}  // namespace kestrel
