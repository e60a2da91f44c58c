// The per-window entity that ties hardware control surfaces to the open
// session: resolves what every element drives, turns inputs into parameter
// moves, releases and commands, and keeps the surfaces' display rows current.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/app.hpp"
#include "model/control/surface.hpp"
#include "model/ids.hpp"

namespace velmora {
struct Session;
}
namespace velmora::transport {
class Transport;
}

namespace velmora::control {

// How long an element that cannot report being let go stays held after its last move.
inline constexpr std::chrono::milliseconds kQuietRelease{120};

class ControlSurfaceState {
public:
    using Cx = gui::Context<ControlSurfaceState>;

    // Observes the session and transport, listens to the driver and resolves.
    ControlSurfaceState(gui::Entity<Session> session, gui::Entity<transport::Transport> transport,
                        std::shared_ptr<ControlSurface> surface, Cx& cx);
    static gui::Entity<ControlSurfaceState> create(gui::Entity<Session> session,
                                                   gui::Entity<transport::Transport> transport,
                                                   std::shared_ptr<ControlSurface> surface, gui::App& app);

    void on_input(const SurfaceInput& input, Cx& cx);
    void set_focus_track(std::optional<TrackId> track, Cx& cx);
    void set_layer(ControllerLayer layer, Cx& cx);
    void set_enabled_devices(std::vector<std::string> port_names, Cx& cx);
    void on_devices_changed(Cx& cx);
    void set_learning(bool learning, Cx& cx);
    // Rebuilds claims, bindings and displays. Gestures still waiting for their
    // quiet release end first, each with its Release.
    void resolve_layer(Cx& cx);
    // Sends the display rows of every surface whose rows changed.
    void refresh_display(Cx& cx);
    void cancel_quiet_release(const SurfaceElement& element);

    std::vector<SurfaceDevice> devices() const { return devices_; }
    std::optional<TrackId> focus_track() const { return focus_track_; }
    const ControllerLayer& layer() const { return layer_; }
    const std::map<SurfaceElement, SurfaceBinding>& bindings() const { return bindings_; }
    const std::map<SurfaceElement, TakeoverState>& takeover() const { return takeover_; }
    bool learning() const { return learning_; }
    // Elements waiting for their quiet release.
    std::size_t pending_quiet_releases() const { return quiet_.size(); }

private:
    struct QuietRelease {
        std::uint64_t generation = 0;
        automation::ParamRef param;
        gui::Task timer;
    };

    void schedule_quiet_release(const SurfaceElement& element, const automation::ParamRef& param, Cx& cx);
    void apply_command(const SurfaceCommand& command, const SurfaceInput& input, Cx& cx);
    void apply_param(const automation::ParamRef& param, const Glue& glue, const SurfaceInput& input, Cx& cx);
    void end_gesture(const SurfaceElement& element, const automation::ParamRef& param, Cx& cx);

    gui::Entity<Session> session_;
    gui::Entity<transport::Transport> transport_;
    std::shared_ptr<ControlSurface> surface_;
    std::vector<SurfaceDevice> devices_;
    std::optional<TrackId> focus_track_;
    ControllerLayer layer_;
    std::map<SurfaceElement, SurfaceBinding> bindings_;
    std::map<SurfaceElement, TakeoverState> takeover_;
    std::map<SurfaceElement, bool> pressed_;
    std::map<SurfaceId, SurfaceDisplay> shown_;
    std::map<SurfaceElement, QuietRelease> quiet_;
    std::uint64_t quiet_counter_ = 0;
    bool learning_ = false;
    gui::Subscription session_notes_;
    gui::Subscription session_events_;
    gui::Subscription transport_notes_;
    gui::Task input_task_;
    gui::Task device_task_;
};

}  // namespace velmora::control
