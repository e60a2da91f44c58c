/*
 * Links the session to the playback engine: session changes go out as commands, and engine states
 * come back to apply_backend_state, which updates the phase, position and errors shown to
 * observers. Snapshot revisions tie the two directions together, as a state older than the last
 * snapshot sent is ignored. While playback is stopped, parameter changes wait as a pending
 * snapshot that is submitted before the next start. Looping is done here too, by sending a Locate
 * once the reported position reaches the end of the range.
 */
#include "model/transport/transport.hpp"

#include <utility>

#include "gui/core/app.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/playback.hpp"
#include "model/transport/transport_state.hpp"

namespace velmora::transport {

using playback::EnginePhase;
using playback::PlaybackCommand;

gui::Entity<Transport> Transport::create(gui::App& app, std::shared_ptr<TransportSession> session,
                                         std::shared_ptr<playback::PlaybackBackend> backend,
                                         const gui::Entity<live::LiveInput>& live_input,
                                         std::shared_ptr<routing::AudioInput> audio_input) {
    auto event_input = live_input.read(app).input();
    return app.make<Transport>([&](Cx& cx) {
        Transport t;
        t.session_ = std::move(session);
        t.backend_ = std::move(backend);
        t.event_input_ = std::move(event_input);
        t.audio_input_ = std::move(audio_input);

        // Subscribed before the first command goes out, so a state sent in answer to the opening
        // snapshot already has a receiver.
        auto states = t.backend_->subscribe();
        t.state_->subscriptions_ = t.session_->connect(cx);
        t.state_->subscriptions_.push_back(cx.template subscribe<live::LiveInputEvent>(
            live_input, [](Transport& self, const gui::Entity<live::LiveInput>&,
                           const live::LiveInputEvent& e, Cx& inner) { self.on_live_event(e, inner); }));

        t.snapshot_revision_ = t.session_->playback_counter();
        t.send_command(
            PlaybackCommand{PlaybackCommand::Snapshot{
                std::make_shared<const playback::PlaybackSnapshot>(t.session_->playback_snapshot())}},
            cx);

        // A burst of states costs one update: the first arrival queues one read of
        // `latest`, later arrivals before it runs add nothing.
        t.state_task_ =
            cx.spawn_receiver(std::move(states), [](Transport& self, playback::PlaybackState, Cx& inner) {
                if (self.apply_queued_) return;
                self.apply_queued_ = true;
                self.apply_task_ = inner.spawn([](Transport& later, Cx& c) { later.apply_latest(c); });
            });
        t.audio_task_ = cx.spawn_receiver(t.audio_input_->subscribe(),
                                          [](Transport& self, routing::AudioInputEvent event, Cx& inner) {
                                              self.on_audio_input_event(event, inner);
                                          });
        // Monitoring is sent once at creation, since a target or plan that already exists would
        // otherwise wait for the session's next notification. It needs the backend and event input
        // set above.
        t.refresh_monitoring(cx);
        return t;
    });
}

Transport::Transport()
    : state_(std::make_unique<State>()),
      phase_(EnginePhase::Offline),
      diagnostics_(playback::PlaybackState::empty_diagnostics()) {}

// The moves are defaulted here, where State is a complete type, because destroying the object
// behind state_ requires that.
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;

Transport::~Transport() {
    // A moved-from transport has a null backend and must not send Shutdown. The result is dropped
    // because a destructor has no context through which to report it.
    if (backend_) (void)backend_->send(PlaybackCommand{PlaybackCommand::Shutdown{}});
}

void Transport::apply_latest(Cx& cx) {
    // Cleared before `latest` is read, so a state that arrives from here on queues another read.
    apply_queued_ = false;
    apply_backend_state(backend_->latest(), cx);
}

const std::optional<playback::PlaybackSnapshot>& Transport::pending_snapshot() const {
    return state_->pending_snapshot_;
}
std::optional<std::pair<std::uint64_t, std::uint64_t>> Transport::loop_range() const {
    return state_->loop_range_;
}
const std::optional<LiveTake>& Transport::live_take() const { return state_->live_take_; }
const std::map<std::uint64_t, AudioPass>& Transport::audio_passes() const { return state_->audio_passes_; }
const std::map<std::uint64_t, CaptureRecord>& Transport::capture_takes() const {
    return state_->capture_takes_;
}
const std::optional<ParamPass>& Transport::param_pass() const { return state_->param_pass_; }

std::string Transport::status_text() const {
    // The first match wins: a recording error hides an engine error, which hides the diagnostics,
    // and of those only the first is shown. The phase appears when there is nothing to report.
    if (record_error_) return "RECORD ERROR \u00b7 " + *record_error_;
    if (engine_error_) return "ENGINE ERROR \u00b7 " + *engine_error_;
    if (!diagnostics_->empty()) return "ENGINE " + diagnostics_->front();
    return "ENGINE " + std::string(playback::phase_word(phase_));
}

bool Transport::send_command(PlaybackCommand command, Cx& cx) {
    auto sent = backend_->send(std::move(command));
    if (sent) return true;
    // A refused command counts as an engine failure. The transport shows it at once instead of
    // waiting for a backend state, and a later accepted state replaces these values.
    playing_ = false;
    phase_ = EnginePhase::Failed;
    engine_error_ = std::move(sent.error());
    cx.notify();
    return false;
}

void Transport::send_snapshot(playback::PlaybackSnapshot snapshot, Cx& cx) {
    // Recorded ahead of the send, so states belonging to an earlier snapshot are dropped from this
    // point on.
    snapshot_revision_ = snapshot.revision;
    send_command(PlaybackCommand{PlaybackCommand::Snapshot{
                     std::make_shared<const playback::PlaybackSnapshot>(std::move(snapshot))}},
                 cx);
}

void Transport::halt(Cx& cx) {
    // Callers run this before sending their own command, so the take and pass are finished and
    // Halted is emitted before the engine is told to stop or move.
    finish_take(cx);
    finish_pass(cx);
    cx.emit(TransportEvent{TransportEvent::Halted{}});
}

void Transport::play(Cx& cx) {
    // Edits made while stopped must reach the engine before Play, or playback would start with the
    // old parameters.
    submit_pending_snapshot(cx);
    send_command(PlaybackCommand{PlaybackCommand::Play{}}, cx);
}

void Transport::toggle_play(Cx& cx) {
    // The choice rests on the last known state: leaving playback has takes to finish, while
    // starting it has a pending snapshot to deliver.
    if (playing_) {
        halt(cx);
    } else {
        submit_pending_snapshot(cx);
    }
    send_command(PlaybackCommand{PlaybackCommand::TogglePlay{}}, cx);
}

void Transport::stop(Cx& cx) {
    halt(cx);
    send_command(PlaybackCommand{PlaybackCommand::Stop{}}, cx);
}

void Transport::locate(std::uint64_t position, Cx& cx) {
    halt(cx);
    send_command(PlaybackCommand{PlaybackCommand::Locate{position}}, cx);
}

void Transport::return_to_start(Cx& cx) { locate(0, cx); }

bool Transport::locate_reading(std::string_view text, Clock mode, const ClockBasis& basis, Cx& cx) {
    const auto position = mode.parse(text, basis);
    // Text that cannot be parsed sends nothing. A true result means that the backend took the
    // command, not that the position has already changed.
    if (!position) return false;
    return send_command(PlaybackCommand{PlaybackCommand::Locate{position->value}}, cx);
}

void Transport::set_loop_range(std::optional<std::pair<std::uint64_t, std::uint64_t>> range, Cx& cx) {
    if (range == state_->loop_range_) return;
    state_->loop_range_ = range;
    loop_jump_sent_ = false;
    // A playhead already at or past the new end jumps immediately: with range 0 to 96000 and
    // position 100000, a Locate to 0 is sent. The flag then stops the next state, which may still
    // report the old position, from causing a second jump.
    if (state_->loop_range_ && position_ >= state_->loop_range_->second && looping_ && playing_) {
        loop_jump_sent_ =
            send_command(PlaybackCommand{PlaybackCommand::Locate{state_->loop_range_->first}}, cx);
    }
    cx.notify();
}

void Transport::toggle_looping(Cx& cx) {
    const bool was = looping_;
    looping_ = !looping_;
    loop_jump_sent_ = false;
    // `was` limits the jump to the moment looping is switched on; switching it off leaves the
    // playhead where it is.
    if (state_->loop_range_ && position_ >= state_->loop_range_->second && !was && playing_) {
        loop_jump_sent_ =
            send_command(PlaybackCommand{PlaybackCommand::Locate{state_->loop_range_->first}}, cx);
    }
    cx.notify();
}

void Transport::cycle_launch_quantum(Cx& cx) {
    launch_quantum_ = next(launch_quantum_);
    cx.notify();
}

void Transport::set_recording_directory(std::optional<std::string> folder) {
    audio_input_->set_recording_directory(std::move(folder));
}

void Transport::sync_playback_snapshot(playback::PlaybackSnapshot snapshot, bool parameters_only, Cx& cx) {
    // Only a parameter change while stopped is held back. A newer one replaces it, so a run of
    // edits costs one send at the next start.
    if (!parameters_only || playing_) {
        send_snapshot(std::move(snapshot), cx);
    } else {
        state_->pending_snapshot_ = std::move(snapshot);
    }
}

void Transport::submit_pending_snapshot(Cx& cx) {
    if (!state_->pending_snapshot_) return;
    auto snapshot = std::move(*state_->pending_snapshot_);
    // Moving out of an optional leaves it engaged, so without this reset the next start would send
    // the emptied snapshot again.
    state_->pending_snapshot_.reset();
    send_snapshot(std::move(snapshot), cx);
}

void Transport::apply_backend_state(const playback::PlaybackState& state, Cx& cx) {
    // With snapshot_revision_ at 7, a state of revision 6 is dropped and one of revision 7 is
    // taken.
    if (state.revision < snapshot_revision_) return;
    // Absent diagnostics are replaced by the shared empty list, so the pointer can be dereferenced
    // in the comparison below and in status_text.
    const auto& incoming =
        state.diagnostics ? state.diagnostics : playback::PlaybackState::empty_diagnostics();
    const bool state_playing = state.phase == EnginePhase::Playing;
    // The diagnostics are compared by content, not by pointer, so a fresh but equal list does not
    // wake the observers.
    if (state_playing == playing_ && state.position == position_ && state.phase == phase_ &&
        state.error == engine_error_ && *incoming == *diagnostics_) {
        return;
    }
    phase_ = state.phase;
    playing_ = state_playing;
    position_ = state.position;
    engine_error_ = state.error;
    diagnostics_ = incoming;

    if (state_->loop_range_) {
        // One Locate is sent for each pass over the end, and a position before the end arms it
        // again. With range 0 to 96000, states at 96100 and 96200 cause one jump; after a state at
        // 500 the next crossing jumps again. A failed send leaves the flag false.
        if (position_ < state_->loop_range_->second) loop_jump_sent_ = false;
        if (looping_ && playing_ && position_ >= state_->loop_range_->second && !loop_jump_sent_) {
            loop_jump_sent_ =
                send_command(PlaybackCommand{PlaybackCommand::Locate{state_->loop_range_->first}}, cx);
        }
    } else {
        loop_jump_sent_ = false;
    }
    cx.notify();
}

void Transport::refresh_monitoring(Cx& cx) {
    auto plan = session_->live_monitor_plan();
    const auto target = session_->live_target();
    if (target != monitor_target_) {
        monitor_target_ = target;
        send_command(PlaybackCommand{PlaybackCommand::Monitoring{target}}, cx);
    }
    const std::uint64_t counter = session_->playback_counter();
    // Plans are not compared with each other; the playback counter stands in for their content. A
    // plan is passed on when it appears, when it disappears (as an empty one), or when the counter
    // has moved while it exists.
    if (plan.has_value() != monitor_planned_ || (plan && counter != monitor_revision_)) {
        monitor_planned_ = plan.has_value();
        monitor_revision_ = counter;
        event_input_->set_monitoring(live::LiveMonitoringPlan{std::move(plan)});
    }
}

void Transport::on_session_event(const SessionEvent& event, Cx& cx) {
    const auto* changed = event.as<SessionEvent::PlaybackChanged>();
    if (!changed) return;
    // During playback a parameter change needs only the mix values, and snapshot_revision_ stays
    // as it is. A stopped transport takes the snapshot path below, where such a change is parked
    // and any other is sent at once.
    if (changed->parameters_only && playing_) {
        send_command(PlaybackCommand{PlaybackCommand::Mix{
                         std::make_shared<const playback::MixSnapshot>(session_->mix_snapshot())}},
                     cx);
        return;
    }
    sync_playback_snapshot(session_->playback_snapshot(), changed->parameters_only, cx);
}

}  // namespace velmora::transport
