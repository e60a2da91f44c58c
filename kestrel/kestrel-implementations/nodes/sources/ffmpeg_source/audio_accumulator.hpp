// A contiguous run of decoded interleaved audio addressed by absolute sample index, between a
// producer that appends chunks of its own size and consumers that copy arbitrary ranges out.
//
//   push_samples(start, bytes, n)  appends n sample frames; start must be the end sample unless
//                                  the accumulator is empty (then it becomes the base sample).
//   pull_samples(first, n)         copies [first, first + n) out, or none when not all buffered.
//   holds(first, n), copy_held     the same check, and the copy into the caller's bytes.
//   drain_before(sample)           drops the whole frames before sample (never past the end).
//   reset(base)                    drops everything; the next sample expected is base.
//
// The buffered samples are exactly [base_sample(), end_sample()). Sizes are checked: a count whose
// byte size overflows is a length mismatch, a range that passes the 64-bit limit is not buffered.
// The ring grows to the working size and then appends and drops without allocating; a pull
// allocates exactly its result. No lock: the owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"

namespace kestrel {

class AudioAccumulator {
public:
    // Stops the program with "channels must be > 0" or "bytes_per_sample must be > 0".
    AudioAccumulator(std::uint32_t channels, std::uint32_t bytes_per_sample);

    // InvalidArgument "push_samples: data length mismatch: ..." or "push_samples: start_sample {}
    // does not match expected contiguous start {} ..."; either leaves the accumulator unchanged.
    KestrelResult<void> push_samples(std::int64_t start_sample, std::span<const std::uint8_t> data,
                                     std::uint64_t sample_count);

    // An empty vector for a count of 0; none when any sample of the range is not buffered.
    std::optional<std::vector<std::uint8_t>> pull_samples(std::int64_t first_sample,
                                                          std::uint64_t sample_count) const;
    // Whether every sample of [first, first + n) is buffered (always for a count of 0); a held range
    // is copied into `into`, which takes at least n × frame_bytes() bytes.
    bool holds(std::int64_t first_sample, std::uint64_t sample_count) const;
    void copy_held(std::int64_t first_sample, std::uint64_t sample_count, std::span<std::uint8_t> into) const;

    void drain_before(std::int64_t sample);
    // Drops every sample and starts again at `base_sample` (the ring keeps its size).
    void reset(std::int64_t base_sample) noexcept;

    std::uint32_t channels() const noexcept { return channels_; }
    std::uint32_t bytes_per_sample() const noexcept { return bytes_per_sample_; }
    std::uint64_t frame_bytes() const noexcept { return frame_bytes_; }
    std::int64_t base_sample() const noexcept { return base_sample_; }
    std::uint64_t available_samples() const noexcept { return size_ / frame_bytes_; }
    // base_sample() + available_samples(), held at the 64-bit maximum.
    std::int64_t end_sample() const noexcept;
    bool empty() const noexcept { return size_ == 0; }
    // Bytes the ring can hold before it grows again.
    std::size_t capacity_bytes() const noexcept { return ring_.size(); }

private:
    void grow_to(std::size_t needed);

    std::vector<std::uint8_t> ring_;  // capacity is ring_.size(), a power of two or 0
    std::size_t head_ = 0;            // ring offset of the oldest byte
    std::size_t size_ = 0;            // buffered bytes, whole frames
    std::uint32_t channels_;
    std::uint32_t bytes_per_sample_;
    std::uint64_t frame_bytes_;
    std::int64_t base_sample_ = 0;
};

}  // namespace kestrel
