/*
 * Reduces each rendered block to one signed peak per frame and passes the peaks to the shared
 * ring. The channel count taken at session open sets the frame size for the blocks that follow, so
 * the open has to come before its audio.
 */
#include "engine/live_tap.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "model/playback/output_ring.hpp"

namespace velmora::engine {

LiveTap::LiveTap(std::shared_ptr<playback::OutputRing> ring) : ring_(std::move(ring)) {}

void LiveTap::on_session_open(const kestrel::TapSession& session) {
    // Stays at 1 or more because the block size is later divided by it.
    channels_ = session.channel_count == 0 ? 1 : session.channel_count;
    ring_->set_sample_rate(static_cast<float>(session.sample_rate));
}

void LiveTap::on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t /*position*/) {
    const std::size_t frame_bytes = channels_ * sizeof(float);
    const std::size_t frames = block.size() / frame_bytes;
    std::size_t filled = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* bytes = block.data() + f * frame_bytes;
        // The sample of largest magnitude, sign kept; non-finite samples never win.
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) {
            float sample;
            // Copied bytewise, since a byte block need not be aligned for float.
            std::memcpy(&sample, bytes + c * sizeof(float), sizeof(float));
            if (std::isfinite(sample) && std::fabs(sample) > std::fabs(peak)) peak = sample;
        }
        peaks_[filled++] = peak;
        // 1200 frames go out as writes of 512, 512 and 176.
        if (filled == peaks_.size()) {
            ring_->write(std::span<const float>(peaks_.data(), filled));
            filled = 0;
        }
    }
    if (filled > 0) ring_->write(std::span<const float>(peaks_.data(), filled));
}

}  // namespace velmora::engine
