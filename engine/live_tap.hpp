// The output tap of the engine worker's player: reduces each rendered frame to
// its signed peak and writes the peaks into the backend's output ring for the
// meters. One pass per block, no allocation, no lock, no system call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "kestrel/kestrel-interfaces/output_tap.hpp"

namespace velmora::playback {
class OutputRing;
}  // namespace velmora::playback

namespace velmora::engine {

class LiveTap final : public kestrel::OutputTap {
public:
    explicit LiveTap(std::shared_ptr<playback::OutputRing> ring);

    // Takes the output's channel count (1 when it says 0) and gives the ring its rate.
    void on_session_open(const kestrel::TapSession& session) override;
    void on_frame_presented(const kestrel::PresentedFrame&) override {}
    void on_audio_delivered(const kestrel::DeliveredAudio&) override {}
    // Interleaved 32-bit float samples; only whole frames count.
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position = 0) override;

    std::uint64_t channels() const { return channels_; }

private:
    std::shared_ptr<playback::OutputRing> ring_;
    std::uint64_t channels_ = 2;
    std::array<float, 512> peaks_{};  // written to the ring whenever it fills
};

}  // namespace velmora::engine
