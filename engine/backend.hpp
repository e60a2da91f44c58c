// The engine's playback backend: routes each playback command to the engine
// worker, the monitor worker or both, keeps the last published state and hands
// out receivers of the state queue, answers the output meter and the dumps, and
// stops and joins both workers when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/engine_seam.hpp"
#include "gui/core/channel.hpp"
#include "model/playback/playback.hpp"
#include "model/routing/event_queue.hpp"

namespace kestrel {
struct TransportCommand;
struct TransportState;
}  // namespace kestrel

namespace velmora::playback {
class OutputRing;
}  // namespace velmora::playback

namespace velmora::engine {

struct MonitorShared;

// The transport the user asked for; each new player starts from it.
struct DesiredTransport {
    std::uint64_t position = 0;
    std::uint8_t state = 1;  // 0 playing, 1 paused, 2 stopped
};

// One item of the monitor worker's channel.
struct MonitorWork {
    struct Live {
        live::LiveEvent event;
    };
    struct Snapshot {
        std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
    };
    struct Mix {
        std::shared_ptr<const playback::MixSnapshot> mix;
    };
    struct Monitoring {
        std::optional<TrackId> track;
    };
    struct Shutdown {};
    std::variant<Live, Snapshot, Mix, Monitoring, Shutdown> value;
};

// The state the backend shares with the engine worker; each slot has its own lock.
struct Shared {
    Shared(std::shared_ptr<EngineSeam> engine, std::shared_ptr<playback::OutputRing> ring,
           gui::Receiver<playback::PlaybackCommand> commands);

    std::shared_ptr<EngineSeam> engine;
    playback::PlaybackState latest_state() const;

    // Stores the state as `latest` and hands it to the oldest open receiver; with
    // none open only `latest` changes.
    void publish(playback::PlaybackState state);
    gui::Receiver<playback::PlaybackState> subscribe() { return states.subscribe(); }
    // The realized graph, or "the engine has not realized anything yet — …".
    std::expected<std::shared_ptr<RealizedGraph>, std::string> realized_graph() const;
    // Keeps the snapshot as the pending one when it is newer than what is pending
    // or realized; drops a pending mix it already carries.
    void accept_snapshot(std::shared_ptr<const playback::PlaybackSnapshot> snapshot);
    // Offers a mix to the pending slot; a mix not newer than the pending one is dropped.
    void accept_mix(std::shared_ptr<const playback::MixSnapshot> mix);

    // Every waiting command, consecutive locates folded into one; the closed
    // channel sets `shutdown_requested` (and `exit` without a player). A locate
    // skims in samples at `rate`, the playing session's (0: not known).
    std::vector<kestrel::TransportCommand> drain_commands(const kestrel::TransportState* player,
                                                          std::uint32_t rate = 0);
    std::optional<kestrel::TransportCommand> handle_command(const playback::PlaybackCommand& command,
                                                            const kestrel::TransportState* player,
                                                            std::uint32_t rate = 0);
    // Waits for one command while no player runs; false when the channel closed.
    bool wait_command();

    routing::SubscriberQueue<playback::PlaybackState> states{routing::Backlog::Drop};
    std::shared_ptr<playback::OutputRing> ring;

    std::mutex commands_mutex;
    std::optional<gui::Receiver<playback::PlaybackCommand>> commands;  // reset when the worker ends

    mutable std::shared_mutex latest_mutex;
    playback::PlaybackState latest;

    std::mutex desired_mutex;
    DesiredTransport desired;

    std::mutex pending_snapshot_mutex;
    std::shared_ptr<const playback::PlaybackSnapshot> pending_snapshot;
    std::mutex pending_mix_mutex;
    std::shared_ptr<const playback::MixSnapshot> pending_mix;
    std::mutex applied_mix_mutex;
    std::shared_ptr<const playback::MixSnapshot> applied_mix;
    std::mutex realized_generation_mutex;
    std::optional<std::uint64_t> realized_generation;
    mutable std::mutex realized_mutex;
    std::shared_ptr<RealizedGraph> realized;

    std::atomic<bool> interrupt{false};
    std::atomic<bool> resync{false};
    std::atomic<bool> shutdown_requested{false};
    std::atomic<bool> exit{false};
};

class KestrelBackend final : public playback::PlaybackBackend {
public:
    // Starts the engine worker and the monitor worker over the real engine.
    static std::shared_ptr<KestrelBackend> spawn();
    // The same over the given engine.
    static std::shared_ptr<KestrelBackend> spawn(std::shared_ptr<EngineSeam> engine);
    ~KestrelBackend() override;

    std::expected<void, std::string> send(playback::PlaybackCommand command) override;
    gui::Receiver<playback::PlaybackState> subscribe() override;
    playback::PlaybackState latest() const override;
    // VST3 alone on this system.
    std::vector<plugins::PluginFormat> hosts() const override;
    // Stereo alone.
    std::vector<routing::ChannelLayout> layouts() const override;
    std::shared_ptr<playback::OutputMonitor> monitor() const override;
    // Both write only the path the caller names.
    std::expected<void, std::string> dump_graph(const std::string& path) const override;
    std::expected<void, std::string> dump_timeline_document(const std::string& path) const override;

    KestrelBackend(const KestrelBackend&) = delete;
    KestrelBackend& operator=(const KestrelBackend&) = delete;

private:
    KestrelBackend() = default;

    std::optional<gui::Sender<playback::PlaybackCommand>> engine_commands_;
    std::optional<gui::Sender<MonitorWork>> monitor_work_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<playback::OutputRing> ring_;
    std::mutex engine_thread_mutex_;
    std::optional<std::thread> engine_thread_;
    std::mutex monitor_thread_mutex_;
    std::optional<std::thread> monitor_thread_;
};

}  // namespace velmora::engine
