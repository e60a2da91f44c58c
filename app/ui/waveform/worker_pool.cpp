/*
 * Runs waveform renders on detached threads that share one queue. A request pushed by the pool
 * goes to whichever worker pops it, which hands the renderer a stop check and a tile sink built on
 * the request's own reply. Destroying the request then ends the reply. Closing the queue is what
 * ends the workers.
 */
#include "app/ui/waveform/worker_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"

namespace velmora::waveform {

namespace detail {
// An unbounded queue of requests with many readers. Closing wakes every waiting reader; they
// still drain what is queued.
struct RequestQueue {
    std::mutex mutex;
    std::condition_variable readable;
    std::deque<WaveformRenderRequest> queue;  // guarded by mutex
    bool closed = false;                      // guarded by mutex

    void push(WaveformRenderRequest request) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(request));
        }
        // Notified after the lock is released, so the woken worker does not run straight into a
        // held mutex.
        readable.notify_one();
    }

    // The next request; none once the queue is closed and empty.
    std::optional<WaveformRenderRequest> pop() {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a push or close that came before the wait
        // began.
        readable.wait(lock, [&] { return closed || !queue.empty(); });
        // Empty here means closed, since the wait ends on nothing else. A queue closed with two
        // requests left still hands out both first.
        if (queue.empty()) return std::nullopt;
        std::optional<WaveformRenderRequest> request(std::move(queue.front()));
        queue.pop_front();
        return request;
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        readable.notify_all();
    }
};
}  // namespace detail

namespace {
constexpr const char* kWorkerPoolTarget = "velmora::ui::waveform";

// The utility class of other platforms: a nicer priority for this thread only.
void lower_own_priority() {
    // Linux applies PRIO_PROCESS to a single thread when given its thread id, so the UI thread
    // keeps its priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, 10) != 0) {
        VELMORA_WARN(kWorkerPoolTarget, "could not lower waveform worker QoS: {}", errno);
    }
}
}  // namespace

WaveformReply::WaveformReply(gui::Sender<WaveformResult> sender) : sender_(std::move(sender)) {}

// Moving a std::optional leaves the source engaged, so the exchange empties it. Otherwise the
// moved-from reply would send an end of its own.
WaveformReply::WaveformReply(WaveformReply&& other) noexcept
    : sender_(std::exchange(other.sender_, std::nullopt)) {}

WaveformReply::~WaveformReply() {
    if (sender_) (void)sender_->try_send(WaveformReplyEnd{});
}

bool WaveformReply::send(WaveformResult item) const {
    return sender_ && sender_->try_send(std::move(item)).has_value();
}

bool WaveformReply::is_closed() const { return !sender_ || sender_->is_closed(); }

std::optional<std::uint32_t> available_parallelism() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return std::nullopt;
    return n;
}

std::uint32_t waveform_worker_count(std::optional<std::uint32_t> parallelism) {
    if (!parallelism) return 2;
    // 1 gives 0, raised to 2; 8 gives 4; 16 gives 8, lowered to 6.
    return std::clamp<std::uint32_t>(*parallelism / 2, 2, 6);
}

void run_waveform_worker(const std::shared_ptr<detail::RequestQueue>& queue,
                         const std::shared_ptr<const WaveformRenderer>& renderer) {
    lower_own_priority();
    while (auto request = queue->pop()) {
        if (request->reply.is_closed()) continue;
        const WaveformReply& reply = request->reply;
        // The stop check and the sink borrow the reply inside this request, so the renderer must
        // not keep either past its return.
        const StopCheck stop = [&reply] { return reply.is_closed(); };
        const TileSink sink = [&reply](std::shared_ptr<const WaveformTile> tile) {
            (void)reply.send(std::move(tile));
        };
        auto rendered = (*renderer)(*request, stop, sink);
        // Tiles sent before the failure stay delivered; the error text follows them and precedes
        // the end.
        if (!rendered) (void)reply.send(std::move(rendered.error()));
        // The request goes here, and with it the reply's end.
    }
}

WaveformWorkerPool::WaveformWorkerPool(WaveformRenderer renderer, std::optional<std::uint32_t> parallelism)
    : requests_(std::make_shared<detail::RequestQueue>()), workers_(waveform_worker_count(parallelism)) {
    auto shared = std::make_shared<const WaveformRenderer>(std::move(renderer));
    for (std::uint32_t i = 0; i < workers_; ++i) {
        try {
            // Each thread owns copies of the pointers and never captures the pool, which may be
            // moved or destroyed while it runs.
            std::thread([queue = requests_, shared, i] {
                (void)set_current_thread_name(fmt::format("velmora-waveform-{}", i));
                run_waveform_worker(queue, shared);
            }).detach();
        } catch (const std::system_error&) {
            invariant_broken("waveform utility worker starts");
        }
    }
}

WaveformWorkerPool::~WaveformWorkerPool() {
    // A moved-from pool holds no queue, so only the pool that now owns it closes it.
    if (requests_) requests_->close();
}

void WaveformWorkerPool::send(WaveformRenderRequest request) const {
    if (!requests_) invariant_broken("waveform utility worker remains available");
    requests_->push(std::move(request));
}

}  // namespace velmora::waveform
