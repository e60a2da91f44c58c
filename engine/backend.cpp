/*
 * Runs the playback engine and the live monitor on a worker thread each and passes commands to
 * them over channels. Snapshots, mixes and shutdowns go to both, the monitor first; live and
 * monitoring commands go to the monitor alone, and the remaining ones to the engine alone. Shared
 * carries what the engine side exchanges with its callers: the latest state, the realized graph,
 * and the newest pending snapshot and mix, guarded by separate mutexes.
 */
#include "engine/backend.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "engine/kestrel_engine.hpp"
#include "engine/monitor.hpp"
#include "engine/worker.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"
#include "model/playback/output_ring.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

namespace {

constexpr std::size_t kRingValues = 8192;
constexpr const char* kEngineOffline = "Kestrel engine worker is offline";
constexpr const char* kMonitorOffline = "Kestrel monitor worker is offline";

// A thread the system refuses to start ends the process after printing the message, so callers
// have no failure to handle.
template <class F>
std::thread start_thread(const char* what, F body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Takes the thread out of its slot under the lock but joins after releasing it, so the mutex isn't
// held while the worker winds down. A second caller finds the slot empty and returns at once.
void join(std::mutex& mutex, std::optional<std::thread>& slot) {
    std::optional<std::thread> thread;
    {
        std::lock_guard lock(mutex);
        thread.swap(slot);
    }
    if (thread && thread->joinable()) thread->join();
}

}  // namespace

std::string Refusal::text() const {
    return messages.empty() ? std::string("Kestrel adapter rejected the playback snapshot")
                            : messages.front();
}

Shared::Shared(std::shared_ptr<EngineSeam> engine_, std::shared_ptr<playback::OutputRing> ring_,
               gui::Receiver<playback::PlaybackCommand> commands_)
    : engine(std::move(engine_)), ring(std::move(ring_)), commands(std::move(commands_)) {}

playback::PlaybackState Shared::latest_state() const {
    std::shared_lock lock(latest_mutex);
    return latest;
}

// The state is stored before it is sent, so a subscriber that calls latest_state on receiving it
// sees this state or a later one. The lock is released before the send.
void Shared::publish(playback::PlaybackState state) {
    {
        std::unique_lock lock(latest_mutex);
        latest = state;
    }
    states.send(std::move(state));
}

// The returned pointer shares ownership, so the graph stays alive for the caller even if another
// one replaces it meanwhile.
std::expected<std::shared_ptr<RealizedGraph>, std::string> Shared::realized_graph() const {
    std::lock_guard lock(realized_mutex);
    if (!realized)
        return std::unexpected(
            std::string("the engine has not realized anything yet — open a project with something in it"));
    return realized;
}

// Keeps only the newest snapshot still waiting. The revision must exceed that of the waiting
// snapshot or, with none waiting, the realized one: against 5, revisions 4 and 5 are ignored and 6
// is taken.
void Shared::accept_snapshot(std::shared_ptr<const playback::PlaybackSnapshot> snapshot) {
    std::optional<std::uint64_t> realized_revision;
    {
        std::lock_guard lock(realized_generation_mutex);
        realized_revision = realized_generation;
    }
    std::lock_guard pending_lock(pending_snapshot_mutex);
    const std::optional<std::uint64_t> reference =
        pending_snapshot ? std::optional(pending_snapshot->revision) : realized_revision;
    if (reference && *reference >= snapshot->revision) return;
    {
        // The mix mutex is taken while the snapshot mutex is held; code that needs both must keep
        // this order to avoid a deadlock. Snapshot 8 discards a waiting mix of revision 7 or 8 but
        // leaves 9 to be applied.
        std::lock_guard mix_lock(pending_mix_mutex);
        if (pending_mix && pending_mix->revision <= snapshot->revision) pending_mix.reset();
    }
    pending_snapshot = std::move(snapshot);
}

// Compares only with the waiting mix, not with any snapshot; an equal revision is ignored.
void Shared::accept_mix(std::shared_ptr<const playback::MixSnapshot> mix) {
    std::lock_guard lock(pending_mix_mutex);
    if (pending_mix && pending_mix->revision >= mix->revision) return;
    pending_mix = std::move(mix);
}

std::shared_ptr<KestrelBackend> KestrelBackend::spawn() { return spawn(kestrel_engine()); }

// The workers capture their shared state by shared_ptr and not the backend itself, so that state
// lives as long as the threads use it. Both work on the same engine object.
std::shared_ptr<KestrelBackend> KestrelBackend::spawn(std::shared_ptr<EngineSeam> engine) {
    auto [command_tx, command_rx] = gui::channel<playback::PlaybackCommand>();
    auto ring = std::make_shared<playback::OutputRing>(kRingValues);
    auto shared = std::make_shared<Shared>(engine, ring, std::move(command_rx));

    std::shared_ptr<KestrelBackend> backend(new KestrelBackend());
    backend->engine_commands_.emplace(std::move(command_tx));
    backend->shared_ = shared;
    backend->ring_ = ring;
    backend->engine_thread_ =
        start_thread("Kestrel engine worker thread starts", [shared] { run_worker(shared); });

    auto [work_tx, work_rx] = gui::channel<MonitorWork>();
    auto monitor = std::make_shared<MonitorShared>(std::move(engine), std::move(work_rx));
    backend->monitor_work_.emplace(std::move(work_tx));
    backend->monitor_thread_ =
        start_thread("Kestrel monitor worker thread starts", [monitor] { run_monitor(monitor); });
    return backend;
}

// Both workers are told to stop before either is joined, so they wind down side by side. Failed
// sends are ignored, as a worker that no longer receives has nothing left to be told.
KestrelBackend::~KestrelBackend() {
    (void)engine_commands_->send(playback::PlaybackCommand{playback::PlaybackCommand::Shutdown{}});
    (void)monitor_work_->send(MonitorWork{MonitorWork::Shutdown{}});
    join(engine_thread_mutex_, engine_thread_);
    join(monitor_thread_mutex_, monitor_thread_);
}

// Success means the command was queued, not that a worker has carried it out.
std::expected<void, std::string> KestrelBackend::send(playback::PlaybackCommand command) {
    using C = playback::PlaybackCommand;
    auto to_monitor = [&](MonitorWork work) -> std::expected<void, std::string> {
        if (!monitor_work_->send(std::move(work))) return std::unexpected(std::string(kMonitorOffline));
        return {};
    };
    auto to_engine = [&](C sent) -> std::expected<void, std::string> {
        if (!engine_commands_->send(std::move(sent))) return std::unexpected(std::string(kEngineOffline));
        return {};
    };
    if (const auto* live = command.as<C::Live>())
        return to_monitor(MonitorWork{MonitorWork::Live{live->event}});
    if (const auto* monitoring = command.as<C::Monitoring>())
        return to_monitor(MonitorWork{MonitorWork::Monitoring{monitoring->track}});
    if (const auto* snapshot = command.as<C::Snapshot>()) {
        // If the monitor is offline the engine doesn't get the snapshot either. If only the engine
        // send fails, the monitor already has it. The command is moved last because the snapshot
        // pointer refers into it.
        if (auto sent = to_monitor(MonitorWork{MonitorWork::Snapshot{snapshot->snapshot}}); !sent)
            return sent;
        return to_engine(std::move(command));
    }
    if (const auto* mix = command.as<C::Mix>()) {
        if (auto sent = to_monitor(MonitorWork{MonitorWork::Mix{mix->mix}}); !sent) return sent;
        return to_engine(std::move(command));
    }
    // The monitor's result is dropped so that an offline monitor can't keep the shutdown from
    // reaching the engine.
    if (command.as<C::Shutdown>()) (void)to_monitor(MonitorWork{MonitorWork::Shutdown{}});
    return to_engine(std::move(command));
}

gui::Receiver<playback::PlaybackState> KestrelBackend::subscribe() { return shared_->subscribe(); }

playback::PlaybackState KestrelBackend::latest() const { return shared_->latest_state(); }

std::vector<plugins::PluginFormat> KestrelBackend::hosts() const { return {plugins::PluginFormat::Vst3}; }

std::vector<routing::ChannelLayout> KestrelBackend::layouts() const {
    return {routing::ChannelLayout::stereo()};
}

std::shared_ptr<playback::OutputMonitor> KestrelBackend::monitor() const { return ring_; }

std::expected<void, std::string> KestrelBackend::dump_graph(const std::string& path) const {
    auto graph = shared_->realized_graph();
    if (!graph) return std::unexpected(graph.error());
    return (*graph)->write_graph(path);
}

std::expected<void, std::string> KestrelBackend::dump_timeline_document(const std::string& path) const {
    auto graph = shared_->realized_graph();
    if (!graph) return std::unexpected(graph.error());
    auto text = (*graph)->timeline_document();
    if (!text) return std::unexpected(text.error());
    // Opened only once the text exists, so a failed conversion leaves an earlier dump untouched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << *text;
    // This one check covers both a failed open and a failed write, since either leaves the stream
    // in a failed state.
    if (!out) return std::unexpected(fmt::format("could not write {}: {}", path, std::strerror(errno)));
    return {};
}

}  // namespace velmora::engine
