/*
 * Runs the live event processor against a scripted command source and a recording backend, and
 * compares the stamped lines it sends with an exact expected list. ManualWait is both clock and
 * channel: time moves only when the processor waits, so arpeggio steps fall on exact milliseconds
 * and no test sleeps. The builders below make commands and plans, run() plays a script to its end,
 * and at() and joined() put the expected lines together. The last test covers the real channel
 * wait instead.
 */
#include "engine/midi/live_event_processor.hpp"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/midi/testing/recording_backend.hpp"
#include "model/effects/native_event_processor.hpp"

namespace velmora::engine {
namespace live_event_processor_test {
namespace {

using std::chrono::milliseconds;
using testing::RecordingBackend;

// One scripted moment: the clock reaches `ms`, then the commands arrive.
struct Moment {
    // Counted from the start of the script, not from the moment before; moments are listed in
    // rising order.
    int ms = 0;
    std::vector<MonitorCommand> commands;
};

// A manual clock and a scripted command channel. Whenever the processor waits
// with nothing queued, the clock moves to the earlier of its deadline (a
// time-out) and the next moment (its commands arrive); after the last moment
// the channel closes.
class ManualWait final : public LiveCommandWait {
public:
    explicit ManualWait(std::vector<Moment> script) : script_(script.begin(), script.end()) {}

    LiveInstant now() override { return now_; }

    // The order of the checks matters. Queued commands come first, even when the deadline has
    // passed, then a deadline already due, then the end of the script. Once the last moment is
    // used up the channel counts as closed, even if a later deadline is still open, so a script
    // must last as long as the steps it wants to see.
    Next wait(std::optional<LiveInstant> deadline) override {
        for (;;) {
            if (!queue_.empty()) {
                MonitorCommand next = std::move(queue_.front());
                queue_.pop_front();
                return next;
            }
            if (deadline && *deadline <= now_) return TimedOut{};
            if (script_.empty()) return Closed{};
            const LiveInstant at = kStart + milliseconds(script_.front().ms);
            // With a deadline at 350 and the next moment at 400, the clock stops at 350 and the
            // moment stays in the script. On a tie the time-out wins, and the commands arrive at
            // the following wait.
            if (deadline && *deadline <= at) {
                now_ = *deadline;
                return TimedOut{};
            }
            // Keeps the clock from running backwards when a moment lies before the time already
            // reached.
            now_ = std::max(now_, at);
            for (auto& command : script_.front().commands) queue_.push_back(std::move(command));
            script_.pop_front();
        }
    }

    // Subtracts the one-hour start, so the script's moment 0 prints as "t=0".
    std::string stamp() const {
        return fmt::format("t={}", std::chrono::duration_cast<milliseconds>(now_ - kStart).count());
    }

private:
    static constexpr LiveInstant kStart = LiveInstant(std::chrono::hours(1));
    LiveInstant now_ = kStart;
    std::deque<Moment> script_;
    std::deque<MonitorCommand> queue_;
};

// The word that identifies the note holds the key in the low byte and the channel from bit 8 up:
// key 60 on channel 3 gives 0x33c, the key= value in the expected lines.
MonitorCommand note_on(std::uint8_t key, std::uint32_t source = 1, std::uint8_t channel = 0) {
    const std::uint32_t word = key | static_cast<std::uint32_t>(channel) << 8;
    return {MonitorCommand::Event{
        {live::LiveNoteOn{VoiceId(channel), Level(1000), word, Pitch{key, 0}, source}}}};
}

// Builds the same word as note_on, so that the two match. The velocity 7 marks a note-off that was
// passed through; releases the processor makes itself show vel=0.
MonitorCommand note_off(std::uint8_t key, std::uint32_t source = 1, std::uint8_t channel = 0) {
    const std::uint32_t word = key | static_cast<std::uint32_t>(channel) << 8;
    return {MonitorCommand::Event{{live::LiveNoteOff{Level(7), word, source}}}};
}

MonitorCommand controller(std::uint8_t number) {
    return {MonitorCommand::Event{{live::LiveOther{{0xB0, number, 64}, 3, 1}}}};
}

effects::NativeEventProcessor transposer(std::int8_t semitones) {
    return {effects::Transposer{semitones, effects::Scale::Chromatic}};
}

// Quarter notes: 500 ms steps at 120 bpm; the gate share is gate / 65535.
effects::NativeEventProcessor arpeggiator(std::uint16_t gate = 32768,
                                          effects::ArpPattern pattern = effects::ArpPattern::Up) {
    // The default gate of 32768 is about half of 65535, so a 500 ms step sounds for 250 ms: a step
    // at 100 is released at 350. A gate of 65535 lasts the full step and ends just as the next one
    // begins.
    return {effects::Arpeggiator{effects::NoteRate::Quarter, 1, gate, pattern}};
}

MonitorCommand monitoring(std::vector<effects::NativeEventProcessor> chain, std::uint32_t rate = 48000) {
    LiveMonitorPlan plan;
    plan.processors = std::move(chain);
    plan.timing.sample_rate = rate;
    return {MonitorCommand::Monitoring{std::move(plan)}};
}

// An empty plan turns monitoring off, which is different from a plan with an empty chain.
MonitorCommand no_monitoring() { return {MonitorCommand::Monitoring{std::nullopt}}; }
MonitorCommand shutdown() { return {MonitorCommand::Shutdown{}}; }

// The arpeggiator's notes share this one source and key, so a single release silences whichever is
// sounding. It is sent even if none sounds: at each monitoring change, before each step, and at
// the end of a run.
const std::string kVoiceOff = "off src=0xfffffffd key=0x0 vel=0";
std::string voice_on(int pitch) {
    return fmt::format("on src=0xfffffffd key=0x0 ch=0 pitch={} vel=1000", pitch);
}

// The stamp is read from the manual clock at the time of each send, so it has to be set before the
// run. The script must end in a shutdown or simply run out, otherwise the run would not return.
std::vector<std::string> run(std::vector<Moment> script) {
    ManualWait wait(std::move(script));
    RecordingBackend backend;
    backend.set_stamp([&] { return wait.stamp(); });
    run_live_events(wait, backend);
    return backend.lines();
}

std::vector<std::string> at(int ms, std::vector<std::string> lines) {
    for (auto& line : lines) line = fmt::format("t={} {}", ms, line);
    return lines;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    const char* name;
    std::vector<Moment> script;
    std::vector<std::string> sent;
};

// Without an arpeggiator, notes go straight through the chain and keep their own source and key.
// With one, held notes only feed the pattern and the voice does the sounding. The comparison is
// exact, so a superfluous release fails as surely as a missing note.
TEST(LiveEventProcessor, PlaysTheMonitoredChainOnTheManualClock) {
    // In the long arpeggio case key 60 at 100 steps at once, and its gate ends at 350. The step at
    // 600 finds 64 held too and plays it, and 1100 is back at 60. Letting go of 60 at 1300 changes
    // nothing yet; letting go of 64 at 1400 empties the held notes, so the step due at 1600 never
    // comes. In the repeated-press case the order 60, 67 becomes 67, 60, which is why the second
    // step plays 60 and not 67.
    const std::vector<Case> cases = {
        {"without a plan nothing sounds; closing releases only the voice",
         {{0, {note_on(60)}}, {10, {note_off(60)}}, {20, {shutdown()}}},
         at(20, {kVoiceOff})},
        {"a transposer of +12 raises the note-on; the note-off goes as it came",
         {{0, {monitoring({transposer(12)})}}, {5, {note_on(60, 1, 3)}}, {9, {note_off(60, 1, 3)}}},
         joined({at(0, {kVoiceOff}), at(5, {"on src=1 key=0x33c ch=3 pitch=72 vel=1000"}),
                 at(9, {"off src=1 key=0x33c vel=7"}), at(9, {kVoiceOff})})},
        {"control events never pass, with or without an arpeggiator",
         {{0, {monitoring({transposer(2)}), controller(74), monitoring({arpeggiator()}), controller(7)}},
          {1, {shutdown()}}},
         joined({at(0, {kVoiceOff, kVoiceOff}), at(1, {kVoiceOff})})},
        {"the first held note steps at once; the gate and the steps follow; the last release stops them",
         {{0, {monitoring({arpeggiator()})}},
          {100, {note_on(60)}},
          {400, {note_on(64)}},
          {1300, {note_off(60)}},
          {1400, {note_off(64)}},
          {3000, {shutdown()}}},
         joined({at(0, {kVoiceOff}), at(100, {kVoiceOff, voice_on(60)}), at(350, {kVoiceOff}),
                 at(600, {kVoiceOff, voice_on(64)}), at(850, {kVoiceOff}),
                 at(1100, {kVoiceOff, voice_on(60)}), at(1350, {kVoiceOff}), at(1400, {kVoiceOff}),
                 at(3000, {kVoiceOff})})},
        {"effects ahead of the arpeggiator shape held notes, effects after it the notes it plays",
         {{0, {monitoring({transposer(12), arpeggiator(), transposer(1)})}},
          {0, {note_on(60)}},
          {100, {shutdown()}}},
         joined({at(0, {kVoiceOff, kVoiceOff, voice_on(73)}), at(100, {kVoiceOff})})},
        {"gate end and next step on one instant: the release, then the step",
         {{0, {monitoring({arpeggiator(65535)}), note_on(60)}}, {600, {shutdown()}}},
         joined({at(0, {kVoiceOff, kVoiceOff, voice_on(60)}), at(500, {kVoiceOff, kVoiceOff, voice_on(60)}),
                 at(600, {kVoiceOff})})},
        {"pressing a held key again keeps one entry with the later press",
         {{0, {monitoring({arpeggiator(32768, effects::ArpPattern::Played)}), note_on(60)}},
          {10, {note_on(67)}},
          {20, {note_on(60)}},
          {700, {shutdown()}}},
         joined({at(0, {kVoiceOff, kVoiceOff, voice_on(60)}), at(250, {kVoiceOff}),
                 at(500, {kVoiceOff, voice_on(60)}), at(700, {kVoiceOff})})},
        {"a monitoring change releases the voice, each held note, then each direct note",
         {{0, {monitoring({transposer(0)}), note_on(50, 2)}},
          {0, {monitoring({arpeggiator()}), note_on(60, 1), note_on(62, 4)}},
          {100, {monitoring({transposer(0)})}},
          {900, {shutdown()}}},
         joined({at(0, {kVoiceOff, "on src=2 key=0x32 ch=0 pitch=50 vel=1000", kVoiceOff,
                        "off src=2 key=0x32 vel=0", kVoiceOff, voice_on(60)}),
                 at(100, {kVoiceOff, "off src=1 key=0x3c vel=0", "off src=4 key=0x3e vel=0"}),
                 at(900, {kVoiceOff})})},
        {"shutdown releases the voice and the direct notes, not the held ones",
         {{0, {monitoring({transposer(0)}), note_on(50, 2), note_on(51, 2)}}, {5, {shutdown()}}},
         joined({at(0, {kVoiceOff, "on src=2 key=0x32 ch=0 pitch=50 vel=1000",
                        "on src=2 key=0x33 ch=0 pitch=51 vel=1000"}),
                 at(5, {kVoiceOff, "off src=2 key=0x32 vel=0", "off src=2 key=0x33 vel=0"})})},
        {"a plan of rate 0 plays one step and sets no next; the thread goes on",
         {{0, {monitoring({arpeggiator()}, 0), note_on(60)}},
          {5000, {note_off(60), monitoring({transposer(12)}), note_on(60)}},
          {5001, {no_monitoring(), note_on(60)}}},
         joined({at(0, {kVoiceOff, kVoiceOff, voice_on(60)}),
                 at(5000, {kVoiceOff, kVoiceOff, "on src=1 key=0x3c ch=0 pitch=72 vel=1000"}),
                 at(5001, {kVoiceOff, "off src=1 key=0x3c vel=0", kVoiceOff})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.script), c.sent);
    }
}

// A refused send is not tried again and does not end the loop. The refused note 60 still counts as
// a direct note, so it gets its release at shutdown along with 62.
TEST(LiveEventProcessor, GoesOnAfterTheBackendRefusesASend) {
    ManualWait wait(
        {{0, {monitoring({transposer(12)}), note_on(60)}}, {1, {note_on(62)}}, {2, {shutdown()}}});
    RecordingBackend backend;
    // Covers the release sent for the new plan and the first note-on; the note at 1 ms is accepted
    // again.
    backend.refuse_next(2);
    backend.set_stamp([&] { return wait.stamp(); });
    run_live_events(wait, backend);
    EXPECT_EQ(backend.lines(),
              joined({at(0, {kVoiceOff + " (refused)", "on src=1 key=0x3c ch=0 pitch=72 vel=1000 (refused)"}),
                      at(1, {"on src=1 key=0x3e ch=0 pitch=74 vel=1000"}),
                      at(2, {kVoiceOff, "off src=1 key=0x3c vel=0", "off src=1 key=0x3e vel=0"})}));
}

TEST(LiveEventProcessor, ChannelWaitTimesOutReadsAndSeesTheEnd) {
    // A deadline already in the past keeps the timed waits from blocking: each one must answer at
    // once.
    const auto past = std::chrono::steady_clock::now() - milliseconds(1);
    auto [tx, rx] = gui::channel<MonitorCommand>();
    ChannelCommandWait wait(std::move(rx));
    EXPECT_TRUE(std::holds_alternative<LiveCommandWait::TimedOut>(wait.wait(past)));
    (void)tx.send(shutdown());
    (void)tx.send(no_monitoring());
    // A command that is already queued is handed out even though the deadline has passed.
    EXPECT_TRUE(std::holds_alternative<MonitorCommand>(wait.wait(past)));
    // Without a deadline this would block on an empty channel; it returns because the second
    // command is still queued.
    EXPECT_TRUE(std::holds_alternative<MonitorCommand>(wait.wait(std::nullopt)));
    { auto gone = std::move(tx); }
    // The sender was moved into a scope that has ended, so the channel is closed. With nothing
    // left to read, that is reported as the end and not as a time-out, with or without a deadline.
    EXPECT_TRUE(std::holds_alternative<LiveCommandWait::Closed>(wait.wait(past)));
    EXPECT_TRUE(std::holds_alternative<LiveCommandWait::Closed>(wait.wait(std::nullopt)));
}

}  // namespace
}  // namespace live_event_processor_test
}  // namespace velmora::engine
