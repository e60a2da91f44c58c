// What a desktop player's playback run hands back (its result, diagnostics and played frames) and
// the ports of an interactive run (InteractiveSession).
#pragma once

#include <cstddef>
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

// One rate change the output loop followed: the frames buffered ahead of the anchor (runway), the
// frames kept, and when the first audio after it reached the device.
struct RestrideRecord {
    std::uint64_t generation = 0;
    std::uint64_t runway = 0;
    std::uint64_t frames_buffered = 0;
    bool audio_settled = false;
    std::uint64_t audio_settled_us = 0;
};

// One seek the pipeline carried out: how long cancelling took, how long until it was acknowledged.
struct SeekRecord {
    std::optional<std::uint64_t> value;  // left empty by the pipeline
    std::uint64_t generation = 0;
    std::uint64_t cancel_us = 0;
    std::uint64_t ack_us = 0;
    std::uint32_t cancel_passes = 0;
    bool aborted = false;
};

// The histories keep their newest records, at most this many.
inline constexpr std::size_t kSeekHistoryLength = 64;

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
    std::vector<RestrideRecord> restride_history;
    // (seek generation, microseconds from its acknowledgement to the first frame presented after it)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> presentation_history;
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
    std::vector<SeekRecord> seek_history;
    // The request hashes played from the last seek's landing, when hash collection was on.
    std::optional<std::pair<std::vector<Hash128>, std::vector<Hash128>>> seek_echo_hashes;
};

// Appends a record, dropping the oldest beyond kSeekHistoryLength.
template <class Record>
void push_history(std::vector<Record>& history, Record record) {
    if (history.size() >= kSeekHistoryLength)
        history.erase(history.begin(),
                      history.begin() + static_cast<std::ptrdiff_t>(history.size() - kSeekHistoryLength + 1));
    history.push_back(std::move(record));
}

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
