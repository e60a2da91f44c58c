// The buffers a capture stream's callback fills and the audio input's worker drains: a pool of
// empty chunk buffers and a queue of filled chunks, both bounded single-producer single-consumer
// rings made when the stream opens, and a status that records the first problem.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/audio_input/capture_backend.hpp"

namespace velmora::engine::audio_input {

inline constexpr std::size_t k_chunk_count = 256;
inline constexpr std::size_t k_chunk_samples = 2048;

// A ring of at most N values with one writer thread and one reader thread.
template <class T, std::size_t N>
class SpscRing {
public:
    bool push(T value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) return false;
        slots_[tail % N] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    std::optional<T> pop() noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
        T value = slots_[head % N];
        head_.store(head + 1, std::memory_order_release);
        return value;
    }

private:
    std::array<T, N> slots_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

struct CaptureChunk {
    std::size_t len = 0;
    float* samples = nullptr;
};

enum class CaptureStatus : std::uint8_t { Capturing = 0, Overflow = 1, Stopped = 2 };

// The callback side never locks: every value it shares with the worker is a lock-free atomic.
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<CaptureStatus>::is_always_lock_free);

class CaptureQueues final : public CaptureCallbacks {
public:
    // All chunk buffers allocated and zeroed, every one in the pool.
    explicit CaptureQueues(std::uint16_t channels);
    CaptureQueues(const CaptureQueues&) = delete;
    CaptureQueues& operator=(const CaptureQueues&) = delete;

    // The stream callback's side: copies whole frames into pool buffers and queues them; when
    // a queue runs out the status becomes overflow and the rest of the block is dropped.
    void callback_push(const float* samples, std::size_t frames) noexcept;
    void on_data(const float* samples, std::size_t frames) noexcept override {
        callback_push(samples, frames);
    }
    void on_error() noexcept override { raise(CaptureStatus::Stopped); }

    // The worker's side.
    std::optional<CaptureChunk> pop_filled() noexcept { return filled_.pop(); }
    void recycle(float* buffer) noexcept { (void)pool_.push(buffer); }
    CaptureStatus status() const noexcept { return status_.load(std::memory_order_acquire); }

private:
    void raise(CaptureStatus status) noexcept;

    std::uint16_t channels_;
    std::unique_ptr<float[]> storage_;
    SpscRing<float*, k_chunk_count> pool_;
    SpscRing<CaptureChunk, k_chunk_count> filled_;
    float* spare_ = nullptr;  // the callback's own: a buffer the full filled queue refused
    std::atomic<CaptureStatus> status_{CaptureStatus::Capturing};
};

}  // namespace velmora::engine::audio_input
