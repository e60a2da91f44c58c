// Test support for the waveform pipeline (test-only): a scripted renderer that the worker pool
// runs instead of the engine, and a headless window holding a session, an editor and a
// waveform controller on a test clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/waveform/waveform_controller.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::waveform::testing {

// What one request asked the renderer for.
struct RenderCall {
    TrackId track = 0;
    ClipId clip = 0;
    std::uint64_t start = 0;
    std::uint8_t lod = 0;
    std::uint32_t count = 0;
    std::uint8_t finer = 0;
    std::string thread;  // the worker thread's name
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot;

    friend bool operator==(const RenderCall& a, const RenderCall& b) {
        return a.track == b.track && a.clip == b.clip && a.start == b.start && a.lod == b.lod &&
               a.count == b.count && a.finer == b.finer;
    }
};

// A tile at `lod` from `start` whose bins all span -value..value with rms value / 2.
SharedTile flat_tile(WaveformLod lod, std::uint64_t start, float value = 0.5f);

// The renderer's script, shared with the worker threads (which may outlive a test's rig).
class FakeRenderer {
public:
    enum class Mode {
        Tiles,    // every requested tile at the requested level, then success
        Errors,   // no tile, and the error text "no audio at {start}"
        Nothing,  // success without a tile
        Gated,    // the first tile, then wait at the gate (or for the stop check), then the rest
    };

    FakeRenderer();

    WaveformRenderer renderer() const;
    void set_mode(Mode mode);
    void open_gate();

    std::vector<RenderCall> calls() const;
    // Requests that reached the renderer and have not returned yet.
    int active() const;
    // Tiles handed to the sink, and passes that ended because the stop check said so.
    int tiles_sent() const;
    int stopped() const;

    // Waits (really, up to 5 s) until `ready` holds; false when it never did.
    bool wait_for(const std::function<bool(const FakeRenderer&)>& ready) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One window's waveforms: a session entity, its editor and the controller, on a test clock.
class WaveformRig {
public:
    // `view` sets the editor's viewport before the controller is made; `renderer` replaces the
    // fake one.
    explicit WaveformRig(Session session, std::optional<std::uint32_t> parallelism = 8,
                         FakeRenderer::Mode mode = FakeRenderer::Mode::Tiles,
                         std::optional<editor::Viewport> view = std::nullopt,
                         WaveformRenderer renderer = nullptr);

    const WaveformController& controller() const;
    template <class F>
    decltype(auto) edit(F&& f) {
        return controller_.update(app_, std::forward<F>(f));
    }
    // Changes the session and announces a landed batch (raising the playback generation
    // when `playback` is set).
    void land(const std::function<void(Session&)>& change, bool playback = true);
    // Moves the editor's view and notifies its observers.
    void view(std::uint64_t start, std::uint64_t span);

    // Runs the UI thread until no pass runs and nothing is queued (really waiting for the
    // workers, up to 5 s); false when that never happened.
    bool settle();
    void advance(std::chrono::milliseconds by);

    gui::App& app() { return app_; }
    FakeRenderer& renderer() { return renderer_; }
    const gui::Entity<WaveformController>& entity() const { return controller_; }
    gui::Entity<Session>& session() { return session_; }
    // Observer notifications of the controller so far.
    int notifications() const { return *notifications_; }

private:
    std::shared_ptr<gui::TestClock> clock_;
    gui::App app_;
    FakeRenderer renderer_;
    gui::Entity<Session> session_;
    gui::Entity<editing::Editor> editor_;
    gui::Entity<WaveformController> controller_;
    std::shared_ptr<int> notifications_ = std::make_shared<int>(0);
    gui::Subscription notes_;
};

// The cache's invariants: "" when they hold, else what is wrong.
std::string cache_faults(const WaveformController& c);

}  // namespace velmora::waveform::testing
