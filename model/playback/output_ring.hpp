// The tap on the sound a backend plays: the output path writes samples into a
// fixed ring, meters and scopes drain it from any thread. Neither side locks,
// allocates or waits; when the reader falls behind, the oldest samples are
// skipped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "model/playback/playback.hpp"

namespace velmora::playback {

// One writer (the output path) and one reader at a time.
class OutputRing final : public OutputMonitor {
public:
    // Keeps the last `capacity` samples (at least one).
    explicit OutputRing(std::size_t capacity);

    // Real-time safe: appends the samples, overwriting the oldest when full.
    void write(std::span<const float> samples) noexcept;
    // Real-time safe: the rate of the samples written from now on.
    void set_sample_rate(std::optional<float> rate) noexcept;

    std::size_t drain(std::span<float> out) override;
    std::optional<float> sample_rate() const override;

    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::unique_ptr<std::atomic<float>[]> samples_;
    std::atomic<std::uint64_t> written_{0};  // samples written since creation
    std::atomic<std::uint64_t> writing_{0};  // written_ plus the block being written
    std::atomic<std::uint64_t> read_{0};     // samples consumed or skipped
    std::atomic<float> rate_{0.0f};          // 0: none
};

}  // namespace velmora::playback
