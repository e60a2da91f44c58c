// The live-event processor: the thread "velmora-live-events" that plays the
// live events of one window through the note effects of the monitored track
// and hands every resulting note to the playback backend.
//
// A transposer changes the pitch of each note; the first arpeggiator of the
// chain replaces the held notes by a timed sequence of its own notes, sent
// with source 0xFFFFFFFD (`kArpeggiatorSource`), key 0 and channel 0, so one
// note-off of that source and key 0 ends whatever it plays. Effects ahead of the
// arpeggiator shape the held notes, those after it the notes it plays.
//
// Rules it keeps:
// - Without a plan every event is dropped; control events never pass.
// - Every monitoring command, even an unchanged one, first releases the
//   arpeggiator's voice, then each held note, then each note passed on.
// - Shutdown, or the last sender gone, releases the arpeggiator's voice and each
//   note passed on (the held notes themselves never sounded), then ends.
// - A failed send to the backend drops that note; nothing is logged.
// - A step or gate whose length in seconds is not finite or does not fit a
//   duration (a plan rate of 0) sets no instant: the arpeggio rests until its
//   keys are released and pressed again.
//
// The clock and the wait for the next command are injected (`LiveCommandWait`),
// so tests step a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "engine/midi/monitor_command.hpp"
#include "gui/core/channel.hpp"

namespace velmora::playback {
class PlaybackBackend;
}

namespace velmora::engine {

inline constexpr std::uint32_t kArpeggiatorSource = 0xFFFFFFFD;

using LiveInstant = std::chrono::steady_clock::time_point;

// The processor's view of time and of its command channel.
class LiveCommandWait {
public:
    struct TimedOut {};
    struct Closed {};
    using Next = std::variant<MonitorCommand, TimedOut, Closed>;

    virtual ~LiveCommandWait() = default;
    virtual LiveInstant now() = 0;
    // The next command; TimedOut once `deadline` has passed (at once when it
    // already has); Closed when every sender is gone. No deadline: no limit.
    virtual Next wait(std::optional<LiveInstant> deadline) = 0;
};

// The steady clock and a channel receiver.
class ChannelCommandWait final : public LiveCommandWait {
public:
    explicit ChannelCommandWait(gui::Receiver<MonitorCommand> commands) : commands_(std::move(commands)) {}
    LiveInstant now() override { return std::chrono::steady_clock::now(); }
    Next wait(std::optional<LiveInstant> deadline) override;

private:
    gui::Receiver<MonitorCommand> commands_;
};

// The processor's state; the loop below owns one.
class LiveEventProcessor {
public:
    explicit LiveEventProcessor(playback::PlaybackBackend& backend) : backend_(backend) {}

    // The instant the loop waits for: the earlier of the next step and the gate end.
    std::optional<LiveInstant> deadline() const;
    // One command; false when the thread must end (after its releases).
    bool handle(MonitorCommand command, LiveCommandWait& clock);
    // The wait for `deadline()` ran out.
    void time_out(LiveCommandWait& clock);
    // The channel closed: the releases of Shutdown.
    void close();

private:
    using NoteKey = std::pair<std::uint32_t, std::uint32_t>;  // source id, key word
    struct Held {
        std::uint64_t press = 0;
        Pitch pitch{};
        Level level{};
    };

    void on_event(const live::LiveEvent& event, LiveCommandWait& clock);
    void monitoring(std::optional<LiveMonitorPlan> plan);
    void step(LiveCommandWait& clock);
    void release_voice();
    void send(live::LiveEvent event);

    playback::PlaybackBackend& backend_;
    std::optional<LiveMonitorPlan> plan_;
    std::set<NoteKey> direct_;
    std::map<NoteKey, Held> held_;
    std::uint64_t presses_ = 0;
    std::uint64_t step_ = 0;
    std::optional<LiveInstant> next_step_;
    std::optional<LiveInstant> gate_end_;
};

// The thread's body: runs until Shutdown or the channel closes.
void run_live_events(LiveCommandWait& wait, playback::PlaybackBackend& backend);

// Starts the thread, which keeps the backend alive until it ends; the thread is
// not joined. Fails with the system's text when it cannot start.
std::expected<void, std::string> spawn_live_events(gui::Receiver<MonitorCommand> commands,
                                                   std::shared_ptr<playback::PlaybackBackend> backend);

}  // namespace velmora::engine
