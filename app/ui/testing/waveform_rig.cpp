/*
 * Runs a waveform controller against a scripted renderer and a test clock, and checks the
 * bookkeeping of the controller's cache. Renders may run on other threads, so the script's mode,
 * gate and counters sit behind one mutex in a state that the renderer callbacks share. Tests poll
 * that state in real time, while settling drains the app until the controller has no render
 * running or queued. Session and viewport changes go through entity updates, which emit the event
 * or notification that observers act on.
 */
#include "app/ui/testing/waveform_rig.hpp"

#include <thread>
#include <utility>

#include <fmt/core.h>

#include "base/thread_name.hpp"
#include "model/session/session_event.hpp"

namespace velmora::waveform::testing {

SharedTile flat_tile(WaveformLod lod, std::uint64_t start, float value) {
    // A value of 0.5 gives bins from -0.5 to 0.5 with an rms of 0.25.
    std::vector<WaveformBin> bins(WaveformTile::kBins, WaveformBin::of(-value, value, value / 2.0f));
    return WaveformTile::create(lod, start, std::move(bins));
}

// Shared ownership lets a render that is still running finish with this state after the fake
// renderer itself is gone.
struct FakeRenderer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Mode mode = Mode::Tiles;        // guarded by mutex
    bool gate_open = false;         // guarded by mutex
    std::vector<RenderCall> calls;  // guarded by mutex
    int active = 0;                 // guarded by mutex
    int tiles_sent = 0;             // guarded by mutex
    int stopped = 0;                // guarded by mutex

    std::expected<void, std::string> render(const WaveformRenderRequest& r, const StopCheck& stop,
                                            const TileSink& sink) {
        Mode m;
        {
            // The mode is read once per call, so set_mode affects later renders and not one under
            // way. The call is recorded and counted as active under the same lock, so a test can't
            // see one without the other.
            std::lock_guard lock(mutex);
            m = mode;
            calls.push_back(RenderCall{r.track, r.clip, r.start, r.lod.value, r.count, r.finer,
                                       current_thread_name(), r.snapshot});
            ++active;
        }
        changed.notify_all();
        // Each return below goes through this helper, so the active count drops on success, error
        // and stop alike. It notifies after releasing the lock, so a woken thread doesn't block on
        // it at once.
        auto done = [&](std::expected<void, std::string> result, bool by_stop) {
            {
                std::lock_guard lock(mutex);
                --active;
                if (by_stop) ++stopped;
            }
            changed.notify_all();
            return result;
        };
        // The error comes before the first tile, so a failed render has sent nothing.
        if (m == Mode::Errors) return done(std::unexpected(fmt::format("no audio at {}", r.start)), false);
        for (std::uint32_t k = 0; k < r.count; ++k) {
            // Leaving the loop here ends the render as a success with no tiles.
            if (m == Mode::Nothing) break;
            // The first tile goes out before the gate, so a test can observe a render that is
            // partly done. A request for a single tile never waits.
            if (m == Mode::Gated && k == 1) {
                // The wait is timed because a stop request doesn't signal this condition variable;
                // the stop check is repeated about once a millisecond.
                std::unique_lock lock(mutex);
                while (!gate_open && !stop()) changed.wait_for(lock, std::chrono::milliseconds(1));
            }
            // A stopped render returns success, so just the stopped count tells it from a finished
            // one.
            if (stop()) return done({}, true);
            // The sink runs without the lock, so it can call back into the fake without a
            // deadlock. The count rises after it returns, so a counted tile has already been
            // handed over.
            sink(flat_tile(r.lod, tile_start(r.start, k, r.lod)));
            {
                std::lock_guard lock(mutex);
                ++tiles_sent;
            }
            changed.notify_all();
        }
        return done({}, false);
    }
};

FakeRenderer::FakeRenderer() : state_(std::make_shared<State>()) {}

WaveformRenderer FakeRenderer::renderer() const {
    // The callback captures the state and not the fake renderer, so it stays usable when copied or
    // kept longer.
    return [state = state_](const WaveformRenderRequest& r, const StopCheck& stop, const TileSink& sink) {
        return state->render(r, stop, sink);
    };
}

void FakeRenderer::set_mode(Mode mode) {
    std::lock_guard lock(state_->mutex);
    state_->mode = mode;
}

void FakeRenderer::open_gate() {
    {
        std::lock_guard lock(state_->mutex);
        // The gate stays open once opened, so later gated renders pass straight through.
        state_->gate_open = true;
    }
    state_->changed.notify_all();
}

std::vector<RenderCall> FakeRenderer::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int FakeRenderer::active() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

int FakeRenderer::tiles_sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->tiles_sent;
}

int FakeRenderer::stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

bool FakeRenderer::wait_for(const std::function<bool(const FakeRenderer&)>& ready) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested without holding the lock, so it may call the locking accessors. The
    // app isn't run here, so a condition that depends on queued app work belongs with settle.
    while (!ready(*this)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

WaveformRig::WaveformRig(Session session, std::optional<std::uint32_t> parallelism, FakeRenderer::Mode mode,
                         std::optional<editor::Viewport> view, WaveformRenderer renderer)
    : clock_(std::make_shared<gui::TestClock>()), app_(clock_) {
    // The mode is set before the controller exists, so its first render already follows it.
    renderer_.set_mode(mode);
    session_ = app_.insert(std::move(session));
    editor_ = app_.make<editing::Editor>(
        [&](gui::Context<editing::Editor>& cx) { return editing::Editor::create(session_, cx); });
    if (view) {
        // No notification is needed here, since the controller is created afterwards and starts
        // with this viewport.
        editor_.update(app_, [&](editing::Editor& e, gui::Context<editing::Editor>&) { e.viewport = *view; });
    }
    controller_ = app_.make<WaveformController>([&](WaveformController::Cx& cx) {
        return WaveformController::create(
            session_, editor_, renderer ? std::move(renderer) : renderer_.renderer(), parallelism, cx);
    });
    // The callback shares ownership of the counter, so it holds no reference to the rig.
    notes_ = app_.observe(controller_, [n = notifications_](const auto&, gui::App&) { ++*n; });
}

const WaveformController& WaveformRig::controller() const { return controller_.read(app_); }

void WaveformRig::land(const std::function<void(Session&)>& change, bool playback) {
    session_.update(app_, [&](Session& s, gui::Context<Session>& cx) {
        change(s);
        if (playback) s.playback_generation += 1;
        // The revision rises before the event is built: from 4 it goes to 5, and the event carries
        // 5. The impact covers everything, whatever the change touched.
        s.landed_revision += 1;
        cx.emit(SessionEvent{SessionEvent::Landed{WaveformImpact::everything(), s.landed_revision}});
    });
}

void WaveformRig::view(std::uint64_t start, std::uint64_t span) {
    editor_.update(app_, [&](editing::Editor& e, gui::Context<editing::Editor>& cx) {
        e.viewport.start = Samples{start};
        e.viewport.span = span;
        cx.notify();
    });
}

bool WaveformRig::settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Results reach the controller through the app's queue, so the app is drained before the
        // check. The sleep then gives render threads real time, and a render held at the gate past
        // five seconds makes this return false.
        app_.run_until_idle();
        const auto& c = controller();
        if (c.running.empty() && c.queue.empty()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WaveformRig::advance(std::chrono::milliseconds by) { clock_->advance(by); }

// Returns the first disagreement found, or an empty string when the cache's records agree.
std::string cache_faults(const WaveformController& c) {
    std::size_t cached = 0;
    for (const auto& [clip, inner] : c.tiles) {
        // A clip's entry has to go with its last tile, so an empty inner map counts as a fault.
        if (inner.empty()) return fmt::format("clip {} keeps an empty tile map", clip);
        cached += inner.size();
    }
    if (c.cached_bytes != cached * kTileBytes) {
        return fmt::format("{} bytes counted for {} tiles", c.cached_bytes, cached);
    }
    // Equal sizes, together with the matching ticks checked below, mean that the two records pair
    // up one to one.
    if (c.last_used.size() != c.recency.size()) {
        return fmt::format("{} last-used entries, {} in the eviction order", c.last_used.size(),
                           c.recency.size());
    }
    for (const auto& [tick, key] : c.recency) {
        const auto it = c.last_used.find(key);
        if (it == c.last_used.end() || it->second != tick)
            return fmt::format("clip {} tick {} disagrees", key.clip, tick);
    }
    // A stale mark may name just a tile that is still cached, so evicting a tile must also clear
    // its mark.
    for (const TileKey& key : c.stale) {
        if (!c.has_tile(key)) return fmt::format("stale key of clip {} is not cached", key.clip);
    }
    return "";
}

}  // namespace velmora::waveform::testing
