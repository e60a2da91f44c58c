/*
 * Plays live notes through one monitored track. Work items change a shared state of snapshot,
 * selected track, pending mix and note queue. run_monitor turns the snapshot and track into a
 * small realized graph and plays it, and while it plays, the MonitorPorts polls keep draining the
 * same channel. A mix is written into the playing graph; a new snapshot, a new track or a refused
 * mix raises the rebuild flag instead, which makes the player close so the loop can build again.
 * Before that flag is raised a release-all is pushed, and the player stays open until it has been
 * consumed.
 */
#include "engine/monitor.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {

namespace {

constexpr const char* kMonitorTarget = "velmora_engine::worker";
constexpr std::uint64_t kDaySeconds = 86400;

kestrel::LiveNoteEvent release_all_event() {
    return kestrel::LiveNoteEvent{kestrel::LiveNoteEvent::AllNotesOff{}};
}

}  // namespace

// Fails on a zero sample rate, which would give the live clip no length, and on a track that is
// not in the snapshot. If an id occurs twice, the last one is used.
std::expected<playback::PlaybackSnapshot, std::string> monitor_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track) {
    if (snapshot.sample_rate == 0)
        return std::unexpected(std::string("the playback snapshot has no sample rate"));
    const playback::PlaybackTrack* found = nullptr;
    for (const auto& t : snapshot.tracks)
        if (t.id == track) found = &t;
    if (!found)
        return std::unexpected(fmt::format("monitor target {} is not in the playback snapshot", track));
    playback::PlaybackSnapshot out;
    out.session = snapshot.session;
    out.revision = snapshot.revision;
    out.sample_rate = snapshot.sample_rate;
    out.length = snapshot.length;
    out.master_volume = snapshot.master_volume;
    out.assets = snapshot.assets;
    playback::PlaybackTrack copy = *found;
    // The clip id is the complement of the track id and its pass is 0; run_monitor asks for the
    // clip's identity with the same two values, so both places must change together. The length is
    // computed in 64 bits: a day at 48000 Hz is 4,147,200,000 samples, but at 96000 Hz it is
    // 8,294,400,000, more than 32 bits hold.
    copy.clips = {playback::PlaybackClip{.clip = ~track,
                                         .start = 0,
                                         .length = std::uint64_t{snapshot.sample_rate} * kDaySeconds,
                                         .pass = 0,
                                         .source = playback::PlaybackSource{playback::PlaybackSource::Live{}},
                                         .automation = {}}};
    out.tracks.push_back(std::move(copy));
    return out;
}

std::optional<kestrel::LiveNoteEvent> live_note_of(const live::LiveEvent& event) {
    // Source in the high 32 bits, note in the low ones, so equal note numbers from two sources
    // stay apart: source 2, note 5 gives 8589934597. Note-on and note-off must build the id alike,
    // or the off would not find its note.
    auto id = [](std::uint32_t note, std::uint32_t source) { return std::uint64_t{source} << 32 | note; };
    if (const auto* on = std::get_if<live::LiveNoteOn>(&event.kind))
        return kestrel::LiveNoteEvent{kestrel::LiveNoteEvent::NoteOn{.note_id = id(on->note, on->source),
                                                                     .key = on->pitch.semitone,
                                                                     .channel = on->voice.value,
                                                                     .cents = on->pitch.cents,
                                                                     .velocity = on->velocity.value}};
    if (const auto* off = std::get_if<live::LiveNoteOff>(&event.kind))
        return kestrel::LiveNoteEvent{kestrel::LiveNoteEvent::NoteOff{.note_id = id(off->note, off->source)}};
    return std::nullopt;
}

MonitorShared::MonitorShared(std::shared_ptr<EngineSeam> engine_, gui::Receiver<MonitorWork> work_)
    : engine(std::move(engine_)), work(std::move(work_)) {}

// Drops the event when no track is monitored, since no graph would come to play it.
void MonitorShared::queue_live(const kestrel::LiveNoteEvent& event) {
    {
        std::lock_guard lock(monitoring_mutex);
        if (!monitoring) return;
    }
    std::lock_guard lock(live_mutex);
    // At the limit the 512 waiting events and the new one give way to a single release-all.
    // Dropping only some of them could lose a note-off and leave its note sounding.
    if (live_queue.size() >= kLiveQueueLimit) {
        live_queue.clear();
        live_queue.push_back(release_all_event());
        return;
    }
    live_queue.push_back(event);
}

// Does nothing without a graph. The token of the pushed event is what get_input_event waits on
// before it lets the player close; if the push fails, the earlier token stays.
void MonitorShared::release_all() {
    std::lock_guard lock(graph_mutex);
    if (!graph) return;
    if (auto token = graph->graph->push_live_note(graph->target, release_all_event()))
        release_token.store(*token, std::memory_order_release);
}

void MonitorShared::apply_pending_mix() {
    std::shared_ptr<const playback::MixSnapshot> mix;
    {
        std::lock_guard lock(pending_mix_mutex);
        // Taken out under its own lock, so the graph lock below is never held together with this
        // one.
        mix = std::exchange(pending_mix, nullptr);
    }
    if (!mix) return;
    MixWrite write;
    {
        std::lock_guard lock(graph_mutex);
        if (!graph) return;  // the stored snapshot already carries it
        // The mix applied before is passed along so that only changes are written, which is why
        // applied_mix moves on only after a successful write.
        write = graph->graph->apply_mix(*graph->snapshot, *mix, graph->applied_mix.get());
        if (write.kind == MixWrite::Kind::Applied) graph->applied_mix = mix;
    }
    if (write.kind == MixWrite::Kind::Busy) {
        std::lock_guard lock(pending_mix_mutex);
        // A busy timeline has taken nothing, so the mix goes back for the next poll, unless a
        // newer one arrived meanwhile.
        if (!pending_mix) pending_mix = std::move(mix);
    } else if (write.kind == MixWrite::Kind::Refused) {
        VELMORA_DEBUG(kMonitorTarget, "live monitor mix needs a rebuild: {}", write.text);
        release_all();
        // The refused mix is not kept: the stored snapshot had it folded in when it was handled,
        // so the rebuilt graph starts with it.
        rebuild.store(true, std::memory_order_release);
    }
}

void MonitorShared::handle(MonitorWork item) {
    if (auto* s = std::get_if<MonitorWork::Snapshot>(&item.value)) {
        {
            std::lock_guard lock(snapshot_mutex);
            snapshot = std::move(s->snapshot);
        }
        // The release-all goes in before the flag is raised, so its token is in place when the
        // player is asked to close.
        release_all();
        rebuild.store(true, std::memory_order_release);
    } else if (auto* m = std::get_if<MonitorWork::Mix>(&item.value)) {
        {
            std::lock_guard lock(snapshot_mutex);
            // Folded into the stored snapshot as well as kept pending, so a later rebuild does not
            // fall back to the old values.
            if (snapshot)
                snapshot = std::make_shared<const playback::PlaybackSnapshot>(
                    engine->snapshot_with_mix(*snapshot, *m->mix));
        }
        std::lock_guard lock(pending_mix_mutex);
        pending_mix = std::move(m->mix);
    } else if (auto* sel = std::get_if<MonitorWork::Monitoring>(&item.value)) {
        std::lock_guard lock(monitoring_mutex);
        // Selecting the same track again must not cut its sounding notes or rebuild its graph.
        if (monitoring == sel->track) return;
        release_all();
        {
            std::lock_guard live_lock(live_mutex);
            // Notes still waiting were played for the old track and must not sound on the new one.
            live_queue.clear();
        }
        monitoring = sel->track;
        rebuild.store(true, std::memory_order_release);
    } else if (auto* live = std::get_if<MonitorWork::Live>(&item.value)) {
        const auto note = live_note_of(live->event);
        if (!note) return;
        // The present graph is about to close, so the note waits for the next one, where
        // run_monitor pushes it before playing.
        if (rebuild.load(std::memory_order_acquire)) {
            queue_live(*note);
            return;
        }
        {
            // The graph lock is let go before the queue takes the monitoring
            // lock, so no path holds the two in both orders.
            std::lock_guard lock(graph_mutex);
            if (graph) {
                if (auto pushed = graph->graph->push_live_note(graph->target, *note); !pushed)
                    VELMORA_WARN(kMonitorTarget, "live monitor event was not accepted: {}", pushed.error());
                return;
            }
        }
        queue_live(*note);
    } else {
        release_all();
        exit.store(true, std::memory_order_release);
        rebuild.store(true, std::memory_order_release);
    }
}

// Handles everything waiting without blocking, then returns. A disconnected channel, or a receiver
// already reset, counts as a request to exit.
void MonitorShared::drain() {
    std::lock_guard lock(work_mutex);
    while (work) {
        auto next = work->try_recv();
        if (!next) {
            if (next.error().is_disconnected()) exit.store(true, std::memory_order_release);
            return;
        }
        handle(std::move(*next));
    }
    exit.store(true, std::memory_order_release);
}

// Blocks for one item while holding the work lock; run_monitor calls it only between players, when
// there is nothing to poll.
void MonitorShared::wait() {
    std::lock_guard lock(work_mutex);
    std::optional<MonitorWork> next;
    if (work) next = work->recv();
    if (!next) {
        exit.store(true, std::memory_order_release);
        return;
    }
    handle(std::move(*next));
}

std::vector<kestrel::TransportCommand> MonitorPorts::get_transport_commands(const kestrel::TransportState&) {
    shared_->drain();
    shared_->apply_pending_mix();
    std::lock_guard lock(mutex_);
    // The flag belongs to this object, and each graph is played with new ports, so every rebuilt
    // player gets the pause and play once.
    if (!std::exchange(first_poll_, false)) return {};
    return {kestrel::TransportCommand{kestrel::TransportCommand::Pause{}},
            kestrel::TransportCommand{kestrel::TransportCommand::PlayWithSpeed{kestrel::PlayRate::unity()}}};
}

kestrel::InputEvent MonitorPorts::get_input_event() {
    MonitorShared& shared = *shared_;
    shared.drain();
    kestrel::InputEvent event;
    const std::uint64_t token = shared.release_token.load(std::memory_order_acquire);
    if (token != 0) {
        bool consumed = true;
        {
            std::lock_guard lock(shared.graph_mutex);
            if (shared.graph) {
                auto answer = shared.graph->graph->live_note_consumed(token);
                // An answer without a value counts as consumed, and so does a graph that is gone;
                // otherwise the player could never close.
                consumed = !answer || *answer;
            }
        }
        if (!consumed) return event;
        std::uint64_t expected = token;
        // Clears only the token just checked; a newer one stored in between stays.
        shared.release_token.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    event.close_requested =
        shared.rebuild.load(std::memory_order_acquire) || shared.exit.load(std::memory_order_acquire);
    return event;
}

void run_monitor(std::shared_ptr<MonitorShared> shared) {
    set_current_thread_name("velmora-kestrel-monitor");
    bool wait_first = false;  // the first pass starts at the drain
    for (;;) {
        if (wait_first) shared->wait();
        wait_first = true;
        shared->drain();
        if (shared->exit.load(std::memory_order_acquire)) break;
        std::shared_ptr<const playback::PlaybackSnapshot> stored;
        std::optional<TrackId> target;
        {
            std::lock_guard lock(shared->snapshot_mutex);
            stored = shared->snapshot;
        }
        {
            std::lock_guard lock(shared->monitoring_mutex);
            target = shared->monitoring;
        }
        // With no snapshot or no track there is nothing to build, so the loop goes back to wait
        // for the next item. The failures below do the same.
        if (!stored || !target) continue;
        // Lowered once the snapshot and target have been read; a change handled from here on
        // raises it again and closes the player at its next poll.
        shared->rebuild.store(false, std::memory_order_release);
        auto built = monitor_snapshot(*stored, *target);
        if (!built) {
            VELMORA_WARN(kMonitorTarget, "live monitor graph could not be realized: {}", built.error());
            continue;
        }
        auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(std::move(*built));
        auto realized = shared->engine->realize(*snapshot);
        if (!realized) {
            VELMORA_WARN(kMonitorTarget, "live monitor graph could not be realized: {}",
                         realized.error().text());
            continue;
        }
        const kestrel::Uuid clip = shared->engine->clip_identity(*snapshot, ~*target, 0);
        {
            std::lock_guard lock(shared->graph_mutex);
            shared->graph = MonitorGraph{realized->graph, snapshot, clip, nullptr};
        }
        // A mix handled while no graph was up can still be pending, and this is the first moment a
        // graph can take it.
        shared->apply_pending_mix();
        std::vector<kestrel::LiveNoteEvent> waiting;
        {
            std::lock_guard lock(shared->live_mutex);
            waiting.swap(shared->live_queue);
        }
        for (const auto& note : waiting) (void)realized->graph->push_live_note(clip, note);
        const PlayerPorts ports{std::make_shared<MonitorPorts>(shared),
                                std::make_shared<MonitorPorts>(shared),
                                std::make_shared<MonitorPorts>(shared)};
        auto played = realized->graph->play_interactive(ports, nullptr);
        if (!played && !shared->exit.load(std::memory_order_acquire))
            VELMORA_WARN(kMonitorTarget, "live monitor player stopped: {}", played.error());
        {
            std::lock_guard lock(shared->graph_mutex);
            // From here live events go to the queue again instead of to a graph that no longer
            // plays.
            shared->graph.reset();
        }
        // The item that closed the player was already taken from the channel by a poll, so waiting
        // here would delay the rebuild until some other item came.
        wait_first = false;  // straight on to the drain
    }
    std::lock_guard lock(shared->work_mutex);
    shared->work.reset();
}

}  // namespace velmora::engine
