/*
 * Turns a waiting snapshot into a graph, plays it until the player closes, then starts over.
 * Commands come from one channel, drained by the loop while no player runs and by the player's
 * polls while one does; both go through handle_command, which records the wanted position and play
 * state in `desired` and returns what a player must be told. `desired` outlives each player, so
 * the first poll after a rebuild replays it into the new one. A running player is closed by
 * `interrupt` alone for a new snapshot, or by `exit` as well for a shutdown, and both reach it
 * through the input event.
 */
#include "engine/worker.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "engine/backend.hpp"
#include "engine/engine_seam.hpp"
#include "engine/live_tap.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

namespace {

constexpr const char* kWorkerTarget = "velmora_engine::worker";
constexpr std::uint64_t kMaxPosition = 9223372036854775807ull;

using kestrel::TransportCommand;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

TransportCommand play() {
    return TransportCommand{TransportCommand::PlayWithSpeed{kestrel::PlayRate::unity()}};
}

// A locate lands in the session's samples when its rate is known (the transport converts to its
// own time base), else in the player's time base, else in 1/48000.
TransportCommand skim(std::uint64_t position, const kestrel::TransportState* player, std::uint32_t rate) {
    const kestrel::Timebase base = rate != 0 ? kestrel::Timebase{1, rate}
                                   : player  ? player->position.timebase
                                             : kestrel::Timebase{1, 48000};
    // The clamp keeps the position within the signed 64-bit range. As a double it is exact up to
    // 2^53 samples and rounded beyond that.
    return TransportCommand{TransportCommand::Skim{
        kestrel::Timestamp{static_cast<double>(std::min(position, kMaxPosition)), base}}};
}

// The player's position in samples at the session's rate, toward zero, negative values as 0. The
// transport's own position counts audio samples; its presentation position may count video frames.
std::uint64_t session_position(const kestrel::TransportState& player, std::uint32_t rate) {
    // An invalid raw time base falls back to the presentation position. With a rate of 0 no
    // conversion happens, and the count stays in the player's own time base. For example, 96000
    // samples at 1/48000 become 88200 at a rate of 44100.
    kestrel::Timestamp at = player.raw_position.timebase.is_valid() ? player.raw_position : player.position;
    if (rate != 0 && at.timebase.is_valid()) at = at.convert_to_timebase(kestrel::Timebase{1, rate});
    // Converting a NaN, an infinity or a value past the target's range to an integer is undefined,
    // so these are caught first; 1.8e19 lies just below 2^64, about 1.845e19.
    return std::isfinite(at.samples) && at.samples > 0
               ? static_cast<std::uint64_t>(std::min(at.samples, 1.8e19))
               : 0;
}

// No player counts as not playing, so a toggle before the first graph asks for playback.
bool is_playing(const kestrel::TransportState* player) {
    return player && player->play_state == kestrel::PlayState::Playing;
}

// Builds a complete state, so whatever the caller leaves out is cleared rather than kept: without
// `warnings` the published diagnostics become empty.
PlaybackState state_of(
    EnginePhase phase, std::uint64_t generation, std::uint64_t position,
    std::optional<std::string> message = std::nullopt,
    std::shared_ptr<const std::vector<std::string>> warnings = PlaybackState::empty_diagnostics()) {
    PlaybackState state;
    state.error = std::move(message);
    state.diagnostics = std::move(warnings);
    state.revision = generation;
    state.position = position;
    state.phase = phase;
    return state;
}

}  // namespace

// Records the effect of a command in Shared and returns the transport command for a running
// player, or nothing when there is none to send. With a null `player` the callers drop the
// returned command, and only `desired` carries the request over to the next player.
std::optional<TransportCommand> Shared::handle_command(const PlaybackCommand& command,
                                                       const kestrel::TransportState* player,
                                                       std::uint32_t rate) {
    // The numbers stored are 0 for playing, 1 for paused and 2 for stopped. They must match the
    // values of kestrel::PlayState, because a poll writes the player's own state into the same
    // field by a plain cast.
    auto set_state = [&](std::uint8_t state) {
        std::lock_guard lock(desired_mutex);
        desired.state = state;
    };
    if (command.as<PlaybackCommand::TogglePlay>()) {
        const bool playing = is_playing(player);
        set_state(playing ? 1 : 0);
        return playing ? TransportCommand{TransportCommand::Pause{}} : play();
    }
    if (command.as<PlaybackCommand::Play>()) {
        set_state(0);
        return play();
    }
    if (command.as<PlaybackCommand::Pause>()) {
        set_state(1);
        return TransportCommand{TransportCommand::Pause{}};
    }
    if (command.as<PlaybackCommand::Stop>()) {
        set_state(2);
        return TransportCommand{TransportCommand::Stop{}};
    }
    if (const auto* locate = command.as<PlaybackCommand::Locate>()) {
        {
            std::lock_guard lock(desired_mutex);
            desired.position = locate->position;
        }
        return skim(locate->position, player, rate);
    }
    if (const auto* snapshot = command.as<PlaybackCommand::Snapshot>()) {
        if (snapshot->snapshot) accept_snapshot(snapshot->snapshot);
        return std::nullopt;
    }
    if (const auto* mix = command.as<PlaybackCommand::Mix>()) {
        if (mix->mix) accept_mix(mix->mix);
        return std::nullopt;
    }
    if (command.as<PlaybackCommand::Shutdown>()) {
        shutdown_requested.store(true, std::memory_order_release);
        // Without a player the worker can leave at once. With one, only the request is noted here,
        // and get_transport_commands raises `exit` when the player has nothing pending.
        if (!player) {
            exit.store(true, std::memory_order_release);
            interrupt.store(true, std::memory_order_release);
        }
    }
    return std::nullopt;
}

// Empties the channel without blocking and merges runs of locates into their last one. Locate 100,
// Locate 200, Play gives a skim to 200 and a play, while Locate 100, Play, Locate 200 keeps both
// skims.
std::vector<TransportCommand> Shared::drain_commands(const kestrel::TransportState* player,
                                                     std::uint32_t rate) {
    std::vector<TransportCommand> out;
    bool has_locate = false;  // a remembered locate waits
    std::uint64_t locate = 0;
    auto handle = [&](const PlaybackCommand& command) {
        if (auto result = handle_command(command, player, rate)) out.push_back(std::move(*result));
    };
    auto flush_locate = [&] {
        if (!std::exchange(has_locate, false)) return;
        handle(PlaybackCommand{PlaybackCommand::Locate{locate}});
    };
    // Held for the whole drain, including each handle_command call, so nothing reached from there
    // may lock this mutex again.
    std::lock_guard lock(commands_mutex);
    bool closed = !commands;
    while (commands) {
        auto next = commands->try_recv();
        if (!next) {
            // An empty channel also ends the loop but is not a disconnect; only a lost sender or a
            // missing receiver counts as closed.
            closed = next.error().is_disconnected();
            break;
        }
        if (const auto* at = next->as<PlaybackCommand::Locate>()) {
            locate = at->position;
            has_locate = true;
            continue;
        }
        // The remembered locate goes out before the next command of another kind, which keeps
        // their order.
        flush_locate();
        handle(*next);
    }
    flush_locate();
    // A closed channel can bring no Shutdown command any more, so it is treated as one.
    if (closed) {
        shutdown_requested.store(true, std::memory_order_release);
        if (!player) exit.store(true, std::memory_order_release);
    }
    return out;
}

// Blocks until one command arrives and handles it as having no player. False means the channel is
// gone, which run_worker turns into an exit.
bool Shared::wait_command() {
    std::lock_guard lock(commands_mutex);
    if (!commands) return false;
    auto next = commands->recv();
    if (!next) return false;
    (void)handle_command(*next, nullptr);
    return true;
}

WorkerPorts::WorkerPorts(std::shared_ptr<Shared> shared, std::shared_ptr<RealizedGraph> graph,
                         std::shared_ptr<const playback::PlaybackSnapshot> snapshot)
    : shared_(std::move(shared)), graph_(std::move(graph)), snapshot_(std::move(snapshot)) {}

std::vector<TransportCommand> WorkerPorts::get_transport_commands(const kestrel::TransportState& state) {
    std::lock_guard ports_lock(mutex_);
    Shared& shared = *shared_;
    std::vector<TransportCommand> out;
    // The exchange lets exactly one poll after a rebuild take this branch. That poll neither
    // publishes nor copies the player's state into `desired`, since the fresh player's start
    // position would overwrite the one to be restored.
    if (shared.resync.exchange(false, std::memory_order_acq_rel)) {
        DesiredTransport desired;
        {
            std::lock_guard lock(shared.desired_mutex);
            desired = shared.desired;
        }
        // Pausing first means the skim happens before playback resumes. A desired position of
        // 48000 with state 0 gives pause, skim to 48000, play; state 1 adds nothing after the
        // skim.
        out.push_back(TransportCommand{TransportCommand::Pause{}});
        if (desired.position != 0) out.push_back(skim(desired.position, &state, snapshot_->sample_rate));
        if (desired.state == 0) out.push_back(play());
        if (desired.state == 2) out.push_back(TransportCommand{TransportCommand::Stop{}});
    } else {
        const std::uint64_t position = session_position(state, snapshot_->sample_rate);
        const auto play_state = static_cast<std::uint8_t>(state.play_state);
        {
            // Stored before the drain below, so that commands drained in this poll override what
            // the player reported. The stored value is where playback resumes after a rebuild.
            std::lock_guard lock(shared.desired_mutex);
            shared.desired = DesiredTransport{position, play_state};
        }
        // Carried over because publishing replaces the whole state, and the warnings from the
        // build would otherwise vanish at the first poll.
        auto warnings = shared.latest_state().diagnostics;
        std::lock_guard generation_lock(shared.realized_generation_mutex);
        // The phases for playing, paused and stopped must follow one another from 3 in the order
        // of the play states: 0 gives 3, 2 gives 5.
        shared.publish(state_of(static_cast<EnginePhase>(3 + play_state),
                                shared.realized_generation.value_or(0), position, std::nullopt,
                                std::move(warnings)));
    }
    // Appended after the resync commands, so a newer request has the last word. Draining before
    // apply_pending_mix also lets a mix that has just arrived be written in this same poll.
    auto drained = shared.drain_commands(&state, snapshot_->sample_rate);
    out.insert(out.end(), std::make_move_iterator(drained.begin()), std::make_move_iterator(drained.end()));
    apply_pending_mix();
    // While a seek, show or sound is pending the player is not asked to close. The snapshot or the
    // shutdown request stays recorded and is checked again at the next poll.
    if (!state.seek_pending && !state.show_pending && !state.sound_pending) {
        bool pending;
        {
            std::lock_guard lock(shared.pending_snapshot_mutex);
            pending = shared.pending_snapshot != nullptr;
        }
        if (pending) shared.interrupt.store(true, std::memory_order_release);
        if (shared.shutdown_requested.load(std::memory_order_acquire)) {
            shared.exit.store(true, std::memory_order_release);
            shared.interrupt.store(true, std::memory_order_release);
        }
    }
    return out;
}

kestrel::InputEvent WorkerPorts::get_input_event() {
    kestrel::InputEvent event;
    event.close_requested =
        shared_->interrupt.load(std::memory_order_acquire) || shared_->exit.load(std::memory_order_acquire);
    return event;
}

void WorkerPorts::apply_pending_mix() {
    Shared& shared = *shared_;
    std::shared_ptr<const playback::MixSnapshot> mix;
    {
        // The mix is taken out and the lock released before the graph is written, because the busy
        // case below locks this same mutex again.
        std::lock_guard lock(shared.pending_mix_mutex);
        mix = std::move(shared.pending_mix);
        shared.pending_mix.reset();
    }
    if (!mix) return;
    std::shared_ptr<const playback::MixSnapshot> applied;
    {
        // Null until a first mix has been written into this graph, since run_worker clears it
        // after each build.
        std::lock_guard lock(shared.applied_mix_mutex);
        applied = shared.applied_mix;
    }
    const MixWrite write = graph_->apply_mix(*snapshot_, *mix, applied.get());
    switch (write.kind) {
        case MixWrite::Kind::Applied: {
            {
                std::lock_guard lock(shared.applied_mix_mutex);
                shared.applied_mix = mix;
            }
            std::lock_guard lock(shared.realized_generation_mutex);
            // Later polls publish this revision, so listeners can tell that the mix has reached
            // the graph.
            shared.realized_generation = mix->revision;
            break;
        }
        case MixWrite::Kind::Busy: {
            std::lock_guard lock(shared.pending_mix_mutex);
            // The mix goes back for the next poll, unless a newer one arrived during the attempt;
            // that one must not be replaced by the older.
            if (!shared.pending_mix) shared.pending_mix = std::move(mix);
            break;
        }
        case MixWrite::Kind::Refused:
            // A mix that cannot be written in place is merged into the current snapshot and
            // submitted as a full one, which leads to a rebuild.
            VELMORA_DEBUG(kWorkerTarget, "mix needs a rebuild: {}", write.text);
            shared.accept_snapshot(std::make_shared<const playback::PlaybackSnapshot>(
                shared.engine->snapshot_with_mix(*snapshot_, *mix)));
            break;
    }
}

void run_worker(std::shared_ptr<Shared> shared) {
    set_current_thread_name("velmora-kestrel-engine");
    for (;;) {
        (void)shared->drain_commands(nullptr);
        if (shared->exit.load(std::memory_order_acquire)) {
            PlaybackState last = shared->latest_state();
            last.phase = EnginePhase::Offline;
            shared->publish(std::move(last));
            std::lock_guard lock(shared->commands_mutex);
            shared->commands.reset();
            return;
        }
        std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
        {
            std::lock_guard lock(shared->pending_snapshot_mutex);
            snapshot = std::exchange(shared->pending_snapshot, nullptr);
        }
        if (!snapshot) {
            if (!shared->wait_command())
                shared->exit.store(true, std::memory_order_release);
            else
                (void)shared->drain_commands(nullptr);
            continue;
        }
        // Cleared before the build, or the flag that closed the previous player would close the
        // next one at once. A snapshot arriving from here on stays in `pending_snapshot`, and a
        // poll raises the flag again for it.
        shared->interrupt.store(false, std::memory_order_release);
        std::expected<Realization, Refusal> realized;
        {
            std::lock_guard lock(shared->desired_mutex);
            shared->publish(state_of(EnginePhase::Building, snapshot->revision, shared->desired.position));
        }
        realized = shared->engine->realize(*snapshot);
        if (!realized) {
            auto messages = std::make_shared<const std::vector<std::string>>(realized.error().messages);
            std::optional<std::string> first;
            // Copied out before `messages` is moved into the state: the first message becomes the
            // error, and the full list the diagnostics.
            if (!messages->empty()) first = messages->front();
            std::lock_guard lock(shared->desired_mutex);
            shared->publish(state_of(EnginePhase::Failed, snapshot->revision, shared->desired.position,
                                     std::move(first), std::move(messages)));
            continue;
        }
        {
            std::lock_guard lock(shared->realized_mutex);
            shared->realized = realized->graph;
        }
        {
            std::lock_guard lock(shared->realized_generation_mutex);
            shared->realized_generation = snapshot->revision;
        }
        {
            std::lock_guard lock(shared->desired_mutex);
            shared->publish(
                state_of(EnginePhase::Ready, snapshot->revision, shared->desired.position, std::nullopt,
                         realized->warnings ? realized->warnings : PlaybackState::empty_diagnostics()));
        }
        {
            std::lock_guard lock(shared->applied_mix_mutex);
            // The last applied mix described the previous graph. The new one is built from its
            // snapshot alone, so the next write must not be compared with old values.
            shared->applied_mix.reset();
        }
        auto commands = std::make_shared<WorkerPorts>(shared, realized->graph, snapshot);
        // Writes a mix that waited during the build before any sound is played.
        commands->apply_pending_mix();
        // Set before the player starts, so that its first poll restores the desired position and
        // play state.
        shared->resync.store(true, std::memory_order_release);
        // Three separate port objects, each with its own mutex, share one graph, snapshot and
        // Shared; the `resync` exchange keeps the restore to a single one of them.
        const PlayerPorts ports{commands, std::make_shared<WorkerPorts>(shared, realized->graph, snapshot),
                                std::make_shared<WorkerPorts>(shared, realized->graph, snapshot)};
        auto tap = std::make_shared<LiveTap>(shared->ring);
        auto played = realized->graph->play_interactive(ports, tap);
        // A playback error is published only if nothing supersedes it: with an exit or a waiting
        // snapshot, the loop moves on to that instead.
        if (!played && !shared->exit.load(std::memory_order_acquire)) {
            bool pending;
            {
                std::lock_guard lock(shared->pending_snapshot_mutex);
                pending = shared->pending_snapshot != nullptr;
            }
            if (!pending) {
                std::lock_guard lock(shared->desired_mutex);
                shared->publish(state_of(EnginePhase::Failed, snapshot->revision, shared->desired.position,
                                         played.error()));
            }
        }
        std::lock_guard lock(shared->realized_mutex);
        shared->realized.reset();
    }
}

}  // namespace velmora::engine
