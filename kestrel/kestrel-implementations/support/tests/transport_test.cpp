// The seek slot and the transport: requests, acknowledgements, hints, clamping, the skim gate and
// the gesture log, driven by a scripted command source on scripted time.
#include "kestrel/kestrel-implementations/support/transport.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace kestrel::support::transport {
namespace {

using namespace std::chrono_literals;

// Whether `text` is `pattern` with each '#' standing for one or more decimal digits.
bool matches_with_numbers(std::string_view text, std::string_view pattern) {
    // The match is greedy: a '#' takes every digit it can reach, so a literal digit placed
    // straight after a '#' in the pattern could never match.
    std::size_t at = 0;
    for (const char p : pattern) {
        if (p == '#') {
            const std::size_t digits = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            // A '#' that consumed nothing fails here, so "+ms" does not match "+#ms".
            if (at == digits) return false;
        } else if (at == text.size() || text[at++] != p) {
            // The size test comes first, so text shorter than the pattern fails before it is
            // indexed. The increment inside the condition moves past a matching character.
            return false;
        }
    }
    // Leftover text is a mismatch too. An extra log line after the expected ones therefore makes a
    // test fail instead of passing as a prefix match.
    return at == text.size();
}

using Cmd = TransportCommand;

// At these two rates one frame spans 48000 / 30 = 1600 samples, which is how the tests convert
// between units: frame 45 is sample 72000.
constexpr Timebase kSamples{1, 48000};
constexpr Timebase kFrames{1, 30};

// Time moves only when a test adds to `now`. The source captures `this`, so the object has to stay
// at its address for as long as a clock or transport may call the source.
struct FakeTime {
    clock::Instant now{std::chrono::seconds(1000)};
    clock::MonotonicSource source() {
        return [this] { return now; };
    }
};

// Each poll consumes one entry of `polls`, and an entry may hold several commands. Once the script
// runs out, polls return no commands. `seen` keeps the state passed in by each poll, so its size
// is the number of polls made.
struct ScriptedCommands final : TransportCommandSource {
    std::deque<std::vector<TransportCommand>> polls;
    std::vector<TransportState> seen;
    std::vector<TransportCommand> get_transport_commands(const TransportState& state) override {
        seen.push_back(state);
        if (polls.empty()) return {};
        // The batch is moved out before the pop because `front()` is a reference into the deque,
        // and popping destroys the element it refers to.
        auto next = std::move(polls.front());
        polls.pop_front();
        return next;
    }
};

Timestamp samples(double n) { return Timestamp{n, kSamples}; }
Timestamp frames(double n) { return Timestamp{n, kFrames}; }

// A ten-second run, 48 kHz positions and 30 fps presentation.
struct Rig {
    // Members are initialised in declaration order, and the clock and the transport both take a
    // source pointing at `time`, so it comes first. For the same reason a Rig must not be copied
    // or moved.
    FakeTime time;
    std::shared_ptr<ScriptedCommands> commands = std::make_shared<ScriptedCommands>();
    std::shared_ptr<clock::SystemClock> clock = std::make_shared<clock::SystemClock>(time.source());
    SeekSlot slot;
    std::shared_ptr<Semaphore> wake = Semaphore::new_shared(0, 1u << 20);
    Transport t{commands, nullptr,  nullptr, clock, samples(480000),
                kFrames,  kSamples, slot,    wake,  time.source()};

    // Plays from the clock's start, as the output loop does once audio starts.
    void start_playing() {
        // No output loop runs in this fixture, so both of its steps are done by hand: the clock
        // starts and the transport is told that it has.
        clock->start();
        t.clock_started = true;
    }
    // The pipeline serves the waiting request and the output loop consumes its acknowledgement.
    std::optional<SeekRequest> serve(bool revert = false) {
        // Returns the request so a test can inspect it, or an empty optional if nothing was
        // posted. It leaves `show_pending` and `skim_ack_time` alone, so tests that need those
        // changed do so themselves.
        auto request = slot.take_request();
        if (!request) return request;
        slot.publish_ack(SeekAck{request->generation, request->kind, revert, {}});
        // The pending flag and the hold are released only if the acknowledgement answers the
        // transport's current generation.
        if (auto ack = slot.query_ack(t.generation())) {
            t.seek_pending = false;
            slot.set_hold(false);
        }
        return request;
    }
};

TEST(SeekSlot, LatestRequestWinsAndAcksAnswerOnlyTheirGeneration) {
    SeekSlot slot;
    SeekSlot pipeline = slot;  // the pipeline's copy shares the cells
    slot.post(
        SeekRequest{std::nullopt, 1, samples(10), PlayRate::unity(), false, SeekKind::Seek, std::nullopt});
    slot.post(
        SeekRequest{std::nullopt, 2, samples(20), PlayRate::unity(), false, SeekKind::Seek, std::nullopt});
    // The slot holds one request, not a queue: generation 2 replaced generation 1 before anything
    // was taken, and taking it leaves the slot empty for the second call below.
    auto taken = pipeline.take_request();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->generation, 2u);
    EXPECT_FALSE(pipeline.take_request());

    EXPECT_FALSE(slot.query_ack(1));
    pipeline.publish_ack(SeekAck{2, SeekKind::Seek, false, {}});
    EXPECT_FALSE(slot.query_ack(3));  // above the published generation
    EXPECT_FALSE(slot.query_ack(1));  // older
    ASSERT_TRUE(slot.query_ack(2));
    EXPECT_TRUE(slot.query_ack(2));  // the acknowledgement stays
    EXPECT_EQ(slot.acked_generation(), 2u);
}

TEST(SeekSlot, HoldIsSetUnlessASeekOntoAHintLandedWithoutRevert) {
    struct Case {
        SeekKind kind;
        bool revert;
        bool hold;
    };
    for (const Case& c : std::vector<Case>{{SeekKind::Seek, false, true},
                                           {SeekKind::OntoHint, false, false},
                                           {SeekKind::OntoHint, true, true},
                                           {SeekKind::RateChange, false, true}}) {
        // A fresh slot for each case keeps a hold set by one row from showing up in the next.
        SeekSlot slot;
        slot.publish_ack(SeekAck{1, c.kind, c.revert, {}});
        EXPECT_EQ(slot.hold(), c.hold) << static_cast<int>(c.kind) << " revert=" << c.revert;
    }
}

TEST(Transport, GestureLogLines) {
    struct Case {
        TransportCommand command;
        std::string line;
    };
    // Positions are cut to whole samples, not rounded (1234.9 prints as 1234), and the timebase
    // prints as denominator over numerator, so {1001, 30000} becomes 30000/1001.
    for (const Case& c :
         std::vector<Case>{{{Cmd::PlayWithSpeed{PlayRate{Ratio(-1, 2)}}}, "[gesture] +12ms play rate=-1/2"},
                           {{Cmd::Pause{}}, "[gesture] +12ms pause"},
                           {{Cmd::Stop{}}, "[gesture] +12ms stop"},
                           {{Cmd::Skim{Timestamp{1234.9, Timebase{1, 48000}}}},
                            "[gesture] +12ms skim sample=1234 tb=48000/1"},
                           {{Cmd::Skim{Timestamp{7.0, Timebase{1001, 30000}}}},
                            "[gesture] +12ms skim sample=7 tb=30000/1001"},
                           {{Cmd::Step{-3}}, "[gesture] +12ms step count=-3"},
                           {{Cmd::SkimMode{true}}, "[gesture] +12ms skim-mode mode=video-only"},
                           {{Cmd::SkimMode{false}}, "[gesture] +12ms skim-mode mode=video-with-audio"}})
        EXPECT_EQ(gesture_log_line(c.command, 12), c.line);
}

TEST(Transport, PollLogsEachCommandWhenTheGestureLogIsOn) {
    // The variable is set only while the Rig is built. The poll below still logs after it is
    // unset, so the switch is picked up during construction and later changes do not affect this
    // transport.
    setenv("KE_GESTURE_LOG", "1", 1);
    Rig rig;
    unsetenv("KE_GESTURE_LOG");
    rig.commands->polls.push_back({{Cmd::Pause{}}, {Cmd::Step{1}}});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.t.poll_commands());
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches_with_numbers(out, "[gesture] +#ms pause\n[gesture] +#ms step count=1\n")) << out;
    // Two commands in one batch still come from a single poll, so the source saw the state once.
    EXPECT_EQ(rig.commands->seen.size(), 1u);
    EXPECT_EQ(rig.t.play_state(), PlayState::Paused);
}

TEST(Transport, PlayingPositionFollowsTheClockAtTheRate) {
    Rig rig;
    rig.start_playing();
    // One second at unity rate is 48000 samples, or 30 frames.
    rig.time.now += 1s;
    EXPECT_EQ(rig.t.get_current_position(), samples(48000));
    EXPECT_EQ(rig.t.get_current_pts(), frames(30));

    // The same rate posts nothing; a new one posts one rate change at the current position.
    rig.t.execute({Cmd::PlayWithSpeed{PlayRate::unity()}});
    EXPECT_FALSE(rig.slot.take_request());
    rig.t.execute({Cmd::PlayWithSpeed{PlayRate{Ratio(2, 1)}}});
    auto request = rig.slot.take_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, SeekKind::RateChange);
    EXPECT_EQ(request->target, samples(48000));
    EXPECT_EQ(request->rate, (PlayRate{Ratio(2, 1)}));
    EXPECT_FALSE(request->paused);
    // A rate change is tracked through its awaited generation and leaves `seek_pending` false,
    // unlike a seek.
    EXPECT_EQ(rig.t.awaited_rate_ack(), request->generation);
    EXPECT_FALSE(rig.t.seek_pending);
    EXPECT_TRUE(rig.wake->try_wait());
    rig.time.now += 500ms;
    // 48000 + 0.5 s × 2 × 48000 = 96000. The new rate moves the position at once, although the
    // request was never acknowledged.
    EXPECT_EQ(rig.t.get_current_position(), samples(96000));

    // The run's end bounds the position.
    rig.time.now += 60s;
    EXPECT_EQ(rig.t.get_current_position(), samples(480000));
}

TEST(Transport, PausingTwiceKeepsTheFirstFrozenPosition) {
    Rig rig;
    rig.start_playing();
    rig.time.now += 1s;
    rig.t.execute({Cmd::Pause{}});
    rig.time.now += 1s;
    // If this pause froze the position afresh from the running clock, the result would be 96000
    // instead of 48000.
    rig.t.execute({Cmd::Pause{}});
    EXPECT_EQ(rig.t.get_current_position(), samples(48000));
    EXPECT_EQ(rig.t.rate(), PlayRate::paused());
    EXPECT_FALSE(rig.slot.take_request());

    // Resuming continues from there on the clock.
    rig.t.execute({Cmd::PlayWithSpeed{PlayRate::unity()}});
    // A plain pause moved nothing, so resuming needs no seek. A resume after a paused skim does
    // post one.
    EXPECT_FALSE(rig.slot.take_request());
    rig.time.now += 1s;
    // Three seconds passed but only two were played, the first and the last: 2 × 48000 = 96000.
    EXPECT_EQ(rig.t.get_current_position(), samples(96000));

    // Stop freezes and renders the stopped position again.
    rig.t.execute({Cmd::Stop{}});
    auto request = rig.serve();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, samples(96000));
    EXPECT_TRUE(request->paused);
    // The request carries the play rate beside the `paused` flag, so a stopped render still
    // reports unity rate here rather than the paused rate.
    EXPECT_EQ(request->rate, PlayRate::unity());
    EXPECT_EQ(rig.t.play_state(), PlayState::Stopped);
}

TEST(Transport, SkimTargetsAreClamped) {
    struct Case {
        const char* name;
        Timestamp time;
        Timestamp expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and negative infinity both go to the start, and positive infinity goes to the end. Frame
    // 45 is 1.5 s, which gives 72000 samples.
    for (const Case& c : std::vector<Case>{{"inside", frames(45), samples(72000)},
                                           {"past the end", samples(999999), samples(480000)},
                                           {"negative", samples(-5), samples(0)},
                                           {"not a number", samples(std::nan("")), samples(0)},
                                           {"+infinity", samples(inf), samples(480000)},
                                           {"-infinity", samples(-inf), samples(0)}}) {
        Rig rig;
        rig.t.execute({Cmd::Pause{}});
        // Moves the anchor off zero first. Skimming onto the anchor posts nothing, so without this
        // the cases that expect sample 0 would have no request to check.
        rig.t.execute({Cmd::Skim{samples(1000)}});
        rig.serve();
        rig.t.execute({Cmd::Skim{c.time}});
        auto request = rig.slot.take_request();
        ASSERT_TRUE(request) << c.name;
        EXPECT_FALSE(std::isnan(request->target.samples)) << c.name;
        EXPECT_EQ(request->target, c.expected) << c.name;
        EXPECT_EQ(request->target.timebase, kSamples) << c.name;
        // The anchor already holds the clamped target although this second request has not been
        // acknowledged.
        EXPECT_EQ(rig.t.anchor(), c.expected) << c.name;
    }
}

TEST(Transport, PausedLandingsCloseTheGateAndSkimmingOntoTheAnchorPostsNothing) {
    Rig rig;
    rig.t.execute({Cmd::Pause{}});
    rig.t.execute({Cmd::Skim{samples(0)}});  // the anchor itself
    EXPECT_FALSE(rig.slot.take_request());

    rig.t.execute({Cmd::Skim{frames(60)}});
    auto request = rig.serve();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, SeekKind::Seek);
    EXPECT_TRUE(request->paused);
    // The acknowledgement alone does not finish a paused landing: `show_pending` stays set and the
    // state stays unsettled while the landed frame has not been reported as presented.
    EXPECT_TRUE(rig.t.show_pending);
    EXPECT_FALSE(rig.t.sound_pending);  // no audio device
    EXPECT_EQ(rig.t.landed_from(), samples(0));
    EXPECT_FALSE(rig.t.get_state().settled);
    // The anchor is now frame 60, so repeating the skim is a no-op even with the first landing
    // still unsettled.
    rig.t.execute({Cmd::Skim{frames(60)}});
    EXPECT_FALSE(rig.slot.take_request());
}

TEST(Transport, StepsWhilePausedPostHintsAndSkimmingOntoAHintIsKindOne) {
    Rig rig;
    rig.t.execute({Cmd::Pause{}});
    rig.t.execute({Cmd::Step{0}});
    EXPECT_FALSE(rig.slot.take_request());

    rig.t.execute({Cmd::Step{1}});
    auto step = rig.serve();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, SeekKind::Seek);
    EXPECT_EQ(step->target, frames(1));
    ASSERT_TRUE(step->prefetch_hint);
    // The hint is the next frame in the direction of the step: stepping 0 to 1 hints 2, and
    // stepping back from 2 to 1 further down hints 0.
    EXPECT_EQ(*step->prefetch_hint, frames(2));
    rig.t.on_frame_presented(frames(1));

    // Frame 2 is the hint left by the step above, which is what makes this an `OntoHint` request
    // rather than a plain seek.
    rig.t.execute({Cmd::Skim{frames(2)}});
    auto onto = rig.slot.take_request();
    ASSERT_TRUE(onto);
    EXPECT_EQ(onto->kind, SeekKind::OntoHint);
    EXPECT_TRUE(rig.t.reseek_on_resume());
    // Acknowledged by hand instead of through `serve()`, which clears the hold itself and would
    // make the check on the next line prove nothing.
    rig.slot.publish_ack(SeekAck{onto->generation, onto->kind, false, {}});
    EXPECT_FALSE(rig.slot.hold());

    // Backward steps leave the landed frame; a step past the last frame posts nothing.
    rig.t.seek_pending = false;
    rig.t.on_frame_presented(frames(2));
    rig.t.execute({Cmd::Step{-1}});
    auto back = rig.serve();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target, frames(1));
    EXPECT_EQ(*back->prefetch_hint, frames(0));

    // Ten seconds at 30 fps are frames 0 to 299, so this is the last one. The refused step forward
    // leaves the position alone, and the step back after it lands on 298.
    rig.t.execute({Cmd::Skim{frames(299)}});
    rig.serve();
    rig.t.on_frame_presented(frames(299));
    rig.t.execute({Cmd::Step{1}});
    EXPECT_FALSE(rig.slot.take_request());
    rig.t.execute({Cmd::Step{-1}});
    auto before_last = rig.serve();
    ASSERT_TRUE(before_last);
    EXPECT_EQ(before_last->target, frames(298));
}

TEST(Transport, SkimGateIsClearedByForceHalfASecondAfterTheAck) {
    Rig rig;
    rig.t.execute({Cmd::Pause{}});
    rig.t.execute({Cmd::Skim{frames(10)}});
    rig.serve();
    // The gate timeout is measured from this time, which `serve()` does not set. At 400 ms the
    // gate must still be waiting; the further 101 ms brings it to 501 ms, past the limit.
    rig.t.skim_ack_time = rig.time.now;
    rig.time.now += 400ms;
    velmora::log::Capture capture("warn");
    ASSERT_TRUE(rig.t.poll_commands());
    EXPECT_TRUE(rig.t.show_pending);
    rig.time.now += 101ms;
    ASSERT_TRUE(rig.t.poll_commands());
    EXPECT_FALSE(rig.t.show_pending);
    EXPECT_FALSE(rig.t.skim_ack_time);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "[transport] skim show/sound gate open 501 ms after the ack (show_pending=true, "
                  "sound_pending=false) — clearing the gate so stepping does not freeze"});
}

TEST(Transport, ResumingAfterAPausedLandingReseeksTheAnchor) {
    Rig rig;
    rig.start_playing();
    rig.t.execute({Cmd::Pause{}});
    rig.t.execute({Cmd::Skim{frames(90)}});
    rig.serve();
    rig.t.execute({Cmd::PlayWithSpeed{PlayRate::unity()}});
    auto request = rig.serve();
    ASSERT_TRUE(request);
    // Frame 90 is 3 s, or 144000 samples. The landing was made while paused, so playback has to
    // seek there again with `paused` false before it can run.
    EXPECT_EQ(request->target, samples(144000));
    EXPECT_FALSE(request->paused);
    EXPECT_EQ(rig.t.play_state(), PlayState::Playing);
}

// A pipeline thread serves the requests while the transport posts them: every posted generation
// is eventually acknowledged or superseded, and the last one is always served.
TEST(Transport, APipelineThreadServesTheLatestRequest) {
    Rig rig;
    std::atomic<bool> stop{false};
    SeekSlot pipeline = rig.slot;
    std::thread server([&] {
        while (!stop.load()) {
            // The wait must not block: the loop has to come back to test `stop`, or the join at
            // the end would never return.
            if (rig.wake->try_wait()) {
                if (auto request = pipeline.take_request())
                    pipeline.publish_ack(SeekAck{request->generation, request->kind, false, {}});
            } else {
                std::this_thread::yield();
            }
        }
    });
    rig.t.execute({Cmd::Pause{}});
    // Starts at 1 because frame 0 is the initial anchor and would post nothing. Each pass waits
    // for its own acknowledgement, so the next skim is posted only after the previous one was
    // served.
    for (int i = 1; i <= 50; ++i) {
        rig.t.execute({Cmd::Skim{frames(i)}});
        while (!rig.slot.query_ack(rig.t.generation())) std::this_thread::yield();
        rig.t.seek_pending = false;
    }
    stop.store(true);
    server.join();
    EXPECT_EQ(rig.slot.acked_generation(), rig.t.generation());
}

TEST(Transport, SeekTraceLinesTellWhenTheSkimGateOpens) {
    setenv("KE_TRACE_SEEK", "1", 1);
    Rig rig;
    rig.t.execute({Cmd::Pause{}});
    rig.t.execute({Cmd::Skim{frames(10)}});
    rig.serve();
    rig.t.skim_ack_time = rig.time.now;
    rig.time.now += 40ms;
    ::testing::internal::CaptureStderr();
    // Clearing the flag and then settling takes the normal path, reported in microseconds. The
    // second skim leaves the flag set, so the poll at 600 ms takes the fallback path, reported in
    // milliseconds.
    rig.t.show_pending = false;  // the landed frame was presented
    rig.t.settle_skim_pending_clock();
    rig.t.execute({Cmd::Skim{frames(20)}});
    rig.serve();
    rig.t.skim_ack_time = rig.time.now;
    rig.time.now += 600ms;
    {
        // The fallback also logs a warning. Silencing the logger keeps that out of the captured
        // stderr, which must hold exactly the two trace lines.
        velmora::log::Capture quiet("off");
        ASSERT_TRUE(rig.t.poll_commands());
    }
    unsetenv("KE_TRACE_SEEK");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[transport] skim gate-open: 40000us after ack\n"
        "[transport] skim gate fallback-cleared: 600ms after ack (show_pending=true, sound_pending=false)\n");
}

// Every command, polled from a scripted source, against a pipeline thread that serves each
// request; the output loop consumes the acknowledgements as they come.
TEST(Transport, EveryCommandAgainstAPipelineThread) {
    Rig rig;
    rig.start_playing();
    std::atomic<bool> stop{false};
    SeekSlot pipeline = rig.slot;
    // Only the server thread writes this, and the test reads it after the join, so it needs no
    // lock.
    std::vector<SeekKind> served;
    std::thread server([&] {
        while (!stop.load()) {
            if (auto request = pipeline.take_request()) {
                served.push_back(request->kind);
                pipeline.publish_ack(SeekAck{request->generation, request->kind, false, {}});
            } else {
                (void)rig.wake->try_wait();
                std::this_thread::yield();
            }
        }
    });
    // The second poll posts nothing, so generation 1 appears twice below. Skimming to 100 and
    // stepping to 101 leaves a hint at 102, which the next skim hits. The later plays and the stop
    // each post a plain seek because they follow paused landings or a stop.
    rig.commands->polls = {{{Cmd::PlayWithSpeed{PlayRate{Ratio(2, 1)}}}},
                           {{Cmd::SkimMode{true}}, {Cmd::Pause{}}},
                           {{Cmd::Skim{frames(100)}}},
                           {{Cmd::Step{1}}},
                           {{Cmd::Skim{frames(102)}}},
                           {{Cmd::PlayWithSpeed{PlayRate::unity()}}},
                           {{Cmd::Stop{}}},
                           {{Cmd::PlayWithSpeed{PlayRate{Ratio(1, 2)}}}}};
    std::vector<std::uint64_t> generations;
    while (!rig.commands->polls.empty()) {
        ASSERT_TRUE(rig.t.poll_commands());
        const std::uint64_t g = rig.t.generation();
        generations.push_back(g);
        while (g > 0 && !rig.slot.query_ack(g)) std::this_thread::yield();
        // Stands in for the output loop consuming the acknowledgement before the next command is
        // polled.
        rig.t.seek_pending = false;
        rig.slot.set_hold(false);
    }
    stop.store(true);
    server.join();
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(served,
              (std::vector<SeekKind>{SeekKind::RateChange, SeekKind::Seek, SeekKind::Seek, SeekKind::OntoHint,
                                     SeekKind::Seek, SeekKind::Seek, SeekKind::Seek}));
    EXPECT_TRUE(rig.t.video_only_at_landing());
    EXPECT_EQ(rig.t.play_state(), PlayState::Playing);
}

}  // namespace
}  // namespace kestrel::support::transport
