// The accumulator's ring: a power-of-two byte buffer with a head offset, copied in and out in at
// most two contiguous pieces.
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kPushFn =
    "kestrel_implementations::nodes::sources::ffmpeg_source::audio_accumulator::AudioAccumulator::push_"
    "samples";

}  // namespace

// One operand is widened before multiplying, so the product of two 32-bit values cannot overflow.
// Both checks together keep frame_bytes_ above 0, which available_samples() relies on as its
// divisor.
AudioAccumulator::AudioAccumulator(std::uint32_t channels, std::uint32_t bytes_per_sample)
    : channels_(channels),
      bytes_per_sample_(bytes_per_sample),
      frame_bytes_(std::uint64_t{channels} * bytes_per_sample) {
    velmora::invariant(channels > 0, "channels must be > 0");
    velmora::invariant(bytes_per_sample > 0, "bytes_per_sample must be > 0");
}

// The arithmetic is unsigned so that a negative base works without signed overflow: base -10 with
// 30 buffered samples has room for the maximum plus 10 and ends at 20.
std::int64_t AudioAccumulator::end_sample() const noexcept {
    const std::uint64_t available = available_samples();
    const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                               static_cast<std::uint64_t>(base_sample_);  // base is in range, so no wrap
    if (available > room) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(base_sample_) + available);
}

KestrelResult<void> AudioAccumulator::push_samples(std::int64_t start_sample,
                                                   std::span<const std::uint8_t> data,
                                                   std::uint64_t sample_count) {
    const std::optional<std::uint64_t> expected = velmora::num::checked_mul(frame_bytes_, sample_count);
    if (!expected || *expected != data.size()) {
        // A count whose byte size overflows can never match: the message shows the wrapped product.
        const std::uint64_t shown = expected.value_or(frame_bytes_ * sample_count);
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("push_samples: data length mismatch: {} does not match expected {} (sample_count={}, "
                        "channels={}, bytes_per_sample={})",
                        data.size(), shown, sample_count, channels_, bytes_per_sample_),
            kPushFn));
    }
    // Only a non-empty buffer has an end to continue from. With base 100 and 50 samples held, the
    // next push must start at 150, even one of 0 samples.
    if (size_ != 0 && start_sample != end_sample()) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("push_samples: start_sample {} does not match expected contiguous start {} "
                        "(base_sample={}, available_samples={})",
                        start_sample, end_sample(), base_sample_, available_samples()),
            kPushFn));
    }
    // Both checks have passed by now, so state may change. An empty buffer takes whatever start it
    // is given, also after reset() or a full drain.
    if (size_ == 0) {
        base_sample_ = start_sample;
        head_ = 0;
    }
    if (data.empty()) return {};
    // Growing has to come before the tail is computed, because it moves the head to 0 and changes
    // the capacity. size_ never exceeds the ring's size, so the subtraction cannot wrap.
    if (ring_.size() - size_ < data.size()) grow_to(size_ + data.size());
    const std::size_t capacity = ring_.size();
    // The mask stands in for a modulo and needs a power-of-two capacity. With capacity 4096, head
    // 4000 and 40 bytes held, 80 new bytes start at 4040: 56 fit before the end and 24 go to the
    // front.
    const std::size_t tail = (head_ + size_) & (capacity - 1);
    const std::size_t first = std::min(data.size(), capacity - tail);
    std::memcpy(ring_.data() + tail, data.data(), first);
    if (first < data.size()) std::memcpy(ring_.data(), data.data() + first, data.size() - first);
    size_ += data.size();
    return {};
}

// Rounds up to a power of two, at least 4096 bytes: a need of 5000 gives 8192. The held bytes are
// laid out from offset 0, since a run that wrapped at the old capacity would be misplaced under
// the new one.
void AudioAccumulator::grow_to(std::size_t needed) {
    std::size_t capacity = std::max<std::size_t>(std::bit_ceil(needed), 4096);
    std::vector<std::uint8_t> grown(capacity);
    const std::size_t old_capacity = ring_.size();
    const std::size_t first = std::min(size_, old_capacity - head_);
    if (size_ != 0) {
        std::memcpy(grown.data(), ring_.data() + head_, first);
        std::memcpy(grown.data() + first, ring_.data(), size_ - first);
    }
    ring_.swap(grown);
    head_ = 0;
}

// With base 100 and 50 samples held, 30 samples from 120 give offset 20 and last 50, which is
// held; 31 samples are not.
bool AudioAccumulator::holds(std::int64_t first_sample, std::uint64_t sample_count) const {
    if (sample_count == 0) return true;
    if (first_sample < base_sample_) return false;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(first_sample) - static_cast<std::uint64_t>(base_sample_);
    // The range must end within the 64-bit sample line as well as within the buffered samples.
    const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                               static_cast<std::uint64_t>(first_sample);
    if (sample_count > room) return false;
    const std::optional<std::uint64_t> last = velmora::num::checked_add(offset, sample_count);
    return last && *last <= available_samples();
}

// Requires that holds() accepted the same range: nothing is checked here, and that bound is also
// what keeps the byte products from overflowing. The early return for 0 samples keeps the mask
// away from a ring that has no storage yet.
void AudioAccumulator::copy_held(std::int64_t first_sample, std::uint64_t sample_count,
                                 std::span<std::uint8_t> into) const {
    if (sample_count == 0) return;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(first_sample) - static_cast<std::uint64_t>(base_sample_);
    const std::size_t begin = static_cast<std::size_t>(offset * frame_bytes_);
    const std::size_t length = static_cast<std::size_t>(sample_count * frame_bytes_);
    const std::size_t capacity = ring_.size();
    const std::size_t at = (head_ + begin) & (capacity - 1);
    const std::size_t first = std::min(length, capacity - at);
    std::memcpy(into.data(), ring_.data() + at, first);
    if (first < length) std::memcpy(into.data() + first, ring_.data(), length - first);
}

std::optional<std::vector<std::uint8_t>> AudioAccumulator::pull_samples(std::int64_t first_sample,
                                                                        std::uint64_t sample_count) const {
    // Checking before allocating bounds the result by what is buffered, so a huge count returns
    // nothing instead of asking for a huge vector.
    if (!holds(first_sample, sample_count)) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(sample_count * frame_bytes_));
    copy_held(first_sample, sample_count, out);
    return out;
}

void AudioAccumulator::drain_before(std::int64_t sample) {
    if (sample <= base_sample_) return;
    const std::uint64_t ahead = static_cast<std::uint64_t>(sample) - static_cast<std::uint64_t>(base_sample_);
    // Draining past the end stops at the end: with base 100 and 50 samples held,
    // drain_before(1000) leaves an empty buffer with base 150, not 1000.
    const std::uint64_t n = std::min(available_samples(), ahead);
    if (n == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(n * frame_bytes_);
    // No bytes move; the head skips whole frames and the base advances by the same number, so the
    // sample at the head is still the one base_sample_ names.
    head_ = (head_ + bytes) & (ring_.size() - 1);
    size_ -= bytes;
    base_sample_ += static_cast<std::int64_t>(n);
    if (size_ == 0) head_ = 0;
}

// Old bytes stay in the ring but are unreachable with size_ at 0, and later pushes overwrite them.
void AudioAccumulator::reset(std::int64_t base_sample) noexcept {
    head_ = 0;
    size_ = 0;
    base_sample_ = base_sample;
}

}  // namespace kestrel
