// The transport of one workspace window: it stands between the user's transport
// gestures and the playback backend, keeps the engine's reported state, sends
// full or mix snapshots as the session changes, loops, keeps the launch grid,
// records MIDI takes and audio passes, and turns parameter gestures into
// automation passes or single edits. An entity of the UI runtime, used on the
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/core/task.hpp"
#include "model/automation/param_ref.hpp"
#include "model/events/resolved.hpp"
#include "model/events/scalars.hpp"
#include "model/live/event_input.hpp"
#include "model/playback/snapshot.hpp"
#include "model/routing/audio_input.hpp"
#include "model/session/record_plan.hpp"
#include "model/session/session_event.hpp"
#include "model/time/clock.hpp"
#include "model/transport/launch_quantum.hpp"
#include "model/transport/transport_session.hpp"

namespace velmora::playback {
enum class EnginePhase : std::uint8_t;
class PlaybackBackend;
struct PlaybackCommand;
struct PlaybackState;
}  // namespace velmora::playback

namespace velmora::live {
class LiveInput;
struct LiveInputEvent;

// What the transport hands the live input for playing live notes: the live
// target's plan, or none.
struct LiveMonitoringPlan {
    std::optional<LiveMonitorPlan> plan;
};

}  // namespace velmora::live

namespace velmora::transport {

// One recorded note; positions in samples.
struct TakeNote {
    std::uint64_t start = 0;
    std::uint64_t length = 1;  // at least 1
    std::int16_t cents = 0;
    std::uint8_t semitone = 0;
    std::uint16_t velocity = 0;
    std::uint16_t release = 0;  // 0 when the transport closed the note
    std::uint8_t voice = 0;

    friend bool operator==(const TakeNote&, const TakeNote&) = default;
};

struct HeldNote {
    std::uint64_t start = 0;
    std::int16_t cents = 0;
    std::uint8_t semitone = 0;
    std::uint16_t velocity = 0;
    std::uint8_t voice = 0;
};

// A controller value of a live take: the message as the source sent it.
struct TakeControl {
    live::LiveOther target;
    std::uint64_t at = 0;
    std::uint16_t value = 0;
    std::uint8_t voice = 0;

    friend bool operator==(const TakeControl&, const TakeControl&) = default;
};

struct LiveTake {
    TrackId target = 0;
    std::uint64_t start = 0;
    std::vector<TakeNote> notes;                                       // in the order they finished
    std::vector<TakeControl> controls;                                 // in arrival order
    std::map<std::pair<std::uint32_t, std::uint32_t>, HeldNote> held;  // by (source, key)
};

struct CaptureRecord {
    TrackId track = 0;
    std::uint64_t start = 0;
    std::uint64_t pass = 0;
};

struct AudioPass {
    std::set<std::uint64_t> waiting;  // take ids not yet ended
    std::vector<routing::AudioTake> takes;
};

struct EnvelopeColumn {
    float min = 0.0f;
    float max = 0.0f;
    float rms = 0.0f;
    bool clipped = false;

    friend bool operator==(const EnvelopeColumn&, const EnvelopeColumn&) = default;
};

// One audio take while it records.
struct AudioRecordingPreview {
    std::vector<routing::CaptureSummary> summaries;  // 256 frames each
    std::uint64_t take = 0;
    TrackId track = 0;
    std::uint64_t start = 0;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;

    // Columns over `from`..`to` (timeline samples from the take's start).
    std::vector<EnvelopeColumn> envelope(std::uint64_t from, std::uint64_t to, std::size_t columns,
                                         std::uint32_t timeline_rate) const;
};

struct EventRecordingPreview {
    std::vector<TakeNote> notes;  // relative to the take's start
    TrackId target = 0;
    std::uint64_t start = 0;
    std::uint64_t elapsed = 0;

    friend bool operator==(const EventRecordingPreview&, const EventRecordingPreview&) = default;
};

struct CapturedParam {
    automation::ParamRef param;
    std::uint64_t at = 0;
    Level value{};

    friend bool operator==(const CapturedParam&, const CapturedParam&) = default;
};

// The running gesture pass.
struct ParamPass {
    std::uint64_t start = 0;
    std::map<automation::ParamRef, std::vector<CapturedParam>> captured;
    std::set<automation::ParamRef> held;
};

// What the transport hands the workspace to commit.
struct TransportEvent {
    struct AudioTakes {
        std::vector<routing::AudioTake> takes;
        friend bool operator==(const AudioTakes&, const AudioTakes&) = default;
    };
    struct Take {
        std::vector<TakeNote> notes;
        std::vector<TakeControl> controls;
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        friend bool operator==(const Take&, const Take&) = default;
    };
    struct ParamPass {
        std::vector<std::pair<automation::ParamRef, std::vector<CapturedParam>>> captured;  // parameter order
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        friend bool operator==(const ParamPass&, const ParamPass&) = default;
    };
    struct Halted {
        friend bool operator==(const Halted&, const Halted&) = default;
    };

    std::variant<AudioTakes, Take, ParamPass, Halted> value;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

class Transport {
public:
    using Cx = gui::Context<Transport>;

    // Subscribes to the backend, the session and the live input, sends the first
    // full snapshot, starts the state and audio tasks and refreshes monitoring.
    static gui::Entity<Transport> create(gui::App& app, std::shared_ptr<TransportSession> session,
                                         std::shared_ptr<playback::PlaybackBackend> backend,
                                         const gui::Entity<live::LiveInput>& live_input,
                                         std::shared_ptr<routing::AudioInput> audio_input);
    Transport(Transport&&) noexcept;
    Transport& operator=(Transport&&) noexcept;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Sends Shutdown to the backend.
    ~Transport();

    // ---- reading
    std::uint64_t position() const { return position_; }
    playback::EnginePhase phase() const { return phase_; }
    bool playing() const { return playing_; }
    const std::optional<std::string>& engine_error() const { return engine_error_; }
    const std::optional<std::string>& record_error() const { return record_error_; }
    const std::vector<std::string>& diagnostics() const { return *diagnostics_; }
    std::uint64_t snapshot_revision() const { return snapshot_revision_; }
    const std::optional<playback::PlaybackSnapshot>& pending_snapshot() const;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop_range() const;
    bool looping() const { return looping_; }
    bool loop_jump_sent() const { return loop_jump_sent_; }
    LaunchQuantum launch_quantum() const { return launch_quantum_; }
    std::optional<TrackId> monitor_target() const { return monitor_target_; }
    bool recording() const { return recording_; }
    bool capture_running() const { return capture_running_; }
    const std::optional<LiveTake>& live_take() const;
    const std::map<std::uint64_t, AudioPass>& audio_passes() const;
    const std::map<std::uint64_t, CaptureRecord>& capture_takes() const;
    const std::optional<ParamPass>& param_pass() const;
    // "RECORD ERROR · …", "ENGINE ERROR · …", "ENGINE {first diagnostic}" or "ENGINE {PHASE}".
    std::string status_text() const;

    // ---- transport gestures
    void play(Cx& cx);
    void toggle_play(Cx& cx);
    void stop(Cx& cx);
    void locate(std::uint64_t position, Cx& cx);
    void return_to_start(Cx& cx);
    // Sends Locate when the text reads in the clock mode; whether that send succeeded.
    bool locate_reading(std::string_view text, Clock mode, const ClockBasis& basis, Cx& cx);
    void set_loop_range(std::optional<std::pair<std::uint64_t, std::uint64_t>> range, Cx& cx);
    void toggle_looping(Cx& cx);
    void cycle_launch_quantum(Cx& cx);
    void set_recording_directory(std::optional<std::string> folder);

    // ---- engine side
    // True when the backend accepted the command; a failure marks the transport failed.
    bool send_command(playback::PlaybackCommand command, Cx& cx);
    void sync_playback_snapshot(playback::PlaybackSnapshot snapshot, bool parameters_only, Cx& cx);
    void submit_pending_snapshot(Cx& cx);
    void apply_backend_state(const playback::PlaybackState& state, Cx& cx);
    void refresh_monitoring(Cx& cx);
    void on_session_event(const SessionEvent& event, Cx& cx);

    // ---- recording
    void toggle_record(Cx& cx);
    void on_live_event(const live::LiveInputEvent& event, Cx& cx);
    void finish_take(Cx& cx);
    void on_audio_input_event(const routing::AudioInputEvent& event, Cx& cx);
    void settle_audio_pass(std::uint64_t pass, std::uint64_t take, Cx& cx);
    std::optional<EventRecordingPreview> event_recording_preview() const;
    const AudioRecordingPreview* audio_recording_preview(TrackId track) const;

    // ---- parameter gestures
    void set_param(const automation::ParamRef& param, Level value, bool held, Cx& cx);
    void move_control_param(const automation::ParamRef& param, Level value, Cx& cx);
    void commit_control_param(const automation::ParamRef& param, Level value, Cx& cx);
    void release_param(const automation::ParamRef& param, Cx& cx);
    void finish_pass(Cx& cx);

private:
    Transport();
    void send_snapshot(playback::PlaybackSnapshot snapshot, Cx& cx);
    void halt(Cx& cx);
    void apply_latest(Cx& cx);

    // The containers and records only the transport's own files read (transport_state.hpp),
    // held apart so that they are not compiled in every file that includes this header; it
    // stands where its subscriptions stood, so they still end before the inputs they watch.
    struct State;
    std::shared_ptr<TransportSession> session_;
    std::shared_ptr<playback::PlaybackBackend> backend_;
    std::shared_ptr<live::EventInput> event_input_;
    std::shared_ptr<routing::AudioInput> audio_input_;
    std::unique_ptr<State> state_;  // never null but in a moved-from transport
    gui::Task state_task_;
    gui::Task audio_task_;
    gui::Task apply_task_;
    bool apply_queued_ = false;

    std::uint64_t position_ = 0;
    playback::EnginePhase phase_;
    bool playing_ = false;
    std::optional<std::string> engine_error_;
    std::optional<std::string> record_error_;
    std::shared_ptr<const std::vector<std::string>> diagnostics_;
    std::uint64_t snapshot_revision_ = 0;
    bool looping_ = false;
    bool loop_jump_sent_ = false;
    LaunchQuantum launch_quantum_ = LaunchQuantum::Bar;
    std::optional<TrackId> monitor_target_;
    bool monitor_planned_ = false;
    std::uint64_t monitor_revision_ = 0;

    // recording
    bool recording_ = false;
    bool capture_running_ = false;
    std::uint64_t capture_pass_ = 0;
    std::uint64_t pass_counter_ = 0;
    std::uint64_t take_counter_ = 0;
};

}  // namespace velmora::transport
