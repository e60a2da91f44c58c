/*
 * Pins down how models held by an App are read, updated and released, and when their notifications
 * and events reach handlers. A typical test inserts a model, registers handlers whose Subscription
 * it keeps in a local, runs update and compares what the handlers recorded. Effects queued by
 * notify and emit are delivered before the outermost update returns, so expectations follow that
 * call directly with no separate flush. Handlers write to the test's locals by reference, which is
 * why logs and counters are declared ahead of the subscriptions. The death tests expect the
 * process to stop when a model is used reentrantly, from another thread or through another App.
 */
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui {
namespace {

struct Counter {
    int value = 0;
};

struct Renamed {
    std::string to;
};
// Carries no data: the type alone decides which subscribers run.
struct Cleared {};

struct Log {
    std::vector<std::string> lines;
};

TEST(Entity, MakeReadUpdateAndWeakHandles) {
    App app;
    auto counter = app.insert(Counter{3});
    EXPECT_EQ(counter.read(app).value, 3);
    // The callback's return value comes back out of update, so 3 doubled is both stored in the
    // model and returned here as 6.
    const int doubled = counter.update(app, [](Counter& c, Context<Counter>&) {
        c.value *= 2;
        return c.value;
    });
    EXPECT_EQ(doubled, 6);

    // A weak handle names the same entity but does not keep it alive, which the reassignment
    // further down relies on.
    auto weak = counter.downgrade();
    EXPECT_EQ(weak.entity_id(), counter.entity_id());
    // The entity may be gone by the time a weak handle is used, so the result is wrapped and must
    // be checked before it is read. Here the model goes from 6 to 7.
    auto through_weak = weak.update(app, [](Counter& c, Context<Counter>&) { return ++c.value; });
    ASSERT_TRUE(through_weak.has_value());
    EXPECT_EQ(*through_weak, 7);

    // Overwriting the one strong handle with an empty one releases the model at once; the weak
    // handle stays usable and reports the loss.
    counter = Entity<Counter>();
    EXPECT_TRUE(weak.is_gone());
    EXPECT_FALSE(weak.upgrade().has_value());
    // With a callback that returns nothing, the result still tells success from failure and
    // carries the error.
    auto gone = weak.update(app, [](Counter&, Context<Counter>&) {});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().display(), "entity released");
}

TEST(Entity, DistinctEntitiesHaveDistinctIds) {
    App app;
    auto a = app.insert(Counter{});
    auto b = app.insert(Counter{});
    // Both models hold the value 0, so ids and equality follow the entity and not its contents.
    // Going through a weak handle and back yields a handle equal to the first.
    EXPECT_NE(a.entity_id(), b.entity_id());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a.downgrade().upgrade().value());
}

TEST(Entity, ObserversRunOnlyAfterTheOutermostUpdate) {
    App app;
    auto counter = app.insert(Counter{});
    std::vector<int> seen;
    auto sub =
        app.observe(counter, [&](const Entity<Counter>& c, App& a) { seen.push_back(c.read(a).value); });

    counter.update(app, [&](Counter& c, Context<Counter>& cx) {
        c.value = 1;
        cx.notify();
        EXPECT_TRUE(seen.empty()) << "observer ran inside the update";
        c.value = 2;
        cx.notify();  // coalesces with the first
    });
    // Two notifies in one update give one delivery, and the observer reads the model at that
    // point, so it records the final 2 and not the 1 in between.
    EXPECT_EQ(seen, (std::vector<int>{2}));

    // An update without notify tells nobody.
    counter.update(app, [](Counter& c, Context<Counter>&) { c.value = 9; });
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST(Entity, EffectsOfNestedUpdatesAreDeliveredInQueueOrder) {
    App app;
    auto a = app.insert(Counter{});
    auto b = app.insert(Counter{});
    std::vector<std::string> log;
    auto s1 = app.observe(a, [&](const Entity<Counter>&, App&) { log.push_back("a notified"); });
    auto s2 = app.observe(b, [&](const Entity<Counter>&, App&) { log.push_back("b notified"); });
    auto s3 = app.subscribe<Renamed>(
        a, [&](const Entity<Counter>&, const Renamed& e, App&) { log.push_back("a renamed " + e.to); });
    auto s4 = app.subscribe<Cleared>(
        a, [&](const Entity<Counter>&, const Cleared&, App&) { log.push_back("a cleared"); });

    a.update(app, [&](Counter&, Context<Counter>& cx) {
        cx.notify();
        // The nested update goes through cx, since a's update is still open. Its end delivers
        // nothing: b's notification waits in the same queue behind a's.
        b.update(cx, [&](Counter&, Context<Counter>& bcx) {
            bcx.notify();
            log.push_back("inner update ends");
        });
        EXPECT_EQ(log, (std::vector<std::string>{"inner update ends"}));
        cx.emit(Renamed{"x"});
        cx.emit(Cleared{});
        cx.emit(Renamed{"y"});
    });
    // The log repeats the order of queueing: a's notify, b's notify, then x, cleared and y. The
    // Cleared subscriber was registered last yet runs between the two renames, so registration
    // order has no say across different effects.
    EXPECT_EQ(log, (std::vector<std::string>{"inner update ends", "a notified", "b notified", "a renamed x",
                                             "a cleared", "a renamed y"}));
}

TEST(Entity, EffectsQueuedByObserversFollowThoseAlreadyQueued) {
    App app;
    auto a = app.insert(Counter{});
    auto b = app.insert(Counter{});
    std::vector<std::string> log;
    // When a changes, its first observer updates b; b's observer must run after a's second one.
    auto s1 = app.observe(a, [&](const Entity<Counter>&, App& ap) {
        log.push_back("a first");
        // The delivery already under way picks up b's notification after it has finished with a's,
        // so this update returns before b's observer has run.
        b.update(ap, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    });
    auto s2 = app.observe(a, [&](const Entity<Counter>&, App&) { log.push_back("a second"); });
    auto s3 = app.observe(b, [&](const Entity<Counter>&, App&) { log.push_back("b"); });
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(log, (std::vector<std::string>{"a first", "a second", "b"}));
}

TEST(Entity, DroppingASubscriptionEndsDelivery) {
    App app;
    auto counter = app.insert(Counter{});
    int notified = 0;
    int events = 0;
    // Each call queues one notification and one event, so both counters should move in step.
    auto notify = [&] {
        counter.update(app, [](Counter&, Context<Counter>& cx) {
            cx.notify();
            cx.emit(Cleared{});
        });
    };
    {
        // Both handles belong to this block, so its closing brace ends the observer, and the event
        // handler through the Subscription it was moved into.
        auto obs = app.observe(counter, [&](const Entity<Counter>&, App&) { ++notified; });
        auto sub =
            app.subscribe<Cleared>(counter, [&](const Entity<Counter>&, const Cleared&, App&) { ++events; });
        notify();
        // A moved subscription keeps delivering.
        Subscription moved = std::move(sub);
        notify();
    }
    // Third round, after both subscriptions have ended: the totals stay at 2 from the two rounds
    // inside the block.
    notify();
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(events, 2);
}

TEST(Entity, ASubscriptionDroppedByAnEarlierHandlerMissesTheQueuedEffect) {
    App app;
    auto counter = app.insert(Counter{});
    int second = 0;
    // Declared ahead of the first observer so that its handler can capture it by reference and
    // drop it.
    Subscription later;
    // Observers of one entity run in the order they were registered, so this one ends the other
    // just before its turn.
    auto first = app.observe(counter, [&](const Entity<Counter>&, App&) { later = Subscription(); });
    later = app.observe(counter, [&](const Entity<Counter>&, App&) { ++second; });
    counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    // The notification was queued while both subscriptions were live. Staying at 0 shows that a
    // handler must still be subscribed when its turn comes, not just when the effect is queued.
    EXPECT_EQ(second, 0);
}

TEST(Entity, EventsReachOnlySubscribersOfTheirType) {
    App app;
    auto counter = app.insert(Counter{});
    std::vector<std::string> renames;
    int cleared = 0;
    int notified = 0;
    auto s1 = app.subscribe<Renamed>(
        counter, [&](const Entity<Counter>&, const Renamed& e, App&) { renames.push_back(e.to); });
    auto s2 =
        app.subscribe<Cleared>(counter, [&](const Entity<Counter>&, const Cleared&, App&) { ++cleared; });
    auto s3 = app.observe(counter, [&](const Entity<Counter>&, App&) { ++notified; });
    counter.update(app, [](Counter&, Context<Counter>& cx) {
        cx.emit(Renamed{"one"});
        cx.emit(Renamed{"two"});  // events never coalesce
    });
    EXPECT_EQ(renames, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(cleared, 0);
    // Emitting an event is not a change notification, so a model that wants its observers to run
    // has to call notify as well.
    EXPECT_EQ(notified, 0);
}

TEST(Entity, HandlerReturningFalseUnsubscribes) {
    App app;
    auto counter = app.insert(Counter{});
    int calls = 0;
    // A handler may return a bool, and false ends its subscription even though sub is still held
    // by the test.
    auto sub = app.observe(counter, [&](const Entity<Counter>&, App&) {
        ++calls;
        return false;
    });
    // Three separate updates, so coalescing cannot explain the single call: the first delivery
    // returns false and the other two find no handler.
    for (int i = 0; i < 3; ++i) counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 1);
}

// A model that reacts to another, in the shape the models use: subscriptions live in the
// model and end with it.
struct Mirror {
    // The value last read from the source, not a count of copies made.
    int copies = 0;
    std::vector<std::string> names;
    Subscription on_change;
    Subscription on_rename;
};

// Builds the model inside make because its handlers are bound through a Context, which exists
// there before the Mirror value does. The handlers are given self at delivery time; capturing the
// local m by reference would leave them dangling once it is returned.
Entity<Mirror> make_mirror(App& app, const Entity<Counter>& source) {
    return app.make<Mirror>([&](Context<Mirror>& cx) {
        Mirror m;
        m.on_change = cx.observe(source, [](Mirror& self, const Entity<Counter>& src, Context<Mirror>& mcx) {
            self.copies = src.read(mcx).value;
            // Passes the change on: without this, whoever observes the mirror would not hear that
            // copies has changed.
            mcx.notify();
        });
        m.on_rename = cx.subscribe<Renamed>(source, [](Mirror& self, const Entity<Counter>&, const Renamed& e,
                                                       Context<Mirror>&) { self.names.push_back(e.to); });
        return m;
    });
}

TEST(Entity, ContextSubscriptionsUpdateTheSubscriberAndEndWithIt) {
    App app;
    auto source = app.insert(Counter{});
    auto mirror = make_mirror(app, source);
    int mirror_notified = 0;
    auto watch = app.observe(mirror, [&](const Entity<Mirror>&, App&) { ++mirror_notified; });

    // Queues a change, then a rename. The change handler copies 5 and queues the mirror's own
    // notification; the rename handler appends the name and queues nothing, so watch counts 1.
    source.update(app, [](Counter& c, Context<Counter>& cx) {
        c.value = 5;
        cx.notify();
        cx.emit(Renamed{"bass"});
    });
    EXPECT_EQ(mirror.read(app).copies, 5);
    EXPECT_EQ(mirror.read(app).names, (std::vector<std::string>{"bass"}));
    EXPECT_EQ(mirror_notified, 1);  // the mirror's own notify, delivered in the same flush

    auto weak_mirror = mirror.downgrade();
    watch = Subscription();
    mirror = Entity<Mirror>();
    // The mirror stores subscriptions whose handlers act on the mirror itself. That it goes with
    // its last outside handle shows they do not keep it alive.
    EXPECT_TRUE(weak_mirror.is_gone());
    source.update(app, [](Counter&, Context<Counter>& cx) {
        cx.notify();
        cx.emit(Renamed{"gone"});
    });  // nothing to deliver to, nothing breaks
}

TEST(Entity, DetachedSubscriptionLivesAsLongAsTheObservedEntity) {
    App app;
    auto counter = app.insert(Counter{});
    int calls = 0;
    // Detaching gives up the handle without ending the subscription. Letting the returned
    // Subscription be destroyed at the end of this statement would end it instead.
    app.observe(counter, [&](const Entity<Counter>&, App&) { ++calls; }).detach();
    counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 2);
}

TEST(Entity, DetachedContextSubscriptionEndsWithTheSubscriber) {
    App app;
    auto source = app.insert(Counter{});
    int calls = 0;
    auto listener = app.make<Counter>([&](Context<Counter>& cx) {
        // Detached, but still bound to the listener through its Context, so the listener's
        // lifetime is the limit.
        cx.observe(source, [&](Counter&, const Entity<Counter>&, Context<Counter>&) { ++calls; }).detach();
        return Counter{};
    });
    source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    // The source lives on and notifies once more, yet calls stays at 1 because the subscriber is
    // gone.
    listener = Entity<Counter>();
    source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 1);
}

TEST(Entity, HandlersAddedOrEndedDuringADeliveryTakeEffectFromTheNext) {
    App app;
    auto counter = app.insert(Counter{});
    std::vector<std::string> log;
    Subscription added;
    // Captured by its own handler, which resets it while that handler is running.
    Subscription own;
    bool adding = true;
    auto first = app.observe(counter, [&](const Entity<Counter>&, App& a) {
        log.push_back("first");
        // The exchange lets the handler be added in the first round only; without it each round
        // would replace the subscription in added.
        if (std::exchange(adding, false))
            added = a.observe(counter, [&](const Entity<Counter>&, App&) { log.push_back("added"); });
    });
    own = app.observe(counter, [&](const Entity<Counter>&, App&) {
        log.push_back("ends itself");
        own = Subscription();
    });
    auto last = app.observe(counter, [&](const Entity<Counter>&, App&) { log.push_back("last"); });
    for (int i = 0; i < 2; ++i) counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    // Round one runs the three handlers present at its start; the one added midway has to wait.
    // Round two has lost the handler that ended itself, and the added one runs after last because
    // it was registered later.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "ends itself", "last", "first", "last", "added"}));
}

TEST(Entity, AnEntityReleasedByItsObserverIsDeliveredNoFurther) {
    App app;
    auto counter = app.insert(Counter{});
    int later = 0;
    app.observe(counter, [&](const Entity<Counter>&, App&) { counter = Entity<Counter>(); }).detach();
    app.observe(counter, [&](const Entity<Counter>&, App&) { ++later; }).detach();
    // Notified inside another entity's update, so that nothing else holds it while its
    // observers run.
    auto outer = app.insert(Counter{});
    outer.update(app, [&](Counter&, Context<Counter>& cx) {
        counter.update(cx, [](Counter&, Context<Counter>& ccx) { ccx.notify(); });
    });
    // The first observer emptied this handle, which was the last one. The second observer is
    // skipped although its subscription was detached and never ended by hand.
    EXPECT_FALSE(counter);
    EXPECT_EQ(later, 0);
}

// A relay takes an observer's place in the emitter's handlers: the subscriber's own
// notification is queued where a callback that notifies would queue it.
TEST(Entity, ARelayNotifiesTheSubscriberInObservationOrder) {
    App app;
    auto a = app.insert(Counter{});
    auto b = app.insert(Counter{});
    std::vector<std::string> log;
    auto view = app.make<Counter>([&](Context<Counter>& cx) {
        // Ties a notification from a to one from the view without a callback of its own. Being
        // made here, the relay stands ahead of s1 among a's handlers.
        cx.notify_on(a).detach();
        cx.notify_on(b).detach();
        return Counter{};
    });
    auto s1 = app.observe(a, [&](const Entity<Counter>&, App&) { log.push_back("a"); });
    auto s2 = app.observe(view, [&](const Entity<Counter>&, App&) { log.push_back("view"); });
    auto s3 = app.observe(b, [&](const Entity<Counter>&, App&) { log.push_back("b"); });
    // Queues a, then b. Delivering a runs the relay, which queues the view behind b, and then logs
    // a; b is logged next and the view last.
    a.update(app, [&](Counter&, Context<Counter>& cx) {
        cx.notify();
        b.update(cx, [](Counter&, Context<Counter>& bcx) { bcx.notify(); });
    });
    // The view's notification, queued behind b's, is still queued when b's relay runs.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "view"}));
    // With b silent, the view directly follows a. The relay runs before s1 but just queues the
    // view, so a is still logged first.
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "view", "a", "view"}));
}

TEST(Entity, ARelayEndsWithItsSubscriptionAndWithTheSubscriber) {
    App app;
    auto source = app.insert(Counter{});
    auto notify = [&] { source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); }); };
    // Kept outside the make callback so that the relay can be ended while its subscriber lives on.
    Subscription relay;
    auto kept = app.make<Counter>([&](Context<Counter>& cx) {
        relay = cx.notify_on(source);
        return Counter{};
    });
    auto dropped = app.make<Counter>([&](Context<Counter>& cx) {
        cx.notify_on(source).detach();
        return Counter{};
    });
    int kept_calls = 0;
    int dropped_calls = 0;
    auto w1 = app.observe(kept, [&](const Entity<Counter>&, App&) { ++kept_calls; });
    auto w2 = app.observe(dropped, [&](const Entity<Counter>&, App&) { ++dropped_calls; });
    notify();
    // The two relays end in different ways: this one by its handle while kept stays alive, the
    // other because its subscriber is released. Both counts stay at 1 through the next two rounds.
    relay = Subscription();
    dropped = Entity<Counter>();
    notify();
    notify();
    EXPECT_EQ(kept_calls, 1);
    EXPECT_EQ(dropped_calls, 1);
}

// The relay follows whether its subscriber is observed as observers come and go: the last one
// ended by its owner, or ending itself during a delivery, and a new one after either.
TEST(Entity, ARelayReachesItsSubscriberWheneverSomethingObservesIt) {
    App app;
    auto source = app.insert(Counter{});
    auto notify = [&] { source.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); }); };
    auto view = app.make<Counter>([&](Context<Counter>& cx) {
        cx.notify_on(source).detach();
        return Counter{};
    });
    int calls = 0;
    auto count = [&](const Entity<Counter>&, App&) { ++calls; };
    notify();  // nothing observes the view yet
    // The earlier notification is not replayed to a late observer, so calls reaches 1 comes from
    // the next notify alone.
    Subscription watch = app.observe(view, count);
    notify();
    EXPECT_EQ(calls, 1);
    watch = Subscription();
    notify();
    EXPECT_EQ(calls, 1);
    // Counts once and then ends itself from inside the delivery, so of the two notifies that
    // follow only the first counts and calls goes from 1 to 2.
    watch = app.observe(view, [&](const Entity<Counter>&, App&) {
        ++calls;
        watch = Subscription();
    });
    notify();
    notify();
    EXPECT_EQ(calls, 2);
    // The relay was set up once, in make. A new observer is enough for it to reach the view again,
    // bringing calls to 3.
    watch = app.observe(view, count);
    notify();
    EXPECT_EQ(calls, 3);
}

// Records the thread that destroys it. The log is shared, so it outlives both the model and the
// App.
struct Tracked {
    std::shared_ptr<std::vector<std::thread::id>> destroyed_on;
    Tracked(std::shared_ptr<std::vector<std::thread::id>> d) : destroyed_on(std::move(d)) {}
    // Moving empties the source's pointer, so temporaries left behind on the way into the App
    // record nothing. It has to be spelled out because a declared destructor suppresses the
    // implicit move.
    Tracked(Tracked&&) = default;
    ~Tracked() {
        if (destroyed_on) destroyed_on->push_back(std::this_thread::get_id());
    }
};

TEST(Entity, LastHandleDroppedElsewhereDestroysTheModelOnTheUiThread) {
    App app;
    auto log = std::make_shared<std::vector<std::thread::id>>();
    auto entity = app.insert(Tracked(log));
    // The handle is moved into the thread, leaving none here, and the lambda is mutable so that it
    // can empty its capture. Joining makes sure the drop has happened before the log is checked.
    std::thread([e = std::move(entity)]() mutable { e = Entity<Tracked>(); }).join();
    EXPECT_TRUE(log->empty());
    // Dropping the handle elsewhere left the model alive; it is destroyed when the UI thread runs
    // its queue.
    app.run_until_idle();
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->front(), std::this_thread::get_id());
}

TEST(Entity, ModelsStillAliveWhenTheAppGoesAreSafe) {
    auto log = std::make_shared<std::vector<std::thread::id>>();
    // Both handles are declared outside the block so that they outlive the App that owns their
    // models.
    Entity<Tracked> survivor;
    Entity<Counter> source;
    {
        App app;
        survivor = app.insert(Tracked(log));
        source = app.insert(Counter{});
        auto mirror = make_mirror(app, source);
        auto sub = app.observe(source, [](const Entity<Counter>&, App&) {});
        // Leaves a handler registered on the source when the App goes, with no handle left to end
        // it.
        sub.detach();
    }
    survivor = Entity<Tracked>();
    source = Entity<Counter>();
    // Exactly one destruction, with no second one when the handle is emptied later. The test does
    // not settle which of the two steps causes it.
    EXPECT_EQ(log->size(), 1u);
}

struct Probe {
    // A plain pointer into the test's vector, so the probe has to be destroyed before that vector
    // is.
    std::vector<std::string>* log;
    explicit Probe(std::vector<std::string>* l) : log(l) {}
    // Takes the log away from the source, so a moved-from temporary adds no line and the single
    // entry stands for the model itself.
    Probe(Probe&& other) noexcept : log(std::exchange(other.log, nullptr)) {}
    ~Probe() {
        if (log) log->push_back("destroyed");
    }
};

TEST(Entity, DroppingTheLastHandleInsideItsOwnUpdateEndsTheUpdateFirst) {
    // The update keeps the object until it has ended: the notification it queued is
    // delivered, and only then is the object destroyed.
    App app;
    std::vector<std::string> log;
    auto entity = app.insert(Probe(&log));
    auto sub = app.observe(entity, [&](const Entity<Probe>&, App&) { log.push_back("observed"); });
    entity.update(app, [&](Probe&, Context<Probe>& cx) {
        cx.notify();
        // Drops the last handle while the callback still holds a reference to the model.
        entity = Entity<Probe>();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"observed", "destroyed"}));
}

// ---- broken invariants ----

using EntityDeathTest = ::testing::Test;

TEST_F(EntityDeathTest, UpdatingAnEntityInsideItsOwnUpdateStops) {
    // This style runs the child by starting the test binary afresh instead of continuing from a
    // bare fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app;
    auto counter = app.insert(Counter{});
    // The statement runs in a child process, so in this one the counter is untouched, still 0 and
    // free for the second half of the test.
    EXPECT_DEATH(counter.update(app,
                                [&](Counter&, Context<Counter>& cx) {
                                    counter.update(cx, [](Counter&, Context<Counter>&) {});
                                }),
                 "invariant broken: an entity is never updated while it is already being updated");
    // Observers never run inside updates, so an observer may update the entity it observes.
    int seen = 0;
    auto sub = app.observe(counter, [&](const Entity<Counter>& c, App& a) {
        // Raises the value from 0 to 1 and does not notify: a notify here would queue another
        // delivery to this same observer.
        c.update(a, [&](Counter& v, Context<Counter>&) { seen = ++v.value; });
    });
    counter.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(seen, 1);
}

TEST_F(EntityDeathTest, ReadingAnEntityWhileItIsUpdatedStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app;
    auto counter = app.insert(Counter{});
    // Inside an update the model is reached through the reference passed to the callback; going
    // through the handle stops the program even for a read.
    EXPECT_DEATH(counter.update(app, [&](Counter&, Context<Counter>& cx) { (void)counter.read(cx); }),
                 "invariant broken: an entity is never read while it is being updated");
}

TEST_F(EntityDeathTest, UpdatingDuringConstructionStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app;
    EXPECT_DEATH(app.make<Counter>([&](Context<Counter>& cx) {
        // The Context already has a handle to the entity although its value has not been returned
        // yet. Construction counts as an update, so this meets the same check as a nested one.
        cx.entity().update(cx, [](Counter&, Context<Counter>&) {});
        return Counter{};
    }),
                 "already being updated");
}

TEST_F(EntityDeathTest, UsingAnEntityOffTheUiThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app;
    auto counter = app.insert(Counter{});
    // The failed check ends the whole child process from the second thread; the join keeps the
    // child from finishing before that.
    EXPECT_DEATH(std::thread([&] { counter.update(app, [](Counter&, Context<Counter>&) {}); }).join(),
                 "used only on their App's UI thread");
}

TEST_F(EntityDeathTest, UsingAnEntityThroughAnotherAppStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app;
    App other;
    auto counter = app.insert(Counter{});
    // Both Apps live on this thread, so the thread check passes and ownership alone is what stops
    // the read.
    EXPECT_DEATH((void)counter.read(other), "only through the App that owns it");
}

}  // namespace
}  // namespace velmora::gui
