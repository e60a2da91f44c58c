// Dropping an App while background work waits on something the UI side holds.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"
#include "gui/core/channel.hpp"

namespace velmora::gui {
namespace {

using namespace std::chrono_literals;

// Runs `body` (which makes and drops its own App) on a thread of its own; false when it
// has not finished after a generous wait, i.e. it hangs. A hung thread is left behind.
bool finishes(std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread runner([body = std::move(body), done] {
        body();
        done->set_value();
    });
    if (finished.wait_for(60s) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

TEST(AppShutdown, BackgroundSenderBlockedOnAFullReaderChannelIsReleased) {
    auto send_failed = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(finishes([send_failed] {
        App app;
        auto [tx, rx] = bounded_channel<int>(1);
        app.spawn_receiver(std::move(rx), [](int, App&) {}).detach();
        std::promise<void> started;
        auto started_future = started.get_future();
        app.background_spawn(
               [tx = std::move(tx), &started, send_failed]() mutable {
                   (void)tx.send(1);
                   started.set_value();
                   // The queue is full and nobody runs the UI queue: this waits until the
                   // reader goes.
                   *send_failed = !tx.send(2).has_value();
               },
               [](App&) {})
            .detach();
        started_future.wait();
    }));
    EXPECT_TRUE(*send_failed);
}

TEST(AppShutdown, BackgroundReceiverWaitingOnSendersHeldByUiWorkIsReleased) {
    // The senders sit in a queued task, a timer and a subscription that never run.
    EXPECT_TRUE(finishes([] {
        auto clock = std::make_shared<TestClock>();
        Entity<int> entity;  // outlives the App, so its subscription is still there when it goes
        App app(clock);
        auto [tx, rx] = channel<int>();
        auto [reply_tx, reply_rx] = oneshot<int>();
        std::promise<void> started;
        auto started_future = started.get_future();
        app.background_spawn(
               [rx = std::move(rx), reply_rx = std::move(reply_rx), &started]() mutable {
                   started.set_value();
                   while (rx.recv()) {}
                   (void)reply_rx.recv();
               },
               [](App&) {})
            .detach();
        started_future.wait();
        app.spawn([reply_tx = std::move(reply_tx)](App&) mutable { (void)reply_tx.send(1); }).detach();
        app.after(1h, [tx = tx](App&) {}).detach();
        entity = app.insert(0);
        app.observe(entity, [tx = tx](const Entity<int>&, App&) {}).detach();
        app.spawn([tx = std::move(tx)](App&) {}).detach();
    }));
}

TEST(AppShutdown, RunningBackgroundTasksWaitingOnSendersHeldByQueuedTasksAreReleased) {
    // Four tasks fill the pool (it never has more than four workers) and wait on their
    // channels; the senders sit in a fifth task still queued behind them, which never runs.
    EXPECT_TRUE(finishes([] {
        App app;
        auto started = std::make_shared<std::atomic<int>>(0);
        std::vector<Sender<int>> senders;
        for (int i = 0; i < 4; ++i) {
            auto [tx, rx] = channel<int>();
            senders.push_back(std::move(tx));
            app.background_spawn(
                   [rx = std::move(rx), started]() mutable {
                       ++*started;
                       while (rx.recv()) {}
                   },
                   [](App&) {})
                .detach();
        }
        app.background_spawn([senders = std::move(senders)]() mutable { senders.clear(); }, [](App&) {})
            .detach();
        // Every pool has at least two workers.
        while (started->load() < 2) std::this_thread::yield();
    }));
}

}  // namespace
}  // namespace velmora::gui
