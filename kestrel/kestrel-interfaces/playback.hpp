// What a desktop player's playback run hands back (its result, diagnostics and played frames) and
// the ports of an interactive run (InteractiveSession).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

class OutputSurface;
class InputEventSource;
class TransportCommandSource;
class OutputTap;
struct TransportState;

// The control surface of an interactive run: shown the transport state once per output-loop
// iteration; an error is a message the loop logs.
class ControlSurfacePort {
public:
    virtual ~ControlSurfacePort() = default;
    virtual KestrelResult<void> update(const TransportState& state) = 0;
};

struct InteractiveSession {
    std::shared_ptr<OutputSurface> surface;
    std::shared_ptr<InputEventSource> input_events;
    std::shared_ptr<TransportCommandSource> transport_commands;
    std::shared_ptr<OutputTap> tap;                       // optional
    std::shared_ptr<ControlSurfacePort> control_surface;  // optional
};

// A video frame a run without a transport presented, or an audio chunk it played.
struct PlayedFrame {
    std::int64_t position = 0;  // frame index, or first sample
    std::uint64_t length = 1;   // 1 for a frame, the sample count of a chunk
    bool audio = false;
    Timestamp presentation_time;
    friend bool operator==(const PlayedFrame&, const PlayedFrame&) = default;
};

// Minimum, maximum, count and running mean of one measured quantity.
struct RunningStat {
    double mean = 0.0;
    std::uint64_t count = 0;
    double min = 0.0;
    double max = 0.0;
    void record(double value) {
        ++count;
        if (count == 1) {
            min = max = mean = value;
            return;
        }
        mean += (value - mean) / static_cast<double>(count);
        if (value < min) min = value;
        if (value > max) max = value;
    }
};

struct OutputLoopDiagnostics {
    RunningStat iteration_wait_ms;
    RunningStat frames_buffered;
    RunningStat audio_buffered;
    std::uint64_t woken_waits = 0;
    std::uint64_t timed_out_waits = 0;
    std::uint64_t no_wait_iterations = 0;
    std::uint64_t iterations = 0;
    std::uint64_t dropped_frames = 0;
    // Interactive runs: control-surface updates made and how many of them failed.
    std::uint64_t control_surface_updates = 0;
    std::uint64_t control_surface_failures = 0;
    // Interactive runs: seeks that landed and rate changes that changed the stride.
    std::uint64_t seeks_landed = 0;
    std::uint64_t restrides = 0;
    std::string draw_mode;
};

struct PipelineRunDiagnostics {
    RunningStat reserve_us;
    RunningStat execute_us;
    RunningStat collect_us;
    RunningStat idle_pass_us;
    RunningStat busy_pass_us;
    std::uint64_t passes = 0;
    std::uint64_t working_passes = 0;
    std::uint64_t parks = 0;
    std::uint64_t signal_wakes = 0;
    std::uint64_t park_timeouts = 0;
    std::uint64_t consumer_buffer_ms = 0;
    std::uint64_t seeks = 0;  // seeks carried out (interactive runs)
    bool audio_limit_active = false;
    bool video_limit_active = false;
};

struct PlaybackDiagnostics {
    OutputLoopDiagnostics output;
    PipelineRunDiagnostics pipeline;
    std::vector<PlayedFrame> played_frames;
    // The collected request hashes (video, audio), when collection was on.
    std::vector<Hash128> video_request_hashes;
    std::vector<Hash128> audio_request_hashes;
};

using PlaybackResult = KestrelResult<PlaybackDiagnostics>;

}  // namespace kestrel
