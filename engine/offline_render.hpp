// The engine's offline renderer: plays one playback snapshot through an
// offline pass, cuts the requested range and tail out of what the pass
// renders, and hands it to the caller's sink in blocks of 4096 stereo frames.
//
// ExportTap                 the pass's output tap: skips frames before the
//                           start, keeps the range, then the tail (fixed length,
//                           or until the watch hears quiet or reaches the cap);
//                           asks the pass to stop once it keeps nothing more.
// KestrelOfflineRender      fails with "the range holds no time" for an empty
//                           range without tail frames; pads a range the material
//                           does not fill with silence; delivers nothing once
//                           cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "model/delivery/offline_render.hpp"
#include "model/delivery/tail_watch.hpp"

namespace velmora::engine {

class ExportTap final : public kestrel::OutputTap {
public:
    ExportTap(const delivery::RenderSpan& span, delivery::CancelFlag cancel);

    void on_session_open(const kestrel::TapSession&) override {}
    void on_frame_presented(const kestrel::PresentedFrame&) override {}
    void on_audio_delivered(const kestrel::DeliveredAudio&) override {}
    // Interleaved stereo 32-bit float; only whole frames count.
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position = 0) override;
    // False once the range and tail are kept or the render is cancelled.
    bool wants_more() override { return !done_; }

    // Takes the kept samples out; the tap keeps none.
    std::vector<float> take_samples();
    std::uint64_t range_frames() const { return range_frames_; }
    std::uint64_t tail_frames() const { return tail_frames_; }
    std::uint64_t frames_seen() const { return frames_seen_; }
    bool done() const { return done_; }

private:
    // Keeps one frame; false when the tap is done.
    bool take_frame(float left, float right);

    std::optional<delivery::TailWatch> watch_;
    std::vector<float> samples_;
    delivery::RenderSpan span_;
    delivery::CancelFlag cancel_;
    std::uint64_t frames_seen_ = 0;
    std::uint64_t range_frames_ = 0;
    std::uint64_t tail_frames_ = 0;
    bool done_ = false;
};

// Renders a whole snapshot into a tap: the warning texts of the pass, or the
// text of what failed.
using OfflinePass = std::function<std::expected<std::shared_ptr<const std::vector<std::string>>, std::string>(
    const playback::PlaybackSnapshot&, std::shared_ptr<kestrel::OutputTap>)>;

class KestrelOfflineRender final : public delivery::OfflineRender {
public:
    // Renders through the real engine's offline pass.
    KestrelOfflineRender();
    explicit KestrelOfflineRender(OfflinePass pass);

    std::expected<delivery::RenderReport, delivery::RenderError> render(
        std::shared_ptr<const playback::PlaybackSnapshot> snapshot, const delivery::RenderSpan& span,
        delivery::RenderSink& sink, const delivery::CancelFlag& cancel) override;
    // The session's rate only.
    delivery::RateSupport rates() const override;
    // Stereo only.
    std::vector<routing::ChannelLayout> layouts() const override;

private:
    OfflinePass pass_;
};

}  // namespace velmora::engine
