/*
 * Plays live notes through the processors of the current monitoring plan. run_live_events waits
 * for a command or the processor's deadline, then calls handle() or time_out(). Without an
 * arpeggiator, notes go straight to the backend and are remembered in direct_; with one, they
 * gather in held_, and step() plays a single voice from them. State is changed only from that
 * loop, so it needs no lock.
 */
#include "engine/midi/live_event_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "base/overloaded.hpp"
#include "base/thread_name.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/playback/playback.hpp"

namespace velmora::engine {
namespace {

std::uint64_t saturating_next(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

live::LiveEvent release_of(std::uint32_t source, std::uint32_t key) {
    return {live::LiveNoteOff{Level(0), key, source}};
}

// `now` plus `samples` at `rate`, when that is a finite time a clock can hold.
std::optional<LiveInstant> after(LiveInstant now, std::uint64_t samples, std::uint32_t rate) {
    // A rate of 0 gives infinity or NaN, which the next line turns into no time at all.
    const double seconds = static_cast<double>(samples) / static_cast<double>(rate);
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    const double ticks = seconds * LiveInstant::duration::period::den / LiveInstant::duration::period::num;
    const double room = static_cast<double>((LiveInstant::max() - now).count());
    // Checked before the cast, since converting a double too large for the tick type is undefined.
    // For example, 24000 samples at 48000 are 0.5 s, or 500,000,000 ticks on a nanosecond clock.
    if (!(ticks < room)) return std::nullopt;
    return now + LiveInstant::duration(static_cast<LiveInstant::duration::rep>(ticks));
}

}  // namespace

LiveCommandWait::Next ChannelCommandWait::wait(std::optional<LiveInstant> deadline) {
    if (!deadline) {
        auto command = commands_.recv();
        if (!command) return Closed{};
        return std::move(*command);
    }
    auto command = commands_.recv_until(*deadline);
    if (command) return std::move(*command);
    // A timed receive fails either because the channel closed or because time ran out, and only
    // the first ends the loop.
    if (command.error().is_disconnected()) return Closed{};
    return TimedOut{};
}

std::optional<LiveInstant> LiveEventProcessor::deadline() const {
    // The earlier of the two wakes the loop; with neither set the result is empty and the loop
    // waits for a command without limit.
    if (next_step_ && gate_end_) return std::min(*next_step_, *gate_end_);
    return next_step_ ? next_step_ : gate_end_;
}

void LiveEventProcessor::send(live::LiveEvent event) {
    (void)backend_.send(playback::PlaybackCommand{playback::PlaybackCommand::Live{std::move(event)}});
}

// Arpeggiated notes share one source and key, so this one release ends whichever is sounding.
void LiveEventProcessor::release_voice() { send(release_of(kArpeggiatorSource, 0)); }

// Returns false only for a shutdown, which tells the loop to stop.
bool LiveEventProcessor::handle(MonitorCommand command, LiveCommandWait& clock) {
    return std::visit(Overloaded{
                          [&](MonitorCommand::Event& e) {
                              on_event(e.event, clock);
                              return true;
                          },
                          [&](MonitorCommand::Monitoring& m) {
                              monitoring(std::move(m.plan));
                              return true;
                          },
                          [&](MonitorCommand::Shutdown&) {
                              close();
                              return false;
                          },
                      },
                      command.value);
}

void LiveEventProcessor::close() {
    release_voice();
    for (const auto& [source, key] : direct_) send(release_of(source, key));
}

void LiveEventProcessor::monitoring(std::optional<LiveMonitorPlan> plan) {
    // Releases go out before the sets are cleared, because the sets are the record of which keys
    // to release. Dropping both times as well keeps the old pattern from stepping under the new
    // plan.
    release_voice();
    for (const auto& [note, held] : held_) send(release_of(note.first, note.second));
    for (const auto& [source, key] : direct_) send(release_of(source, key));
    held_.clear();
    direct_.clear();
    plan_ = std::move(plan);
    step_ = 0;
    next_step_.reset();
    gate_end_.reset();
}

namespace {

// The index of the chain's first arpeggiator, or the chain's length.
std::size_t arpeggiator_index(const LiveMonitorPlan& plan) {
    std::size_t i = 0;
    while (i < plan.processors.size() &&
           !std::holds_alternative<effects::Arpeggiator>(plan.processors[i].value)) {
        ++i;
    }
    return i;
}

Pitch through(const LiveMonitorPlan& plan, std::size_t first, std::size_t end, Pitch pitch) {
    // Covers first up to but not including end; an empty range returns the pitch unchanged. With
    // the arpeggiator at index 1 of 3, processor 0 runs at the press and processor 2 at the step.
    for (std::size_t i = first; i < end; ++i) pitch = plan.processors[i].live_pitch(pitch);
    return pitch;
}

}  // namespace

void LiveEventProcessor::on_event(const live::LiveEvent& event, LiveCommandWait& clock) {
    if (!plan_) return;
    const std::size_t arp = arpeggiator_index(*plan_);
    const bool arpeggiating = arp < plan_->processors.size();
    if (const auto* on = std::get_if<live::LiveNoteOn>(&event.kind)) {
        const NoteKey note{on->source, on->note};
        if (arpeggiating) {
            // Read before the note is stored, or the first key would never look like the first.
            const bool was_idle = held_.empty();
            presses_ = saturating_next(presses_);
            // Pressing a held key again replaces its entry, giving it a new press number, pitch
            // and velocity.
            held_[note] = Held{presses_, through(*plan_, 0, arp, on->pitch), on->velocity};
            if (was_idle) {
                // The first key makes a step due at once, so the loop's next wait times out and
                // plays it. Later keys join the running pattern without moving its time.
                next_step_ = clock.now();
                step_ = 0;
            }
            return;
        }
        live::LiveNoteOn played = *on;
        played.pitch = through(*plan_, 0, plan_->processors.size(), on->pitch);
        // Remembered so that a plan change or a close can release a key that is still down.
        direct_.insert(note);
        send({played});
    } else if (const auto* off = std::get_if<live::LiveNoteOff>(&event.kind)) {
        const NoteKey note{off->source, off->note};
        if (arpeggiating) {
            held_.erase(note);
            // Only the last key up stops the pattern; while others are held the next step simply
            // picks from fewer notes.
            if (held_.empty()) {
                release_voice();
                step_ = 0;
                next_step_.reset();
                gate_end_.reset();
            }
            return;
        }
        direct_.erase(note);
        send(event);
    }
}

void LiveEventProcessor::time_out(LiveCommandWait& clock) {
    const LiveInstant now = clock.now();
    // A gate that ends no later than the step goes first. With gate and step both at 100 and now
    // 105, this call releases the note and the loop's next pass plays the step. With the gate at
    // 120 the step at 100 goes first and releases the old note itself.
    if (gate_end_ && *gate_end_ <= now && (!next_step_ || *gate_end_ <= *next_step_)) {
        release_voice();
        gate_end_.reset();
        return;
    }
    if (!next_step_ || now < *next_step_) return;
    if (!plan_) {
        // The passed times must be cleared, or the loop would keep waking at once on the same
        // deadline.
        next_step_.reset();
        gate_end_.reset();
        return;
    }
    if (arpeggiator_index(*plan_) == plan_->processors.size()) {
        next_step_.reset();
        return;
    }
    step(clock);
}

void LiveEventProcessor::step(LiveCommandWait& clock) {
    // Relies on time_out() having checked that there is a plan and that it holds an arpeggiator.
    const LiveMonitorPlan& plan = *plan_;
    const std::size_t arp = arpeggiator_index(plan);
    std::vector<effects::ArpNote> notes;
    notes.reserve(held_.size());
    for (const auto& [note, held] : held_) notes.push_back({held.press, held.pitch, held.level.value});
    const auto played =
        plan.processors[arp].live_arpeggio(notes, step_, plan.timing.tempo.value, plan.timing.sample_rate);
    if (!played) {
        // No note to play ends the stepping; a pending gate end is kept, so the note before still
        // stops on time.
        next_step_.reset();
        return;
    }
    // The old note is released before the new one starts, as both use the same source and key.
    release_voice();
    send({live::LiveNoteOn{VoiceId(0), Level(played->velocity), 0,
                           through(plan, arp + 1, plan.processors.size(), played->pitch),
                           kArpeggiatorSource}});
    step_ = saturating_next(step_);
    const LiveInstant now = clock.now();
    // Both times count from now. At 48000, a step length of 12000 puts the next step 0.25 s ahead,
    // and a note length of 6000 ends the note after 0.125 s. A length that gives no valid time
    // leaves that deadline empty.
    next_step_ = after(now, played->step_length, plan.timing.sample_rate);
    gate_end_ = after(now, played->note_length, plan.timing.sample_rate);
}

void run_live_events(LiveCommandWait& wait, playback::PlaybackBackend& backend) {
    LiveEventProcessor processor(backend);
    for (;;) {
        auto next = wait.wait(processor.deadline());
        if (auto* command = std::get_if<MonitorCommand>(&next)) {
            // A shutdown has already released its notes inside handle(); the closed-channel branch
            // below has to call close() itself.
            if (!processor.handle(std::move(*command), wait)) return;
        } else if (std::holds_alternative<LiveCommandWait::TimedOut>(next)) {
            processor.time_out(wait);
        } else {
            processor.close();
            return;
        }
    }
}

std::expected<void, std::string> spawn_live_events(gui::Receiver<MonitorCommand> commands,
                                                   std::shared_ptr<playback::PlaybackBackend> backend) {
    if (!backend) return std::unexpected(std::string("no playback backend"));
    try {
        // The detached thread owns the receiver and a share of the backend, so the backend
        // outlives the loop, which ends on a shutdown command or a closed channel.
        std::thread([commands = std::move(commands), backend = std::move(backend)]() mutable {
            set_current_thread_name("velmora-live-events");
            ChannelCommandWait wait(std::move(commands));
            run_live_events(wait, *backend);
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace velmora::engine
