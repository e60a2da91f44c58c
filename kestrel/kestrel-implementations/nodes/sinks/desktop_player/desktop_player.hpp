// The desktop player: the sink node at the root of every realized graph. It has no output pins and
// at most two input pins (pin 0 video, pin 1 audio when the graph has audio), is configured before
// a run (initialize, formats, total duration) and then plays the graph through one of its three
// playback operations, each a run of the playback loop on the caller's thread: play (no tap, no
// session), play_with_output_tap (offline: every rendered chunk goes to the tap) and
// play_interactive (live, with a session's ports).
//
// In the request pipeline it is a kernel node: it produces nothing and only records each request's
// state for itself. The media arriving on its pins is collected by the run's pipeline thread.
//
// Locks: the detail lock is held only to copy or store configuration, never across a call into a
// pin, the executor or another node.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel {
class RequestListExecutor;
class OutputTap;
}  // namespace kestrel
namespace kestrel::support::audio {
class OutputMixer;
}  // namespace kestrel::support::audio

namespace kestrel::desktop_player {

struct DesktopPlayerDetail : NodeDetail {
    std::optional<FirstRequestNodeUpdates> first_request_node_updates;
    std::unordered_map<Uuid, std::string, UuidHash> diagnostic_node_names;
    std::optional<std::chrono::nanoseconds> first_frame_latency;
    std::optional<ChannelPositions> audio_channel_positions;
    std::optional<Timebase> audio_timebase;
    std::optional<std::uint64_t> audio_sample_rate;
    std::optional<AudioSampleFormat> audio_sample_format;
    std::optional<TimeRange> total_range;
    std::uint64_t frames_repeated = 0;
    std::uint32_t video_width = 0;
    std::uint32_t video_height = 0;
    std::uint32_t presented_frames = 0;
    std::uint32_t delivered_audio_chunks = 0;
    std::uint32_t dropped_frames = 0;
    std::optional<Timebase> video_frame_time_base;
    bool request_hash_collection = false;
    Uuid request_hash_key{};
    bool realtime = false;
    bool has_audio = false;
};

class DesktopPlayer final : public IDesktopPlayer,
                            public NodeBase<DesktopPlayerDetail>,
                            public INodeStateDriver {
public:
    explicit DesktopPlayer(std::shared_ptr<IHostMemoryLedgerDomain> ledger);
    ~DesktopPlayer() override;

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IDesktopPlayer; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // Configuration.
    KestrelResult<void> initialize(std::uint32_t width, std::uint32_t height, const Timestamp& total_duration,
                                   bool realtime, bool has_audio) override;
    KestrelResult<void> set_total_duration(const Timestamp& duration) override;
    KestrelResult<void> set_video_format(std::uint32_t width, std::uint32_t height, PixelFormat format,
                                         std::int32_t ticks_per_frame,
                                         std::uint32_t ticks_per_second) override;
    KestrelResult<void> set_audio_format(std::int32_t numerator, std::uint32_t denominator,
                                         std::uint64_t sample_rate, ChannelPositions positions,
                                         AudioSampleFormat format) override;
    KestrelResult<void> set_state(NodeState state) override;
    void set_diagnostic_node_names(std::unordered_map<Uuid, std::string, UuidHash> names) override;
    void enable_request_hash_collection(const Uuid& key) override;

    // Playback runs.
    PlaybackResult play() override;
    PlaybackResult play_with_output_tap(std::shared_ptr<OutputTap> tap) override;
    PlaybackResult play_interactive(InteractiveSession session) override;

    // What the last run recorded.
    std::optional<std::uint64_t> query_first_frame_latency_ms() const override;
    std::optional<FirstRequestNodeUpdates> query_first_request_node_updates() const override;
    std::uint64_t get_frames_repeated() const override;
    std::shared_ptr<IInputPin> query_video_input_pin() const override;
    std::shared_ptr<IInputPin> query_audio_input_pin() const override;

    // INode (the rest is NodeBase's): the configured properties.
    PropertiesMap get_properties() const override;
    std::optional<Property> query_property_value(PropertyId id) const;
    // Always InvalidArgument "Cannot set property values on DesktopPlayer".
    KestrelResult<void> set_property_value(const Property& value);

    // IHashable: the core configuration hashed afresh on every call (the player's properties
    // change with initialize and it has no hash invalidation).
    KestrelResult<void> hash(KEHasher& hasher) override;

    // IRequestProcessor: the kernel phases.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    RwLocked<DesktopPlayerDetail>& detail() noexcept { return detail_; }
    const RwLocked<DesktopPlayerDetail>& detail() const noexcept { return detail_; }

    static void install_executor(const std::shared_ptr<DesktopPlayer>& node);
    void set_self(const std::weak_ptr<DesktopPlayer>& self) { weak_self_ = self; }

private:
    std::weak_ptr<DesktopPlayer> weak_self_;
    std::shared_ptr<IHostMemoryLedgerDomain> ledger_domain_;
};

std::shared_ptr<IUnknown> construct_desktopplayer();
void register_implementation_desktopplayer();

// One input event source shared by the output loop and an interactive surface: each call takes
// the source exclusively.
class SharedInputSource final : public InputEventSource {
public:
    explicit SharedInputSource(std::shared_ptr<InputEventSource> inner) : inner_(std::move(inner)) {}
    InputEvent get_input_event() override;

private:
    std::mutex mutex_;
    std::shared_ptr<InputEventSource> inner_;
};

// A live run's preview window: what it shows frames on and where its input events come from.
struct PreviewWindow {
    std::shared_ptr<OutputSurface> surface;
    std::shared_ptr<InputEventSource> input_events;
};
using PreviewWindowOpener = std::function<KestrelResult<PreviewWindow>(
    std::string_view title, std::uint32_t width, std::uint32_t height)>;

// What a run reaches outside its graph; an empty member takes the process's own: the process
// environment, the process-wide output mixer (a live run's device is one of its buses) and a
// desktop window. `pinned_mode` is the run's pinned-mode flag when given (else a fresh one,
// clear): whoever holds it switches the pipeline between filling its request window and
// requesting only the positions a seek pinned; while it is set the pipeline's stall guard rests.
struct PlaybackRunSupport {
    EnvReader env;
    std::shared_ptr<support::audio::OutputMixer> mixer;
    PreviewWindowOpener open_window;
    std::shared_ptr<std::atomic<bool>> pinned_mode = nullptr;
};

// The body of the three playback operations (the run loop), reading the process environment.
PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap);
// The same with the run's settings read through `env`.
PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const EnvReader& env);
// The same with everything the run reaches outside its graph given.
PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const PlaybackRunSupport& support);

// "teardown cancel-loop stuck: {} video {histogram} + {} audio {histogram} after {} passes".
KestrelError teardown_stuck_error(std::uint64_t video_remaining,
                                  const std::vector<std::pair<std::string, std::uint64_t>>& video_histogram,
                                  std::uint64_t audio_remaining,
                                  const std::vector<std::pair<std::string, std::uint64_t>>& audio_histogram,
                                  std::uint32_t passes);

}  // namespace kestrel::desktop_player
