// The engine worker: realizes the newest snapshot, plays it on its own thread,
// and while the player runs feeds it commands, writes mixes in place and
// publishes the playback state at every poll of the player's ports.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine_seam.hpp"
#include "kestrel/kestrel-core/midi.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
}  // namespace velmora::playback

namespace velmora::engine {

struct Shared;

// Runs until a Shutdown command or the closed command channel; publishes the
// offline state last and closes its receiving end.
void run_worker(std::shared_ptr<Shared> shared);

// What the running player polls: every poll carries the waiting commands,
// writes a pending mix and publishes the state.
class WorkerPorts final : public RunPorts {
public:
    WorkerPorts(std::shared_ptr<Shared> shared, std::shared_ptr<RealizedGraph> graph,
                std::shared_ptr<const playback::PlaybackSnapshot> snapshot);

    std::vector<kestrel::TransportCommand> get_transport_commands(
        const kestrel::TransportState& state) override;
    // Asks the player to close once it must return.
    kestrel::InputEvent get_input_event() override;
    // Writes the pending mix into the realized graph, if one waits.
    void apply_pending_mix();

private:
    std::mutex mutex_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<RealizedGraph> graph_;
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot_;
};

}  // namespace velmora::engine
