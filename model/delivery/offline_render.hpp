// What an offline renderer offers the delivery export: render one span of a
// playback snapshot (and its tail) into a sink, the rates it can write, why a
// render failed, and the shared flag that cancels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/delivery/export_artifact.hpp"
#include "model/delivery/render.hpp"
#include "model/time/samples.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
}  // namespace velmora::playback

namespace velmora::delivery {

// What one render covers: frames from `start` up to `end` (excluded), then as
// much of the tail as its rule allows.
struct RenderSpan {
    Samples start{};
    Samples end{};
    Tail tail;

    // end - start, or 0 when the end is not after the start.
    std::uint64_t length() const { return end > start ? end.value - start.value : 0; }
    // True when the tail rule can add frames after the end.
    bool tail_adds_frames() const;
};

// A shared boolean: copies share one flag.
class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    // A moved-from flag is inert: cancelling it does nothing, and it reads false.
    void cancel() const {
        if (flag_) flag_->store(true, std::memory_order_release);
    }
    bool cancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// The rates a renderer writes: the session's only, or a list in hertz.
struct RateSupport {
    struct SessionOnly {};
    struct Rates {
        std::vector<std::uint32_t> hz;
    };
    std::variant<SessionOnly, Rates> value;

    // True for the session rate itself; otherwise whether the list holds it.
    bool can_write(std::uint32_t session_rate, std::uint32_t wanted) const;
};

struct RenderError {
    struct Cancelled {};
    struct Unavailable {};
    struct RateConversion {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };
    struct Other {
        std::string text;
    };
    std::variant<Cancelled, Unavailable, RateConversion, Other> value;

    // "cancelled", "this build can't render audio", "this build can't convert
    // {:.1} kHz to {:.1} kHz", or the text itself.
    std::string label() const;
    bool is_cancelled() const { return std::holds_alternative<Cancelled>(value); }
};

struct RenderReport {
    std::vector<std::shared_ptr<const std::string>> notes;
    std::uint64_t range_frames = 0;
    std::uint64_t tail_frames = 0;
};

class OfflineRender {
public:
    virtual ~OfflineRender() = default;
    // Delivers the span's frames to the sink as interleaved 32-bit float blocks;
    // stops delivering once the sink refuses one.
    virtual std::expected<RenderReport, RenderError> render(
        std::shared_ptr<const playback::PlaybackSnapshot> snapshot, const RenderSpan& span, RenderSink& sink,
        const CancelFlag& cancel) = 0;
    virtual RateSupport rates() const = 0;
    virtual std::vector<routing::ChannelLayout> layouts() const = 0;
};

}  // namespace velmora::delivery
