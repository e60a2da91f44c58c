/*
 * Exercises the App's task queue, background work and timers. Spawned work waits until
 * run_until_idle or a clock advance runs the queue; background work computes on another thread and
 * hands its result back to the UI thread. The fixture drives time by hand through a TestClock, so
 * timers fire during advance and the tests need no sleeping, while a few tests use an App made
 * without that clock. A Task handle owns its work: dropping it cancels, detaching lets the work go
 * on without a handle.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui {
namespace {

using namespace std::chrono_literals;

struct Fixture : ::testing::Test {
    // Declared before app because members are initialised in declaration order and app is built
    // from it.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    App app{clock};
    std::vector<std::string> log;
};

struct Model {
    int value = 0;
    // Held by the model, so replacing it or releasing the model cancels what it stands for.
    Task job;
};

using Executor = Fixture;

TEST_F(Executor, SpawnedTasksRunInOrderOnlyWhenTheQueueRuns) {
    // The handles are kept in locals because a Task dropped before the queue runs takes its work
    // with it.
    auto t1 = app.spawn([&](App&) { log.push_back("one"); });
    auto t2 = app.spawn([&](App& a) {
        log.push_back("two");
        // Queued from a running task, so it goes behind three but still runs within the same
        // run_until_idle.
        a.spawn([&](App&) { log.push_back("four"); }).detach();
    });
    auto t3 = app.spawn([&](App&) { log.push_back("three"); });
    EXPECT_TRUE(log.empty());
    app.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(Executor, DroppedTaskNeverRunsDetachedTaskDoes) {
    {
        auto dropped = app.spawn([&](App&) { log.push_back("dropped"); });
    }
    auto cancelled = app.spawn([&](App&) { log.push_back("cancelled"); });
    cancelled.cancel();
    // Cancelling also empties the handle.
    EXPECT_FALSE(cancelled.is_held());
    app.spawn([&](App&) { log.push_back("detached"); }).detach();
    app.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"detached"}));
}

TEST_F(Executor, ContextTaskSkipsAModelThatIsGone) {
    auto model = app.insert(Model{});
    model.update(app, [&](Model&, Context<Model>& cx) {
        cx.spawn([&](Model& m, Context<Model>&) { m.value = 1; }).detach();
    });
    app.run_until_idle();
    EXPECT_EQ(model.read(app).value, 1);

    model.update(app, [&](Model&, Context<Model>& cx) {
        cx.spawn([&](Model&, Context<Model>&) { log.push_back("ran"); }).detach();
    });
    // The task is detached and still queued, but it needs the model it was spawned for, so it is
    // skipped once that model is gone.
    model = Entity<Model>();
    app.run_until_idle();
    EXPECT_TRUE(log.empty());
}

TEST_F(Executor, BackgroundResultArrivesOnTheUiThread) {
    const auto ui = std::this_thread::get_id();
    std::thread::id worked_on;
    std::thread::id delivered_on;
    int result = 0;
    // The first callable runs on a worker thread, and what it returns becomes the first argument
    // of the second, which runs on the UI thread.
    auto task = app.background_spawn(
        [&] {
            worked_on = std::this_thread::get_id();
            return 6 * 7;
        },
        [&](int value, App&) {
            delivered_on = std::this_thread::get_id();
            result = value;
        });
    // Waits for unfinished background work as well as running what is queued already; otherwise
    // result could still be 0 below.
    app.run_until_idle();
    EXPECT_EQ(result, 42);
    EXPECT_NE(worked_on, ui);
    EXPECT_EQ(delivered_on, ui);
}

TEST_F(Executor, BackgroundResultsUpdateTheirModelAndMoveOnlyValuesPass) {
    auto model = app.insert(Model{});
    model.update(app, [](Model& m, Context<Model>& cx) {
        // The result is a unique_ptr, so this compiles only if the value is moved the whole way.
        // Storing the Task in the model keeps it alive after this update returns.
        m.job = cx.background_spawn([] { return std::make_unique<int>(9); },
                                    [](Model& self, std::unique_ptr<int> v, Context<Model>& mcx) {
                                        self.value = *v;
                                        mcx.notify();
                                    });
    });
    int notified = 0;
    auto sub = app.observe(model, [&](const Entity<Model>&, App&) { ++notified; });
    app.run_until_idle();
    EXPECT_EQ(model.read(app).value, 9);
    EXPECT_EQ(notified, 1);

    // Work without a result reports back too.
    std::atomic<int> side{0};
    model.update(app, [&](Model& m, Context<Model>& cx) {
        m.job =
            cx.background_spawn([&] { side = 4; }, [&](Model& self, Context<Model>&) { self.value += side; });
    });
    app.run_until_idle();
    EXPECT_EQ(model.read(app).value, 13);
}

TEST_F(Executor, DroppedBackgroundTaskNeverDeliversAndGoneModelGetsNothing) {
    // Holds the worker in its loop, so the work cannot finish before the handle has been dropped.
    std::atomic<bool> release{false};
    int delivered = 0;
    {
        auto task = app.background_spawn(
            [&] {
                while (!release) std::this_thread::yield();
            },
            [&](App&) { ++delivered; });
    }
    release = true;
    app.run_until_idle();
    EXPECT_EQ(delivered, 0);

    // The model goes while its background work runs: the result is dropped.
    auto model = app.insert(Model{});
    std::atomic<bool> go{false};
    model.update(app, [&](Model&, Context<Model>& cx) {
        cx.background_spawn(
              [&] {
                  while (!go) std::this_thread::yield();
                  return 1;
              },
              [&](Model&, int, Context<Model>&) { ++delivered; })
            .detach();
    });
    // Released while the worker is still held back by go. The task is detached, so the missing
    // model, not a dropped handle, is what stops the delivery.
    model = Entity<Model>();
    go = true;
    app.run_until_idle();
    EXPECT_EQ(delivered, 0);
}

TEST_F(Executor, ManyBackgroundTasksAllDeliver) {
    int sum = 0;
    std::vector<Task> tasks;
    for (int i = 1; i <= 50; ++i) {
        // The work copies i because the loop moves on while workers run. The sum needs no lock,
        // since results are added on the UI thread.
        tasks.push_back(app.background_spawn([i] { return i; }, [&](int v, App&) { sum += v; }));
    }
    app.run_until_idle();
    EXPECT_EQ(sum, 50 * 51 / 2);
}

// ---- timers ----

using Timers = Fixture;

TEST_F(Timers, FireInDeadlineOrderTiesInArmingOrder) {
    // Armed at 0: one-shots at 30, 10, 20 and 30, a repeat every 15.
    auto a = app.after(30ms, [&](App&) { log.push_back("a@30"); });
    auto b = app.after(10ms, [&](App&) { log.push_back("b@10"); });
    auto c = app.after(20ms, [&](App&) { log.push_back("c@20"); });
    auto d = app.after(30ms, [&](App&) { log.push_back("d@30"); });
    auto e = app.every(15ms, [&](App& ap) {
        log.push_back(
            "e@" +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(ap.now().time_since_epoch()).count()));
    });
    // Running the queue does not move the test clock, so at time 0 no timer is due yet.
    app.run_until_idle();
    EXPECT_TRUE(log.empty());
    // The clock stops at each deadline on the way instead of jumping to 50, which is why the
    // repeating timer reads 15, 30 and 45 from now.
    clock->advance(50ms);
    // e re-arms at 15 for 30, after a and d were armed, so it fires after them.
    EXPECT_EQ(log, (std::vector<std::string>{"b@10", "e@15", "c@20", "a@30", "d@30", "e@30", "e@45"}));
    // The one-shots are spent, leaving the repeat: 45 plus 15 gives 60.
    EXPECT_EQ(app.next_timer_deadline(), Instant(60ms));
}

TEST_F(Timers, DroppingTheHandleCancels) {
    auto kept = app.after(10ms, [&](App&) { log.push_back("kept"); });
    {
        auto dropped = app.after(5ms, [&](App&) { log.push_back("dropped"); });
    }
    auto repeat = app.every(10ms, [&](App&) { log.push_back("tick"); });
    // Reaches 10 and 20. At 10 the one-shot goes before the repeat because it was armed first.
    clock->advance(25ms);
    // Cancels the tick due at 30, after which no timer is left to report a deadline.
    repeat = Task();
    clock->advance(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"kept", "tick", "tick"}));
    EXPECT_FALSE(app.next_timer_deadline().has_value());
}

TEST_F(Timers, ARepeatingTimerCanStopItselfFromItsCallback) {
    auto model = app.insert(Model{});
    model.update(app, [](Model& m, Context<Model>& cx) {
        m.job = cx.every(80ms, [](Model& self, Context<Model>&) {
            // Drops the handle of the timer whose callback is running. It fires at 80, 160 and 240
            // and then stops, where 1000 ms would have room for twelve.
            if (++self.value == 3) self.job = Task();
        });
    });
    clock->advance(1000ms);
    EXPECT_EQ(model.read(app).value, 3);
}

TEST_F(Timers, TimersArmedByCallbacksFireWithinTheSameAdvance) {
    auto first = app.after(10ms, [&](App& a) {
        log.push_back("first");
        // The delay counts from the callback's own time of 10, so it is due at 20 and not at 25,
        // although the advance goes on to 15.
        a.after(10ms, [&](App&) { log.push_back("second@20"); }).detach();
        a.spawn([&](App&) { log.push_back("task after first"); }).detach();
    });
    clock->advance(15ms);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "task after first"}));
    clock->advance(5ms);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "task after first", "second@20"}));
}

TEST_F(Timers, RestartingADelayedTaskWritesOnceAfterTheLastChange) {
    // The settings store's shape: each change replaces the pending flush.
    struct Store {
        int writes = 0;
        Task pending;
    };
    auto store = app.insert(Store{});
    auto change = [&] {
        store.update(app, [](Store& s, Context<Store>& cx) {
            // Assigning the new Task drops the old one and cancels its timer, so the 400 ms start
            // again with each change.
            s.pending = cx.after(400ms, [](Store& self, Context<Store>&) { ++self.writes; });
        });
    };
    change();
    clock->advance(100ms);
    change();
    // The second change at 100 moved the deadline from 400 to 500. The clock now stands at 499,
    // past the first deadline, and nothing has been written.
    clock->advance(399ms);
    EXPECT_EQ(store.read(app).writes, 0);
    clock->advance(1ms);
    EXPECT_EQ(store.read(app).writes, 1);
    clock->advance(1000ms);
    EXPECT_EQ(store.read(app).writes, 1);
}

TEST_F(Timers, ModelTimerStopsWithItsModel) {
    int ticks = 0;
    auto model = app.insert(Model{});
    model.update(app, [&](Model&, Context<Model>& cx) {
        // Detached, so the model's lifetime is the limit: ticks come at 10, 20 and 30, and none
        // after the release.
        cx.every(10ms, [&](Model&, Context<Model>&) { ++ticks; }).detach();
    });
    clock->advance(30ms);
    model = Entity<Model>();
    clock->advance(30ms);
    EXPECT_EQ(ticks, 3);
}

TEST_F(Timers, AdvanceRunsQueuedTasks) {
    app.spawn([&](App&) { log.push_back("ran"); }).detach();
    // Advancing by zero moves no time but still runs the queue.
    clock->advance(0ms);
    EXPECT_EQ(log, (std::vector<std::string>{"ran"}));
    EXPECT_EQ(clock->now(), Instant(0ms));
}

TEST_F(Timers, HugeDelaysAndPeriodsLieAtTheEndOfTimeNotInThePast) {
    // Moves now off zero, so that adding the largest Duration to it would overflow; the deadlines
    // are expected to be clamped to Instant::max() instead.
    clock->advance(1ms);
    auto once = app.after(Duration::max(), [&](App&) { log.push_back("once"); });
    auto repeat = app.every(Duration::max(), [&](App&) { log.push_back("repeat"); });
    app.run_until_idle();
    clock->advance(24h);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(app.next_timer_deadline(), Instant::max());
    // At the end of time each fires once; the repeating one cannot be re-armed after it.
    clock->advance(Duration::max());
    // The clock is clamped in the same way: it already stood past 24 hours when the largest
    // Duration was added.
    EXPECT_EQ(clock->now(), Instant::max());
    EXPECT_EQ(log, (std::vector<std::string>{"once", "repeat"}));
    EXPECT_FALSE(app.next_timer_deadline().has_value());
}

TEST(RealClockTimers, HugeDelayNeverFires) {
    App app;
    bool fired = false;
    bool delivered = false;
    auto never = app.after(Duration::max(), [&](App&) { fired = true; });
    // Waiting for the background result must not be cut short by the far timer.
    auto work = app.background_spawn([] { return 1; }, [&](int, App&) { delivered = true; });
    // Returns once the background result is in, with the far timer still armed: a timer that is
    // not due does not keep the App from being idle.
    app.run_until_idle();
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(fired);
    EXPECT_EQ(app.next_timer_deadline(), Instant::max());
}

TEST(RealClockTimers, ZeroDelayTimerFiresOnTheNextRun) {
    App app;
    int fired = 0;
    // The deadline is the moment of arming, so it is already due when the queue runs and no sleep
    // is needed.
    auto t = app.after(0ms, [&](App&) { ++fired; });
    app.run_until_idle();
    EXPECT_EQ(fired, 1);
}

TEST(AppWakeup, PostsFromOtherThreadsCallTheWakeup) {
    App app;
    // Atomic because the wakeup may be called on the thread that posts.
    std::atomic<int> wakes{0};
    app.set_wakeup([&] { ++wakes; });
    auto task = app.background_spawn([] { return 1; }, [](int, App&) {});
    app.run_until_idle();
    // A lower bound, since the test does not fix how many posts or wakeups one task causes.
    EXPECT_GE(wakes.load(), 1);
}

using ExecutorDeathTest = Fixture;

TEST_F(ExecutorDeathTest, RunUntilIdleInsideAnUpdateStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto model = app.insert(Model{});
    // The Context gives access to the App, so a model callback could try to run the queue from
    // inside its own update; the check stops the program there.
    EXPECT_DEATH(model.update(app, [](Model&, Context<Model>& cx) { cx.app().run_until_idle(); }),
                 "run_until_idle is never re-entered");
}

TEST_F(ExecutorDeathTest, RepeatingTimerWithoutPeriodStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a period of zero the timer would be due again at the very instant it fired, and time
    // could not move past it.
    EXPECT_DEATH((void)app.every(0ms, [](App&) {}), "a repeating timer has a positive period");
}

}  // namespace
}  // namespace velmora::gui
