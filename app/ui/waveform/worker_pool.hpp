// The waveform worker threads: render requests taken from one shared queue, tiles and error
// texts streamed back over each request's own reply channel.
//
// Rules the pool keeps:
// - Between 2 and 6 workers: half the available parallelism, 2 when it cannot be read.
// - Any worker takes any request, in arrival order. A request whose reply receiver is gone
//   is dropped unrendered; the renderer's stop check answers true once it is gone.
// - Every request sends exactly one `WaveformReplyEnd` as its last item (when the receiver
//   is still there) when it is dropped, whether or not it was rendered.
// - Workers are never joined. They hold the queue, the snapshot and the renderer by shared
//   ownership and nothing of their owner, so releasing the pool never waits; it closes the
//   queue, and the workers end once it is drained.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/ui/waveform/renderer.hpp"
#include "gui/core/channel.hpp"
#include "model/ids.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
}  // namespace velmora::playback

namespace velmora::waveform {

// The last item of every reply.
struct WaveformReplyEnd {};

// One item of a pass's reply: a finished tile, an error text, or the end.
using WaveformResult = std::variant<std::shared_ptr<const WaveformTile>, std::string, WaveformReplyEnd>;

// The sending end of one pass's reply channel. Dropping it sends `WaveformReplyEnd`.
class WaveformReply {
public:
    // Defined in worker_pool.cpp: made inline, they had every file that reads this header
    // instantiate the channel's sender, state and queue for the reply's items.
    explicit WaveformReply(gui::Sender<WaveformResult> sender);
    WaveformReply(WaveformReply&& other) noexcept;
    WaveformReply& operator=(WaveformReply&&) = delete;
    WaveformReply(const WaveformReply&) = delete;
    WaveformReply& operator=(const WaveformReply&) = delete;
    ~WaveformReply();

    // Queues the item without waiting; false (and the item is dropped) once the receiver is gone.
    bool send(WaveformResult item) const;
    bool is_closed() const;

private:
    mutable std::optional<gui::Sender<WaveformResult>> sender_;
};

// One render pass: `count` tiles (1 to 256) of one clip at level `lod` from `start`, plus up to
// `finer` (0 to 3) finer levels in the same pass.
struct WaveformRenderRequest {
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
    WaveformReply reply;
    TrackId track = 0;
    ClipId clip = 0;  // for a sampler waveform, the asset id its snapshot uses as clip id
    std::uint64_t start = 0;
    WaveformLod lod;
    std::uint32_t count = 1;
    std::uint8_t finer = 0;
};

// The machine's available parallelism; none when it cannot be read.
std::optional<std::uint32_t> available_parallelism();
// Half the parallelism held to 2..6; 2 when it could not be read.
std::uint32_t waveform_worker_count(std::optional<std::uint32_t> parallelism);

namespace detail {
struct RequestQueue;
}  // namespace detail

// Takes requests until the queue is closed and drained. The body of each worker thread.
void run_waveform_worker(const std::shared_ptr<detail::RequestQueue>& queue,
                         const std::shared_ptr<const WaveformRenderer>& renderer);

class WaveformWorkerPool {
public:
    // Starts the workers, named "velmora-waveform-{i}" (cut to the system's limit).
    WaveformWorkerPool(WaveformRenderer renderer, std::optional<std::uint32_t> parallelism);
    // Closes the queue and lets the workers go without waiting for them.
    ~WaveformWorkerPool();
    WaveformWorkerPool(WaveformWorkerPool&&) noexcept = default;
    WaveformWorkerPool& operator=(WaveformWorkerPool&&) = delete;
    WaveformWorkerPool(const WaveformWorkerPool&) = delete;
    WaveformWorkerPool& operator=(const WaveformWorkerPool&) = delete;

    std::uint32_t workers() const { return workers_; }
    void send(WaveformRenderRequest request) const;

private:
    std::shared_ptr<detail::RequestQueue> requests_;
    std::uint32_t workers_ = 0;
};

}  // namespace velmora::waveform
