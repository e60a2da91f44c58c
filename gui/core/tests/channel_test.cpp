/*
 * Covers the channels that carry values between threads: unbounded, bounded and one-shot, first
 * with plain blocking calls and then read on the UI thread through spawn_receiver. A channel's
 * state follows the lifetime of its two ends, so many tests drop an end by moving it into a
 * block-local variable. A receiver sees the end only after the queue is drained and the last
 * sender is gone, and a sender fails as soon as the receiver is gone. The UI readers deliver
 * values only while run_until_idle runs.
 */
#include "gui/core/channel.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui {
namespace channel_test {
namespace {

TEST(Channel, ValuesArriveInOrderAndTheEndFollowsTheLastSender) {
    auto [tx, rx] = channel<int>();
    // Copying a sender adds another one to the same queue, so the channel stays open until both
    // are destroyed.
    auto tx2 = tx;  // a second producer
    ASSERT_TRUE(tx.send(1).has_value());
    ASSERT_TRUE(tx2.send(2).has_value());
    ASSERT_TRUE(tx.try_send(3).has_value());
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);

    { auto drop = std::move(tx); }
    // The value 3 was sent by the sender that has just gone; it is still delivered, before the
    // queue reports empty.
    auto empty = rx.try_recv();
    EXPECT_EQ(empty.value(), 3);
    ASSERT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(rx.try_recv().error().is_empty());  // tx2 still there

    ASSERT_TRUE(tx2.send(4).has_value());
    { auto drop = std::move(tx2); }
    EXPECT_EQ(rx.recv(), 4);  // queued values outlive the senders
    EXPECT_EQ(rx.recv(), std::nullopt);
    auto end = rx.try_recv();
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(end.error().is_disconnected());
    EXPECT_EQ(end.error().display(), "receiving on a closed channel");
}

TEST(Channel, SendingWithoutAReceiverHandsTheValueBack) {
    auto [tx, rx] = channel<std::unique_ptr<int>>();
    EXPECT_FALSE(tx.is_closed());
    { auto drop = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // A unique_ptr can't be copied, so the failed send has to move the value back out through its
    // error or the caller would lose it.
    auto sent = tx.send(std::make_unique<int>(5));
    ASSERT_FALSE(sent.has_value());
    ASSERT_NE(sent.error().value, nullptr);
    EXPECT_EQ(*sent.error().value, 5);
    EXPECT_EQ(sent.error().display(), "sending on a closed channel");
    auto tried = tx.try_send(std::make_unique<int>(6));
    ASSERT_FALSE(tried.has_value());
    EXPECT_TRUE(tried.error().is_disconnected());
    EXPECT_EQ(*tried.error().value, 6);
}

TEST(Channel, BoundedChannelRefusesWhenFullAndBlocksUntilRoom) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.try_send(1).has_value());
    // The blocking send returns at once here: one of the two places is still free.
    ASSERT_TRUE(tx.send(2).has_value());
    auto full = tx.try_send(3);
    ASSERT_FALSE(full.has_value());
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().value, 3);
    EXPECT_EQ(full.error().display(), "sending on a full channel");

    // A blocking send finishes once the receiver makes room.
    std::thread producer([&tx] { ASSERT_TRUE(tx.send(3).has_value()); });
    // This must come before the join: the producer may be waiting for a place, and only a receive
    // frees one. Taking 1 leaves 2 queued, with room for 3.
    EXPECT_EQ(rx.recv(), 1);
    producer.join();
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, BlockedSenderFailsWhenTheReceiverGoes) {
    auto [tx, rx] = bounded_channel<std::string>(1);
    ASSERT_TRUE(tx.send("first").has_value());
    std::string returned;
    // The single place is taken by "first", so this send can't succeed. Whether the receiver goes
    // before the send starts or while it waits, the result is the same error holding "second".
    std::thread producer([&tx, &returned] {
        auto r = tx.send("second");
        ASSERT_FALSE(r.has_value());
        returned = r.error().value;
    });
    { auto drop = std::move(rx); }
    // Joining first makes the thread's write to the string visible here.
    producer.join();
    EXPECT_EQ(returned, "second");
}

TEST(Channel, BlockedReceiverSeesTheEndWhenTheLastSenderGoes) {
    auto [tx, rx] = channel<int>();
    // Starts with a value, so that an empty result can only come from recv.
    std::optional<int> got = 7;
    std::thread reader([&rx, &got] { got = rx.recv(); });
    { auto drop = std::move(tx); }
    reader.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    // Sixteen places for 8000 values make the producers block again and again, so waking up is
    // tested along with order.
    auto [tx, rx] = bounded_channel<std::pair<int, int>>(16);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread owns its own copy of the sender. The original is dropped after the loop, as
        // otherwise recv would wait for ever once the threads were done.
        producers.emplace_back([p, sender = tx] mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({p, i}).has_value());
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto v = rx.recv()) {
        // The next number due from this producer. Values of different producers may interleave
        // freely, but each producer's own must count up from 0 without a gap.
        auto& expected = next[static_cast<std::size_t>(v->first)];
        EXPECT_EQ(v->second, expected);
        expected = v->second + 1;
        ++total;
    }
    // Joined only after the channel is drained: with a full queue the producers would wait for a
    // receive that never came.
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(ChannelErrors, DisplayTexts) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {SendError<int>{1}.display(), "sending on a closed channel"},
        {TrySendError<int>{TrySendError<int>::Kind::Full, 1}.display(), "sending on a full channel"},
        {TrySendError<int>{TrySendError<int>::Kind::Disconnected, 1}.display(),
         "sending on a closed channel"},
        {TryRecvError{TryRecvError::Kind::Empty}.display(), "receiving on an empty channel"},
        {TryRecvError{TryRecvError::Kind::Disconnected}.display(), "receiving on a closed channel"},
        {EntityGone{}.display(), "entity released"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Oneshot, ReplyCrossesThreads) {
    auto [tx, rx] = oneshot<std::string>();
    std::thread replier([tx = std::move(tx)] mutable { ASSERT_TRUE(tx.send("pong").has_value()); });
    EXPECT_EQ(rx.recv(), "pong");
    replier.join();
}

TEST(Oneshot, DisconnectBothWays) {
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_TRUE(rx.try_recv().error().is_empty());
        { auto drop = std::move(tx); }
        EXPECT_TRUE(rx.try_recv().error().is_disconnected());
        EXPECT_EQ(rx.recv(), std::nullopt);
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_FALSE(tx.is_closed());
        { auto drop = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        auto sent = tx.send(3);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().value, 3);
    }
    {
        auto [tx, rx] = oneshot<int>();
        ASSERT_TRUE(tx.send(1).has_value());
        EXPECT_EQ(rx.try_recv().value(), 1);
        // The sender is still in scope, but having sent its one value it counts as gone.
        EXPECT_TRUE(rx.try_recv().error().is_disconnected());  // spent
    }
}

TEST(OneshotDeathTest, SendingTwiceStops) {
    // This style starts the test program anew for the dying statement instead of only forking,
    // which suits code that may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto [tx, rx] = oneshot<int>();
    (void)tx.send(1);
    EXPECT_DEATH((void)tx.send(2), "a one-shot sender sends once");
}

TEST(ChannelDeathTest, ZeroCapacityStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)bounded_channel<int>(0), "a bounded channel holds at least one value");
}

// ---- reading channels on the UI thread ----

struct Fixture : ::testing::Test {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    App app{clock};
};

using UiReader = Fixture;

TEST_F(UiReader, ValuesFromAnotherThreadArriveOnTheUiThreadInOrder) {
    auto [tx, rx] = channel<int>();
    std::vector<int> got;
    std::vector<std::thread::id> threads;
    // The handle must be kept for as long as the values are wanted; the handler writes to locals
    // declared before it, which therefore outlive it.
    auto reader = app.spawn_receiver(std::move(rx), [&](int v, App&) {
        got.push_back(v);
        threads.push_back(std::this_thread::get_id());
    });
    std::thread producer([tx = std::move(tx)] mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i).has_value());
    });
    producer.join();  // the sender is gone after this: the reader sees the end too
    // Nothing is handled before this call, since the producer only queues; the handlers run inside
    // it, on the calling thread.
    app.run_until_idle();
    ASSERT_EQ(got.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(got[i], static_cast<int>(i));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(UiReader, ValuesQueuedBeforeTheReaderStartsAreRead) {
    auto [tx, rx] = channel<std::string>();
    ASSERT_TRUE(tx.send("early").has_value());
    std::vector<std::string> got;
    auto reader = app.spawn_receiver(std::move(rx), [&](std::string v, App&) { got.push_back(v); });
    app.run_until_idle();
    // The reader has drained the queue and gone idle by now; a later send has to wake it again.
    ASSERT_TRUE(tx.send("late").has_value());
    app.run_until_idle();
    EXPECT_EQ(got, (std::vector<std::string>{"early", "late"}));
}

TEST_F(UiReader, DroppingTheReaderClosesTheChannelForSenders) {
    auto [tx, rx] = channel<int>();
    int got = 0;
    {
        auto reader = app.spawn_receiver(std::move(rx), [&](int, App&) { ++got; });
        ASSERT_TRUE(tx.send(1).has_value());
        app.run_until_idle();
    }
    EXPECT_TRUE(tx.is_closed());
    // The receiver went with the reader's handle, so the value is refused rather than queued, and
    // the count stays at 1.
    EXPECT_FALSE(tx.send(2).has_value());
    app.run_until_idle();
    EXPECT_EQ(got, 1);
}

TEST_F(UiReader, ReaderReturningFalseStops) {
    auto [tx, rx] = channel<int>();
    std::vector<int> got;
    // A handler that returns bool decides whether to go on: 1 < 2 continues, 2 < 2 stops, so 3 and
    // 4 are never handled although they were queued before the reader ran.
    auto reader = app.spawn_receiver(std::move(rx), [&](int v, App&) {
        got.push_back(v);
        return v < 2;
    });
    for (int i = 1; i <= 4; ++i) (void)tx.send(i);
    app.run_until_idle();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_TRUE(tx.is_closed());
}

// A live-input-shaped model: two listening tasks started when it is built, each holding the
// model weakly and owned by it.
struct Listener {
    std::vector<int> events;
    int source_changes = 0;
    Task events_task;
    Task sources_task;
};

Entity<Listener> make_listener(App& app, Receiver<int> events, Receiver<std::monostate> sources) {
    // The tasks are created from the Context before the Listener exists as an entity; storing them
    // in the returned value ties their lifetime to it.
    return app.make<Listener>([&](Context<Listener>& cx) {
        Listener l;
        l.events_task =
            cx.spawn_receiver(std::move(events), [](Listener& self, int v, Context<Listener>& lcx) {
                self.events.push_back(v);
                // Each event notifies the model's observers, whereas a source change below only
                // counts: three events and one change give three notifications.
                lcx.notify();
            });
        l.sources_task = cx.spawn_receiver(
            std::move(sources),
            [](Listener& self, std::monostate, Context<Listener>&) { ++self.source_changes; });
        return l;
    });
}

TEST_F(UiReader, ModelReadersApplyValuesAndStopWithTheModel) {
    auto [etx, erx] = channel<int>();
    auto [stx, srx] = channel<std::monostate>();
    auto listener = make_listener(app, std::move(erx), std::move(srx));
    int notified = 0;
    auto sub = app.observe(listener, [&](const Entity<Listener>&, App&) { ++notified; });

    // The thread gets copies of the senders; the originals stay here so that the test can ask
    // later whether the channels have closed.
    std::thread midi([etx = etx, stx = stx] mutable {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(etx.send(60 + i).has_value());
        ASSERT_TRUE(stx.send({}).has_value());
    });
    midi.join();
    app.run_until_idle();
    EXPECT_EQ(listener.read(app).events, (std::vector<int>{60, 61, 62}));
    EXPECT_EQ(listener.read(app).source_changes, 1);
    EXPECT_EQ(notified, 3);

    sub = Subscription();
    listener = Entity<Listener>();
    // Dropping the model dropped its tasks, and with them the receivers.
    EXPECT_TRUE(etx.is_closed());
    EXPECT_TRUE(stx.is_closed());
}

TEST_F(UiReader, ReaderHoldingAGoneModelStopsAtTheNextValue) {
    struct Sink {
        std::vector<int> got;
    };
    auto sink = app.insert(Sink{});
    auto [tx, rx] = channel<int>();
    // The reader is given only a weak handle, and the task is detached, so no handle here can stop
    // it; it has to end by itself.
    app.spawn_receiver(std::move(rx), sink.downgrade(),
                       [](Sink& s, int v, Context<Sink>&) { s.got.push_back(v); })
        .detach();
    (void)tx.send(1);
    app.run_until_idle();
    EXPECT_EQ(sink.read(app).got, (std::vector<int>{1}));
    // An idle reader keeps the channel open.
    EXPECT_FALSE(tx.is_closed());

    // The last strong handle goes, but the waiting reader doesn't notice until a value wakes it.
    sink = Entity<Sink>();
    ASSERT_TRUE(tx.send(2).has_value());  // taken by the reader, which finds the model gone
    app.run_until_idle();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(3).has_value());
}

TEST_F(UiReader, ReaderEndsWhenEverySenderIsGone) {
    auto [tx, rx] = channel<int>();
    int got = 0;
    auto reader = app.spawn_receiver(std::move(rx), [&](int, App&) { ++got; });
    (void)tx.send(1);
    { auto drop = std::move(tx); }
    app.run_until_idle();
    // The value queued before the sender went is still handled, and the end itself doesn't call
    // the handler.
    EXPECT_EQ(got, 1);
}

}  // namespace
}  // namespace channel_test
}  // namespace velmora::gui
