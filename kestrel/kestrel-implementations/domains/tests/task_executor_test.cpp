/*
 * Exercises the task executor pool end to end: claims against the unit budget, step-by-step
 * running of tasks, cancellation, dropping, logging, shutdown and concurrent load. A test claims a
 * reservation, hands it one task through execute, then watches the reservation and the pool's
 * counters. A task is a step called again while it returns false and finished once it returns
 * true. Gate holds a worker inside a step, so that a test can act at a known moment, and
 * eventually polls for results that arrive on worker threads.
 */
#include "kestrel/kestrel-implementations/domains/task_executor.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/release_waiters.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition another thread makes true.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    // The steady clock keeps the limit right even if the wall clock is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A step that blocks until released, telling when it has started.
struct Gate {
    // A promise can be set only once, and a second set_value throws. Steps that may be called
    // again therefore touch the gate on their first call only.
    std::promise<void> started;
    std::promise<void> release;
    // Built from release, so it must stay declared after it: members are initialized in
    // declaration order.
    std::shared_future<void> released{release.get_future().share()};
    // get_future may be called once per promise, so each gate allows a single wait_started.
    void wait_started() { started.get_future().wait(); }
};

// Counts each call and finishes on call number `steps`: with 4, calls 1 to 3 return false and call
// 4 returns true. With 0 or 1 the first call already finishes. The shared counter stays readable
// after the task or its reservation has gone.
ExecutorTask counting_task(std::shared_ptr<std::atomic<int>> calls, int steps) {
    return [calls, steps](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
        return ++*calls >= steps;
    };
}

// Occupies the pool's one worker until released.
std::shared_ptr<ITaskExecutorReservation> occupy(TaskExecutorDomain& pool, Gate& gate) {
    // The caller must keep the returned reservation, because dropping it drops the task. The gate
    // is captured by reference and must outlive the step.
    auto blocker = pool.reserve_task_slot_for_cores(1);
    EXPECT_TRUE(blocker);
    EXPECT_TRUE(blocker->execute([&gate](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
        gate.started.set_value();
        gate.released.wait();
        return true;
    }));
    // Returning only once the step has begun guarantees that, in a pool of one worker, whatever is
    // submitted next stays queued until the gate is released.
    gate.wait_started();
    return blocker;
}

// Traces a budget of 4: claims of 0 and 2 use 1 + 2 = 3 units, another 2 would need 5 and is
// refused, 1 more fills the budget, and the last 1 is refused. A refusal changes neither the use
// nor the peak.
TEST(TaskExecutor, ClaimsAgainstTheBudget) {
    TaskExecutorDomain pool(1, 4);
    struct Step {
        std::uint64_t cores;
        bool granted;
        std::uint64_t used_after;
        std::uint64_t peak_after;
    };
    // Claims are kept; 0 cores claims 1 unit.
    const std::vector<Step> steps = {
        {0, true, 1, 1}, {2, true, 3, 3}, {2, false, 3, 3}, {1, true, 4, 4}, {1, false, 4, 4},
    };
    // Keeps the granted reservations alive, since a claim lasts only as long as its reservation.
    std::vector<std::shared_ptr<ITaskExecutorReservation>> held;
    for (const Step& step : steps) {
        auto reservation = pool.reserve_task_slot_for_cores(step.cores);
        ASSERT_EQ(reservation != nullptr, step.granted) << step.cores;
        ResourceStatus status = pool.get_resource_status();
        EXPECT_EQ(status.used, step.used_after);
        EXPECT_EQ(status.peak, step.peak_after);
        // The active task count is in units, not reservations: after the second claim it reads 3
        // with two reservations held.
        EXPECT_EQ(pool.get_active_task_count(), step.used_after);
        if (reservation) held.push_back(reservation);
    }
    EXPECT_EQ(held[0]->get_resource_size(), 1u);
    EXPECT_EQ(held[1]->get_resource_size(), 2u);
    EXPECT_EQ(held[0]->get_resource_domain_id(), IID_ITaskExecutorDomain);
    EXPECT_EQ(pool.get_resource_status(), (ResourceStatus{"task_executor", 4, 4, 0, 4}));
    // Dropping the middle reservation gives back its 2 units, so use falls from 4 to 2 while the
    // peak stays at 4.
    held.erase(held.begin() + 1);
    EXPECT_EQ(pool.get_resource_status(), (ResourceStatus{"task_executor", 4, 2, 2, 4}));
    held.clear();
    EXPECT_EQ(pool.get_active_task_count(), 0u);
    // The one-core form behind the untyped slot.
    auto slot = pool.reserve_task_slot();
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->query_interface(IID_ITaskExecutorReservation));
    EXPECT_EQ(pool.get_active_task_count(), 1u);
}

// A claim above the whole budget could never be met by waiting, so it is cut down instead of
// refused: 10 becomes 4. A claim that fits the budget but not the room left at the moment is
// refused, as in the test before.
TEST(TaskExecutor, AClaimAboveTheWholeBudgetIsClampedWithAWarning) {
    TaskExecutorDomain pool(1, 4);
    velmora::log::Capture capture("warn");
    auto reservation = pool.reserve_task_slot_for_cores(10);
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->get_resource_size(), 4u);
    EXPECT_EQ(pool.get_active_task_count(), 4u);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "reserve_task_slot_for_cores: claim of 10 cores exceeds the whole task budget "
                  "(4 slots — KE_MAX_TASK_EXECUTOR_SLOTS?); clamping to the budget so the "
                  "claimant can start"});
}

// The reservation's life without interference: idle, running over several calls, complete, and
// then closed to further tasks.
TEST(TaskExecutor, YieldingTaskRunsToCompletionAndAcceptsOneTask) {
    TaskExecutorDomain pool(2, 4);
    auto reservation = pool.reserve_task_slot_for_cores(1);
    ASSERT_TRUE(reservation);
    EXPECT_FALSE(reservation->is_complete());
    EXPECT_FALSE(reservation->is_canceled());
    // With no task submitted there is nothing to cancel. The call returns false and leaves the
    // reservation usable for the execute below.
    EXPECT_FALSE(reservation->cancel());

    auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(reservation->execute(counting_task(calls, 4)));
    ASSERT_TRUE(eventually([&] { return reservation->is_complete(); }));
    EXPECT_EQ(*calls, 4);
    EXPECT_FALSE(reservation->is_canceled());
    EXPECT_FALSE(reservation->cancel());  // after completion

    auto second_calls = std::make_shared<std::atomic<int>>(0);
    auto again = reservation->execute(counting_task(second_calls, 1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(again.error().message(), "Cannot execute: task already submitted");
    // Gives the two idle workers time to pick up the refused task, had it been queued after all.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(*second_calls, 0);
    EXPECT_EQ(pool.queue_room_taken(), 0u);
}

TEST(TaskExecutor, CancelOfAQueuedTaskNeverRunsIt) {
    TaskExecutorDomain pool(1, 4);
    Gate gate;
    auto blocker = occupy(pool, gate);

    auto reservation = pool.reserve_task_slot_for_cores(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(reservation->execute(counting_task(calls, 1)));
    // The only worker is held by the blocker, so the task is certainly still queued when the
    // cancel arrives.
    EXPECT_TRUE(reservation->cancel());
    EXPECT_TRUE(reservation->is_canceled());
    // A canceled task counts as complete at once, before the worker has come across its queue
    // item.
    EXPECT_TRUE(reservation->is_complete());
    EXPECT_FALSE(reservation->cancel());  // a second cancel

    gate.release.set_value();
    ASSERT_TRUE(eventually([&] { return blocker->is_complete(); }));
    // The canceled item was skipped by the worker.
    ASSERT_TRUE(eventually([&] { return pool.queued_item_count() == 0; }));
    EXPECT_EQ(*calls, 0);
    EXPECT_EQ(pool.queue_room_taken(), 0u);
}

TEST(TaskExecutor, CancelOfARunningTaskWaitsForItsStep) {
    // Whatever the step returns, the task ends Canceled once cancel has been asked while it ran.
    for (bool step_finishes : {true, false}) {
        // Each pass has its own pool, gate and counters, since a gate works only once.
        TaskExecutorDomain pool(1, 2);
        auto reservation = pool.reserve_task_slot_for_cores(1);
        Gate gate;
        std::atomic<bool> step_returned{false};
        std::atomic<int> calls{0};
        std::atomic<bool> saw_cancel{false};
        ASSERT_TRUE(
            reservation->execute([&](std::shared_ptr<ITaskCancellationToken> token) -> KestrelResult<bool> {
                // Only the first call uses the gate. When the step returns false, an unwanted
                // second call would show up in the final count of 1.
                if (++calls == 1) {
                    gate.started.set_value();
                    gate.released.wait();
                    saw_cancel = token->is_cancelled();
                    step_returned = true;
                }
                return step_finishes;
            }));
        gate.wait_started();
        // The launch policy forces a separate thread. A deferred call would not start until get,
        // and wait_for would report deferred instead of timeout.
        auto canceling = std::async(std::launch::async, [&] { return reservation->cancel(); });
        // The cancel cannot return while the step runs.
        EXPECT_EQ(canceling.wait_for(20ms), std::future_status::timeout);
        // Released only after the timed wait above, which gives the canceling thread time to ask,
        // so that the step then finds its token canceled.
        gate.release.set_value();
        EXPECT_TRUE(canceling.get());
        EXPECT_TRUE(step_returned);
        EXPECT_TRUE(saw_cancel);
        EXPECT_TRUE(reservation->is_canceled()) << step_finishes;
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(reservation->cancel());
    }
}

TEST(TaskExecutor, ErrorsAndThrowsAreLoggedAndEndTheTask) {
    TaskExecutorDomain pool(1, 4);
    // Pairs a way for a step to fail with the one log message it must produce: a returned error, a
    // standard exception, and a thrown value that is not an exception.
    struct Case {
        std::function<KestrelResult<bool>()> step;
        std::string logged;
    };
    const KestrelError dry = make_error(ErrorType::ResourceError, "decoder ran dry", "test");
    const std::vector<Case> cases = {
        {[&dry]() -> KestrelResult<bool> { return std::unexpected(dry); },
         "TaskExecutor task returned error: " + dry.display()},
        {[]() -> KestrelResult<bool> { throw std::runtime_error("bad frame"); },
         "TaskExecutor task threw: bad frame"},
        {[]() -> KestrelResult<bool> { throw 7; }, "TaskExecutor task threw: unknown exception"},
    };
    for (const Case& c : cases) {
        velmora::log::Capture capture("error");
        auto reservation = pool.reserve_task_slot_for_cores(1);
        // The step refers to the loop's case, so the loop waits for completion before moving on.
        ASSERT_TRUE(reservation->execute([&c](std::shared_ptr<ITaskCancellationToken>) { return c.step(); }));
        ASSERT_TRUE(eventually([&] { return reservation->is_complete(); }));
        // A failed task ends as complete, not as canceled. The message is read straight
        // afterwards, so it has to be logged before the task shows as complete.
        EXPECT_FALSE(reservation->is_canceled());
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.logged});
    }
    // The worker goes on.
    auto reservation = pool.reserve_task_slot_for_cores(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(reservation->execute(counting_task(calls, 2)));
    ASSERT_TRUE(eventually([&] { return reservation->is_complete(); }));
    EXPECT_EQ(*calls, 2);
}

TEST(TaskExecutor, DroppingAReservationReturnsItsUnitsAtOnce) {
    TaskExecutorDomain pool(1, 2);
    auto reservation = pool.reserve_task_slot_for_cores(2);
    Gate gate;
    auto steps = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(
        reservation->execute([&gate, steps](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
            // Only the first call blocks. The counter is shared with the test so that calls after
            // the drop would be noticed.
            if (++*steps == 1) {
                gate.started.set_value();
                gate.released.wait();
            }
            return false;  // would run for ever
        }));
    gate.wait_started();
    // Dropped while the worker is still inside the step. Units and queue room must come back now,
    // not when the step returns.
    reservation.reset();
    EXPECT_EQ(pool.get_active_task_count(), 0u);
    EXPECT_EQ(pool.queue_room_taken(), 0u);
    gate.release.set_value();
    // The step's request to go on is put back and then dropped with the slot.
    ASSERT_TRUE(eventually([&] { return pool.queued_item_count() == 0; }));
    // The count is taken once the queue is empty and compared again after a pause, so a step that
    // is still being rescheduled would be caught.
    const int after = *steps;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*steps, after);
    EXPECT_EQ(after, 1);
}

// The process's task work gauge holds each task from its submission until it ends or its
// reservation goes, and a wait for none held ends when the last one ends.
TEST(TaskExecutor, TasksAreHeldInTheTaskWorkUntilTheyEnd) {
    TaskWork& work = task_work();
    // The gauge covers the whole process, so this test relies on no task being held by anything
    // that ran earlier.
    ASSERT_EQ(work.held(), 0u);
    EXPECT_TRUE(work.wait_until_none_for(0us));
    TaskExecutorDomain pool(1, 4);
    Gate gate;
    auto blocker = occupy(pool, gate);
    auto queued = pool.reserve_task_slot_for_cores(1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(queued->execute(counting_task(calls, 3)));
    auto dropped = pool.reserve_task_slot_for_cores(1);
    ASSERT_TRUE(dropped->execute(counting_task(calls, 1000)));
    // Counts the blocker, the queued task and the one about to be dropped. The drop then takes the
    // figure to 2, although the worker has not moved.
    EXPECT_EQ(work.held(), 3u);
    dropped.reset();
    EXPECT_EQ(work.held(), 2u);
    EXPECT_FALSE(work.wait_until_none_for(2ms));

    // Reads the step count right after the wait ends. The dropped task shares the counter, so
    // reading exactly 3 shows both that the queued task had finished and that the dropped one
    // never ran.
    auto waited = std::async(std::launch::async, [&] {
        const bool none = work.wait_until_none_for(10s);
        return std::make_pair(none, calls->load());
    });
    gate.release.set_value();
    const auto [none, calls_then] = waited.get();
    EXPECT_TRUE(none);
    // The wait ended after the queued task's last step, not before.
    EXPECT_EQ(calls_then, 3);
    EXPECT_TRUE(queued->is_complete());
    EXPECT_EQ(work.held(), 0u);
}

// A claimant refused for want of room is woken when units come back, and not before.
TEST(TaskExecutor, DroppingAReservationWakesTheRefusedClaimants) {
    TaskExecutorDomain pool(1, 2);
    auto held = pool.reserve_task_slot_for_cores(2);
    ASSERT_TRUE(held);
    ASSERT_FALSE(pool.reserve_task_slot_for_cores(1));
    // Starts at zero, so a count of 1 later can come only from the wake.
    auto waiter = Semaphore::new_shared(0, 100);
    task_slot_release_waiters().add(waiter);
    EXPECT_EQ(waiter->count(), 0u);
    held.reset();
    // Checked without polling: the wake has to happen within the drop itself. The claim that
    // follows succeeds because both units are free again.
    EXPECT_EQ(waiter->count(), 1u);
    EXPECT_TRUE(pool.reserve_task_slot_for_cores(1));
}

TEST(TaskExecutor, DroppedYieldingTaskNeverStarvesTheNextTask) {
    // One worker, budget 1: the yielding task's reservation goes while its step runs, and a second
    // reservation's task is submitted meanwhile. The worker must not block putting the first back,
    // and the second must find room.
    TaskExecutorDomain pool(1, 1);
    auto first = pool.reserve_task_slot_for_cores(1);
    ASSERT_TRUE(first);
    Gate gate;
    ASSERT_TRUE(first->execute([&gate](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
        // Blocks on the first call only. The flag belongs to the thread, which is enough here
        // because the pool's one worker makes every call.
        static thread_local bool once = false;
        if (!once) {
            once = true;
            gate.started.set_value();
            gate.released.wait();
        }
        return false;
    }));
    gate.wait_started();
    // Returns the single unit while the step still blocks, which is what lets the second claim
    // below succeed.
    first.reset();

    auto second = pool.reserve_task_slot_for_cores(1);
    ASSERT_TRUE(second);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Submitted from another thread, so that an execute which blocks shows up as a timeout in the
    // next check.
    auto submitted = std::async(std::launch::async, [&] { return second->execute(counting_task(calls, 3)); });
    ASSERT_EQ(submitted.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(submitted.get());
    gate.release.set_value();
    ASSERT_TRUE(eventually([&] { return second->is_complete(); }, 5s));
    EXPECT_EQ(*calls, 3);
    // Frees the only unit for the loop below, where each pass in turn drops its own reservation at
    // the end.
    second.reset();

    // The pool keeps serving.
    for (int i = 0; i < 3; ++i) {
        auto next = pool.reserve_task_slot_for_cores(1);
        ASSERT_TRUE(next);
        auto more = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(next->execute(counting_task(more, 2)));
        ASSERT_TRUE(eventually([&] { return next->is_complete(); }, 5s));
    }
    ASSERT_TRUE(eventually([&] { return pool.queued_item_count() == 0; }));
    EXPECT_EQ(pool.queue_room_taken(), 0u);
}

TEST(TaskExecutor, ExecuteAfterShutdownIsRefused) {
    // Declared outside the block so that the reservation outlives its pool.
    std::shared_ptr<ITaskExecutorReservation> reservation;
    {
        TaskExecutorDomain pool(2, 2);
        reservation = pool.reserve_task_slot_for_cores(1);
    }
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto result = reservation->execute(counting_task(calls, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(result.error().message(), "TaskExecutor is shutting down");
    // The refused task never ran, so the reservation is not complete. It is used up all the same:
    // the next execute reports a task already submitted, not the shutdown.
    EXPECT_FALSE(reservation->is_complete());
    EXPECT_EQ(reservation->execute(counting_task(calls, 1)).error().message(),
              "Cannot execute: task already submitted");
}

TEST(TaskExecutor, WorkersAreNamedAndShutdownDrainsTheQueue) {
    auto names = std::make_shared<std::vector<std::string>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<ITaskExecutorReservation>> reservations;
    {
        // The budget of 6 covers the named task and the five below, whose reservations are all
        // held together.
        TaskExecutorDomain pool(3, 6);
        EXPECT_EQ(pool.worker_count(), 3u);
        auto named = pool.reserve_task_slot_for_cores(1);
        std::promise<std::string> name;
        ASSERT_TRUE(named->execute([&name](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name.set_value(buffer);
            return true;
        }));
        // Searching from position 0 only makes this a prefix test, which leaves the rest of the
        // worker's name free.
        EXPECT_EQ(name.get_future().get().rfind("ke-worker-", 0), 0u);
        for (int i = 0; i < 5; ++i) {
            reservations.push_back(pool.reserve_task_slot_for_cores(1));
            ASSERT_TRUE(reservations.back()->execute(counting_task(calls, 0)));
        }
    }  // joins once every queued task ran
    // No polling is needed, since the pool's destructor has already joined the workers.
    for (auto& r : reservations) EXPECT_TRUE(r->is_complete());
}

// Four threads claim 1 or 2 units each from a budget of 5, so their wishes can reach 8 and
// refusals are part of the normal path. Each granted task is at random waited for, canceled or
// dropped.
TEST(TaskExecutor, StressNeverOvercommitsLosesOrDeadlocks) {
    constexpr std::uint64_t kBudget = 5;
    TaskExecutorDomain pool(3, kBudget);
    std::atomic<bool> stop{false};
    std::atomic<bool> overcommitted{false};
    // Counts the tasks waited for, so the test cannot pass without having followed any to the end.
    std::atomic<std::uint64_t> awaited{0};
    std::atomic<std::uint64_t> lost{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Seeded by thread number, so each thread draws the same sequence in each run, while
            // the interleaving still varies.
            std::mt19937 random(t);
            while (!stop) {
                auto reservation = pool.reserve_task_slot_for_cores(1 + random() % 2);
                if (pool.get_active_task_count() > kBudget) overcommitted = true;
                if (!reservation) {
                    std::this_thread::yield();
                    continue;
                }
                auto steps = static_cast<int>(1 + random() % 5);
                auto calls = std::make_shared<std::atomic<int>>(0);
                if (!reservation->execute(counting_task(calls, steps))) {
                    lost++;
                    continue;
                }
                switch (random() % 3) {
                    case 0:  // wait for it
                        if (!eventually([&] { return reservation->is_complete(); }, 10s)) lost++;
                        // This reservation was not canceled by anyone, so the task must have made
                        // exactly the calls it asked for, neither fewer nor more.
                        if (!reservation->is_canceled() && *calls != steps) lost++;
                        awaited++;
                        break;
                    case 1:  // cancel it
                        reservation->cancel();
                        // Whether the cancel won or the task had already ended, the reservation
                        // must be complete once cancel returns.
                        if (!reservation->is_complete()) lost++;
                        break;
                    default:  // drop it
                        break;
                }
            }
        });
    }
    std::this_thread::sleep_for(2s);
    stop = true;
    // Joining first ensures that each thread's last reservation has gone before the counters are
    // compared with zero.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overcommitted);
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(awaited, 0u);
    // The peak catches an overcommit that fell between the samples taken by the threads.
    EXPECT_LE(pool.get_resource_status().peak, kBudget);
    EXPECT_EQ(pool.get_active_task_count(), 0u);
    ASSERT_TRUE(eventually([&] { return pool.queued_item_count() == 0; }));
    EXPECT_EQ(pool.queue_room_taken(), 0u);
}

TEST(TaskExecutor, TheProcessExecutorIsRegistered) {
    auto executor = query_resource_domain_from_manager<ITaskExecutorDomain>();
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->get_resource_status().name, "task_executor");
    // Only a lower bound is checked, because the capacity depends on how the process was set up.
    EXPECT_GE(executor->get_resource_status().capacity, 1u);
    auto reservation = executor->reserve_task_slot_for_cores(1);
    ASSERT_TRUE(reservation);
    auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(reservation->execute(counting_task(calls, 2)));
    ASSERT_TRUE(eventually([&] { return reservation->is_complete(); }));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Checks settings given at launch, so each case needs a process of its own. The environment
// variable names the case that this process was started for.
TEST(TaskExecutorLaunch, SettingsShapeTheProcessExecutor) {
    const char* launch = std::getenv("KESTREL_DOMAINS_LAUNCH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string which = launch ? launch : "";
    struct Case {
        std::string name;
        std::uint64_t workers;
        std::uint64_t budget;
    };
    // KE_TASK_EXECUTOR_THREADS "0" and "+3" at launch.
    const std::vector<Case> cases = {{"threads_zero", 1, 2}, {"threads_plus_three", 3, 6}};
    for (const Case& c : cases) {
        if (c.name != which) continue;
        auto executor = construct_taskexecutordomain();
        // The constructor function returns an interface pointer, while worker_count and max_slots
        // are read from the concrete class.
        auto* domain = dynamic_cast<TaskExecutorDomain*>(executor.get());
        ASSERT_NE(domain, nullptr);
        EXPECT_EQ(domain->worker_count(), c.workers);
        EXPECT_EQ(domain->max_slots(), c.budget);
        return;
    }
    GTEST_SKIP() << "run with KESTREL_DOMAINS_LAUNCH=threads_zero or threads_plus_three";
}

}  // namespace
}  // namespace kestrel
