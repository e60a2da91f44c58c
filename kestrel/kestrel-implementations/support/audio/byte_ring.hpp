// A single-producer, single-consumer byte ring without locks: the device writes into it on its
// player's thread and the mixing callback reads from it on the audio thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kestrel::support::audio {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity)
        : capacity_(capacity), bytes_(new std::byte[capacity == 0 ? 1 : capacity]) {}
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Producer side: free bytes.
    std::size_t writable() const noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        return capacity_ - static_cast<std::size_t>(tail - head);
    }
    // Producer side: copies as many of `data` as fit and answers how many.
    std::size_t write(std::span<const std::byte> data) noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = std::min(data.size(), capacity_ - static_cast<std::size_t>(tail - head));
        const std::size_t at = static_cast<std::size_t>(tail % capacity_);
        const std::size_t first = std::min(n, capacity_ - at);
        if (first > 0) std::memcpy(bytes_.get() + at, data.data(), first);
        if (n > first) std::memcpy(bytes_.get(), data.data() + first, n - first);
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Consumer side: queued bytes.
    std::size_t readable() const noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(tail - head);
    }
    // Consumer side: copies the next `out.size()` bytes (the caller checked `readable`).
    void read(std::span<std::byte> out) noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(head % capacity_);
        const std::size_t first = std::min(out.size(), capacity_ - at);
        std::memcpy(out.data(), bytes_.get() + at, first);
        if (out.size() > first) std::memcpy(out.data() + first, bytes_.get(), out.size() - first);
        head_.store(head + out.size(), std::memory_order_release);
    }
    // Consumer side: drops everything queued.
    void discard_all() noexcept {
        head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
    }

private:
    std::size_t capacity_;
    std::unique_ptr<std::byte[]> bytes_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // bytes consumed
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // bytes produced
};

}  // namespace kestrel::support::audio
