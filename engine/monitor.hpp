// The monitor worker: plays live notes through the monitored track. It keeps
// a small graph of that track alone, with one day-long live-input clip in place
// of its clips, realized from the newest snapshot; mixes are written into it in
// place and every other change rebuilds it. All of its state is handled on its
// own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/backend.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace velmora::engine {

// The most live events kept while no graph can take them.
inline constexpr std::size_t kLiveQueueLimit = 512;

struct MonitorGraph {
    std::shared_ptr<RealizedGraph> graph;
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
    kestrel::Uuid target{};
    std::shared_ptr<const playback::MixSnapshot> applied_mix;
};

// The monitored track alone, its clips replaced by one live-input clip of a
// day; or why there is none.
std::expected<playback::PlaybackSnapshot, std::string> monitor_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track);

// Note-ons and note-offs as the engine takes them; nothing for other events.
std::optional<kestrel::LiveNoteEvent> live_note_of(const live::LiveEvent& event);

struct MonitorShared {
    MonitorShared(std::shared_ptr<EngineSeam> engine, gui::Receiver<MonitorWork> work);

    void handle(MonitorWork work);
    void drain();
    void wait();
    void queue_live(const kestrel::LiveNoteEvent& event);
    void release_all();
    void apply_pending_mix();

    std::shared_ptr<EngineSeam> engine;

    std::mutex graph_mutex;
    std::optional<MonitorGraph> graph;
    std::mutex work_mutex;
    std::optional<gui::Receiver<MonitorWork>> work;  // reset when the worker ends
    std::mutex monitoring_mutex;
    std::optional<TrackId> monitoring;
    std::mutex snapshot_mutex;
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
    std::mutex live_mutex;
    std::vector<kestrel::LiveNoteEvent> live_queue;
    std::mutex pending_mix_mutex;
    std::shared_ptr<const playback::MixSnapshot> pending_mix;
    std::atomic<std::uint64_t> release_token{0};
    std::atomic<bool> rebuild{false};
    std::atomic<bool> exit{false};
};

// Runs until Shutdown or the closed channel, then closes its receiving end.
void run_monitor(std::shared_ptr<MonitorShared> shared);

class MonitorPorts final : public RunPorts {
public:
    explicit MonitorPorts(std::shared_ptr<MonitorShared> shared) : shared_(std::move(shared)) {}

    // Pause then play on the first poll, nothing afterwards.
    std::vector<kestrel::TransportCommand> get_transport_commands(
        const kestrel::TransportState& state) override;
    // Closes on rebuild or exit, never before the last release-all was consumed.
    kestrel::InputEvent get_input_event() override;

private:
    std::mutex mutex_;
    std::shared_ptr<MonitorShared> shared_;
    bool first_poll_ = true;
};

}  // namespace velmora::engine
