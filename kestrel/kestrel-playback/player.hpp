// The one entry point that plays a realized timeline graph: the player builds a desktop player as
// the graph's consumer (through its interface only), hands it the formats the delegates deliver,
// connects it, and runs it live (play_interactive) or offline into a tap (play_with_output_tap)
// on the calling thread, turning its result into a PlayResult with per-node traces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"

namespace kestrel {

class IDesktopPlayer;
class SharedTimeline;
class TimelineGraph;

struct PlayerConfig {
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    bool live_output = false;  // playing to the live devices
};

struct NodeTraceTransition {
    std::string state;       // the request state entered ("Initial" ... "Failed")
    std::int64_t at_ms = 0;  // from the start of the first request list

    friend bool operator==(const NodeTraceTransition&, const NodeTraceTransition&) = default;
};

// One node's history during the first request list a run executed.
struct NodeTrace {
    std::string name;  // the graph's name for the node, else "Unknown(<id>)"
    std::vector<NodeTraceTransition> transitions;
    std::int64_t elapsed_ms = 0;  // last transition minus first; 0 with fewer than two
};

struct PlayResult : PlaybackDiagnostics {
    std::optional<std::uint64_t> first_frame_latency_ms;
    std::vector<NodeTrace> node_traces;
};

class Player {
public:
    // Builds and connects the desktop player; every failure releases what was built and leaves the
    // graph free to take a consumer again.
    static KestrelResult<std::shared_ptr<Player>> create(SharedTimeline timeline,
                                                         std::shared_ptr<TimelineGraph> graph,
                                                         PlayerConfig config);

    // Plays on the live devices until the run ends; the fifth port is the desktop player's own.
    KestrelResult<PlayResult> play_interactive(std::shared_ptr<OutputSurface> surface,
                                               std::shared_ptr<InputEventSource> input_events,
                                               std::shared_ptr<TransportCommandSource> transport_commands,
                                               std::shared_ptr<OutputTap> tap,
                                               std::shared_ptr<ControlSurfacePort> control_surface) const;
    // Renders the whole timeline into the tap as fast as it can.
    KestrelResult<PlayResult> play_with_output_tap(std::shared_ptr<OutputTap> tap) const;

    const std::shared_ptr<TimelineGraph>& graph() const noexcept { return graph_; }

    Player(std::shared_ptr<SharedTimeline> timeline, std::shared_ptr<TimelineGraph> graph,
           std::shared_ptr<IDesktopPlayer> desktop);

private:
    KestrelResult<void> prepare_run() const;
    KestrelResult<PlayResult> wrap_playback_result(PlaybackDiagnostics diagnostics) const;

    std::shared_ptr<SharedTimeline> timeline_;
    std::shared_ptr<TimelineGraph> graph_;
    std::shared_ptr<IDesktopPlayer> desktop_;
};

}  // namespace kestrel
