/*
 * Carries samples from one writer to one reader through counts that only grow; a count modulo the
 * capacity gives the slot. The writer raises writing_ before it touches the slots and written_
 * after, while drain reads written_ first and writing_ last, so it can tell which of its copied
 * samples were overwritten meanwhile.
 */
#include "model/playback/output_ring.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace velmora::playback {

OutputRing::OutputRing(std::size_t capacity)
    : capacity_(capacity), samples_(std::make_unique<std::atomic<float>[]>(capacity)) {
    if (capacity == 0) invariant_broken("an output ring keeps at least one sample");
    for (std::size_t i = 0; i < capacity_; ++i) samples_[i].store(0.0f, std::memory_order_relaxed);
}

void OutputRing::write(std::span<const float> samples) noexcept {
    std::uint64_t w = written_.load(std::memory_order_relaxed);
    // Only the last `capacity` samples of a long block can survive.
    if (samples.size() > capacity_) {
        // Dropped samples still count as written. With capacity 4, w = 10 and a block of 6, w
        // becomes 12 and the last four samples land at counts 12 to 15.
        w += samples.size() - capacity_;
        samples = samples.last(capacity_);
    }
    // Announce the samples about to be overwritten before touching them, so a
    // reader copying them learns that its copy may be torn.
    writing_.store(w + samples.size(), std::memory_order_relaxed);
    // Pairs with the acquire fence in drain: a reader that sees a sample stored below also sees
    // the raised writing_.
    std::atomic_thread_fence(std::memory_order_release);
    for (float s : samples) {
        samples_[w % capacity_].store(s, std::memory_order_relaxed);
        ++w;
    }
    written_.store(w, std::memory_order_release);
}

void OutputRing::set_sample_rate(std::optional<float> rate) noexcept {
    // Zero, negative and NaN rates are all stored as 0, which sample_rate reports as none.
    rate_.store(rate && *rate > 0.0f ? *rate : 0.0f, std::memory_order_relaxed);
}

std::optional<float> OutputRing::sample_rate() const {
    const float rate = rate_.load(std::memory_order_relaxed);
    if (rate > 0.0f) return rate;
    return std::nullopt;
}

std::size_t OutputRing::drain(std::span<float> out) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (w > capacity_) r = std::max<std::uint64_t>(r, w - capacity_);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w - r, out.size()));
    for (std::size_t i = 0; i < n; ++i)
        out[i] = samples_[(r + i) % capacity_].load(std::memory_order_relaxed);
    // Samples the writer overwrote while they were copied are skipped.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t after = writing_.load(std::memory_order_relaxed);
    // With capacity 4, r = 0, n = 4 and writing_ now 6, counts 0 and 1 are lost: out keeps the
    // last two samples and read_ still ends at 4.
    if (after > capacity_ && after - capacity_ > r) {
        const auto lost = static_cast<std::size_t>(std::min<std::uint64_t>(after - capacity_ - r, n));
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(lost),
                  out.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
        n -= lost;
        r += lost;
    }
    read_.store(r + n, std::memory_order_relaxed);
    return n;
}

}  // namespace velmora::playback
