/*
 * Carries interleaved samples from the audio callback to the worker without locks or allocation: a
 * buffer leaves the pool, is filled, and passes through the filled ring until the worker recycles
 * it.
 */
#include "engine/audio_input/capture_queues.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora::engine::audio_input {

CaptureQueues::CaptureQueues(std::uint16_t channels)
    : channels_(std::max<std::uint16_t>(channels, 1)),
      storage_(std::make_unique<float[]>(k_chunk_count * k_chunk_samples)) {
    for (std::size_t i = 0; i < k_chunk_count; ++i) (void)pool_.push(storage_.get() + i * k_chunk_samples);
}

void CaptureQueues::raise(CaptureStatus status) noexcept {
    auto expected = CaptureStatus::Capturing;
    // The exchange succeeds only from Capturing, so the first problem stays and a later one cannot
    // replace it.
    status_.compare_exchange_strong(expected, status, std::memory_order_acq_rel);
}

void CaptureQueues::callback_push(const float* samples, std::size_t frames) noexcept {
    // Rounds a chunk down to whole frames: 6 channels give 2048 / 6 = 341 frames, so 2046 samples.
    const std::size_t chunk = channels_ * std::max<std::size_t>(k_chunk_samples / channels_, 1);
    std::size_t remaining = frames * channels_;
    while (remaining > 0) {
        std::optional<float*> buffer;
        if (spare_ != nullptr)
            buffer = std::exchange(spare_, nullptr);
        else
            buffer = pool_.pop();
        if (!buffer) {
            raise(CaptureStatus::Overflow);
            return;
        }
        const std::size_t n = std::min(chunk, remaining);
        std::memcpy(*buffer, samples, n * sizeof(float));
        if (!filled_.push(CaptureChunk{n, *buffer})) {
            // The worker alone gives buffers back to the pool; this one waits for the next block.
            spare_ = *buffer;
            raise(CaptureStatus::Overflow);
            return;
        }
        samples += n;
        remaining -= n;
    }
}

}  // namespace velmora::engine::audio_input
