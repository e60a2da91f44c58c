#include "gui/core/app.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/thread_name.hpp"
#include "gui/core/action.hpp"
#include "gui/core/app_state.hpp"
#include "gui/core/assets.hpp"

namespace velmora::gui {
namespace detail {

CellBase::~CellBase() = default;

namespace {
std::uint64_t raw(EntityId id) { return static_cast<std::uint64_t>(id); }
}  // namespace

struct TaskState {
    enum class Kind { Foreground, Background, Timer, Reader };
    Kind kind = Kind::Foreground;
    std::uint64_t id = 0;
    std::weak_ptr<Core> core;
    std::atomic<bool> cancelled{false};
};

struct Handler {
    EntityId emitter{};
    std::optional<std::type_index> event;  // none: a notification observer
    std::atomic<bool> active{true};
    std::move_only_function<bool(const void*)> fn;
    // A relay (no fn): each notification of the emitter notifies this entity while it lives.
    EntityId relay{};
    std::weak_ptr<CellBase> relay_cell;
};

// The handlers of one emitter, in subscription order. While a notification or event is
// delivered to them, handlers that end are only marked inactive and removed afterwards, so
// the delivery walks the list in place.
struct HandlerList {
    std::vector<std::shared_ptr<Handler>> items;
    // Per item, the entity its relay notifies (0: a callback). A notification's delivery reads
    // this instead of the relays themselves, as most of thousands of relays have subscribers
    // nothing observes.
    std::vector<std::uint64_t> relays;
    int delivering = 0;
    bool has_ended = false;

    void add(std::shared_ptr<Handler> handler) {
        relays.push_back(static_cast<std::uint64_t>(handler->relay));
        items.push_back(std::move(handler));
    }
    template <class Pred>
    void erase_if(Pred pred) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (pred(items[i])) continue;
            if (kept != i) {
                items[kept] = std::move(items[i]);
                relays[kept] = relays[i];
            }
            ++kept;
        }
        items.resize(kept);
        relays.resize(kept);
    }
};

// Flags per entity id (ids are handed out in order from 1), one byte each, so that a walk
// over thousands of relays reads one byte for the common "neither" case.
class EntityFlags {
public:
    static constexpr std::uint8_t kObserved = 1;  // has a list in `handlers`
    static constexpr std::uint8_t kReleased = 2;

    std::uint8_t of(std::uint64_t id) const { return id < bits_.size() ? bits_[id] : std::uint8_t{0}; }
    bool test(std::uint64_t id, std::uint8_t flag) const { return (of(id) & flag) != 0; }
    void set(std::uint64_t id, std::uint8_t flag, bool on) {
        if (id >= bits_.size()) {
            if (!on) return;
            bits_.resize(std::max<std::size_t>(id + 1, bits_.size() * 2));
        }
        bits_[id] =
            on ? static_cast<std::uint8_t>(bits_[id] | flag) : static_cast<std::uint8_t>(bits_[id] & ~flag);
    }

private:
    std::vector<std::uint8_t> bits_;
};

struct Effect {
    EntityId emitter{};
    std::optional<std::type_index> event;  // none: a notification
    std::shared_ptr<const void> payload;
};

using TimerKey = std::pair<Instant, std::uint64_t>;  // deadline, arming order

struct TimerRec {
    std::shared_ptr<TaskState> state;
    Duration period{};  // zero: fires once
    std::move_only_function<void(App&)> fn;
};

struct ReaderRec {
    std::shared_ptr<ReaderBase> reader;
    std::shared_ptr<TaskState> state;
};

struct Job {
    std::shared_ptr<TaskState> state;
    std::move_only_function<void()> work;
    std::move_only_function<void(App&)> deliver;
};

// Everything an App owns. Handles (tasks, subscriptions, entities, channel wakers) hold it
// weakly, so once the App is gone they do nothing. User closures are always moved out of
// the containers before they run or are destroyed, because running or destroying them may
// come back here.
struct Core final : ClockListener, std::enable_shared_from_this<Core> {
    App* app = nullptr;
    std::thread::id ui_thread = std::this_thread::get_id();
    std::shared_ptr<Clock> clock;
    std::uint64_t next_task = 0;
    std::uint64_t next_entity = 0;
    std::uint64_t next_timer_seq = 0;

    // entity effects (UI thread)
    int depth = 0;
    bool flushing = false;
    bool running = false;
    std::deque<Effect> effects;
    // Entities with a notification queued; thousands come and go in a flush, so their nodes
    // come from a pool rather than the heap.
    std::pmr::unsynchronized_pool_resource notify_pool;
    std::pmr::unordered_set<std::uint64_t> pending_notify{&notify_pool};
    // Shared with a delivery in progress, which keeps the list while the emitter goes.
    std::unordered_map<std::uint64_t, std::shared_ptr<HandlerList>> handlers;
    // Entities with a list in `handlers`, and entities released.
    EntityFlags flags;

    // timers and readers (UI thread)
    std::map<TimerKey, std::shared_ptr<TimerRec>> timers;
    std::unordered_map<std::uint64_t, TimerKey> timer_keys;  // task id -> key
    std::unordered_map<std::uint64_t, ReaderRec> readers;

    // UI queue (any thread)
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::deque<std::move_only_function<void()>> inbox;  // guarded by inbox_mutex
    std::size_t pending_background = 0;                 // guarded by inbox_mutex
    std::function<void()> wakeup;                       // guarded by inbox_mutex

    // background pool
    std::mutex pool_mutex;
    std::condition_variable pool_cv;
    std::deque<Job> jobs;              // guarded by pool_mutex
    std::vector<std::thread> workers;  // UI thread only; the workers never touch it
    bool stopping = false;             // guarded by pool_mutex

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

    std::shared_ptr<TaskState> new_task(TaskState::Kind kind) {
        auto state = std::make_shared<TaskState>();
        state->kind = kind;
        state->id = ++next_task;
        state->core = weak_from_this();
        return state;
    }

    // `background_done`: the job delivers a background task's result. The task stops counting
    // as outstanding only after the wakeup was called, so run_until_idle returns with every
    // effect of the post complete.
    void post(std::move_only_function<void()> job, bool background_done = false) {
        std::function<void()> wake;
        {
            std::lock_guard lock(inbox_mutex);
            inbox.push_back(std::move(job));
            wake = wakeup;
        }
        inbox_cv.notify_all();
        if (wake) wake();
        if (background_done) {
            {
                std::lock_guard lock(inbox_mutex);
                --pending_background;
            }
            inbox_cv.notify_all();
        }
    }

    // Runs `fn` on the UI thread: now when called there, else through the UI queue.
    template <class F>
    void on_ui(F fn) {
        if (on_ui_thread()) {
            fn(*this);
            return;
        }
        post([weak = weak_from_this(), fn = std::move(fn)]() mutable {
            if (auto core = weak.lock()) fn(*core);
        });
    }

    void remove_handler(const std::shared_ptr<Handler>& handler) {
        handler->active = false;
        auto it = handlers.find(raw(handler->emitter));
        if (it == handlers.end()) return;
        HandlerList& list = *it->second;
        if (list.delivering > 0) {
            list.has_ended = true;  // removed once the delivery ends
            return;
        }
        // The caller's reference keeps the closure alive here.
        list.erase_if([&](const std::shared_ptr<Handler>& h) { return h == handler; });
        if (list.items.empty()) {
            flags.set(it->first, EntityFlags::kObserved, false);
            handlers.erase(it);
        }
    }

    // Drops the handlers marked inactive during a delivery to `list`, the list of `emitter`.
    void prune_handlers(std::uint64_t emitter, const std::shared_ptr<HandlerList>& list) {
        if (list->delivering > 0 || !list->has_ended) return;
        list->has_ended = false;
        // Held here until the list is consistent: destroying a closure may come back here.
        std::vector<std::shared_ptr<Handler>> ended;
        for (const auto& h : list->items)
            if (!h->active) ended.push_back(h);
        list->erase_if([](const std::shared_ptr<Handler>& h) { return !h->active; });
        auto it = handlers.find(emitter);
        if (list->items.empty() && it != handlers.end() && it->second == list) {
            flags.set(emitter, EntityFlags::kObserved, false);
            handlers.erase(it);
        }
    }

    void queue_notify(std::uint64_t id) {
        if (pending_notify.insert(id).second) effects.push_back(Effect{EntityId{id}, std::nullopt, nullptr});
    }

    // Runs one handler for an effect; false when it ends.
    static bool deliver(Core& core, Handler& handler, const void* payload) {
        if (handler.relay == EntityId{}) return handler.fn(payload);
        if (handler.relay_cell.expired()) return false;
        // Nothing observes the subscriber now: its notification would reach no one.
        if (core.flags.test(raw(handler.relay), EntityFlags::kObserved))
            core.queue_notify(raw(handler.relay));
        return true;
    }

    void forget_entity(EntityId id) {
        pending_notify.erase(raw(id));
        flags.set(raw(id), EntityFlags::kReleased, true);
        flags.set(raw(id), EntityFlags::kObserved, false);
        auto node = handlers.extract(raw(id));
        if (node.empty()) return;
        for (auto& handler : node.mapped()->items) handler->active = false;
        // node (and the closures) go here, after the map is consistent again
    }

    void cancel_now(TaskState& state) {
        if (state.kind == TaskState::Kind::Timer) {
            auto key = timer_keys.find(state.id);
            if (key == timer_keys.end()) return;
            auto it = timers.find(key->second);
            timer_keys.erase(key);
            if (it == timers.end()) return;
            auto rec = std::move(it->second);
            timers.erase(it);
        } else if (state.kind == TaskState::Kind::Reader) {
            auto it = readers.find(state.id);
            if (it == readers.end()) return;
            auto rec = std::move(it->second);
            readers.erase(it);
        }
    }

    void schedule_drain(std::uint64_t id) {
        post([weak = weak_from_this(), id] {
            if (auto core = weak.lock()) core->drain_reader(id);
        });
    }

    void drain_reader(std::uint64_t id) {
        auto it = readers.find(id);
        if (it == readers.end()) return;
        ReaderRec rec = it->second;  // keeps the reader alive while it runs
        if (rec.state->cancelled) {
            readers.erase(it);
            return;
        }
        switch (rec.reader->step(*app)) {
            case ReadStep::More: schedule_drain(id); break;
            case ReadStep::Idle: break;
            case ReadStep::Ended: readers.erase(id); break;
        }
    }

    void flush() {
        if (flushing) return;
        flushing = true;
        while (!effects.empty()) {
            Effect effect = std::move(effects.front());
            effects.pop_front();
            if (!effect.event) pending_notify.erase(raw(effect.emitter));
            auto it = handlers.find(raw(effect.emitter));
            if (it == handlers.end()) continue;
            // Handlers added while this runs get the next effect, not this one.
            const std::shared_ptr<HandlerList> list = it->second;
            const std::size_t count = list->items.size();
            ++list->delivering;
            for (std::size_t i = 0; i < count; ++i) {
                // A relay whose subscriber nothing observes has nothing to do; one whose
                // subscriber is gone ends, as delivering it would end it.
                if (const std::uint64_t target = list->relays[i]; target != 0) {
                    if (effect.event) continue;
                    const std::uint8_t state = flags.of(target);
                    if ((state & EntityFlags::kReleased) != 0) {
                        list->items[i]->active = false;
                        list->has_ended = true;
                        continue;
                    }
                    if ((state & EntityFlags::kObserved) == 0) continue;
                }
                Handler& handler = *list->items[i];
                if (!handler.active || handler.event != effect.event) continue;
                if (!deliver(*this, handler, effect.payload.get())) {
                    handler.active = false;
                    list->has_ended = true;
                }
            }
            --list->delivering;
            prune_handlers(raw(effect.emitter), list);
        }
        flushing = false;
    }

    void fire_due_timers() {
        const Instant now = clock->now();
        while (!timers.empty()) {
            auto it = timers.begin();
            if (it->first.first > now) break;
            std::shared_ptr<TimerRec> rec = std::move(it->second);
            timers.erase(it);
            timer_keys.erase(rec->state->id);
            if (rec->state->cancelled) continue;
            // A repeating timer that reached the end of time fires there once more and stops.
            const Instant next = saturating_add(now, rec->period);
            if (rec->period > Duration::zero() && next > now) {
                TimerKey key{next, ++next_timer_seq};
                timers.emplace(key, rec);
                timer_keys[rec->state->id] = key;
            }
            rec->fn(*app);
        }
    }

    std::optional<Instant> next_deadline() const override {
        if (timers.empty()) return std::nullopt;
        return timers.begin()->first.first;
    }

    void run_until_idle() override { app->run_until_idle(); }

    // Drops the work still waiting for the UI thread (queued tasks, timers, channel readers,
    // handlers and effects) while the App goes. It must go before the pool is joined: a
    // background task may be blocked on a channel end held there (a full bounded channel
    // that a reader drains, a reply whose sender sits in a queued task), and only dropping
    // that end lets it finish. Dropping a closure may come back here, so everything is moved
    // out first, and again until nothing is left.
    void drop_pending() {
        std::function<void()> old_wakeup;
        {
            std::lock_guard lock(inbox_mutex);
            old_wakeup = std::move(wakeup);
            wakeup = nullptr;
        }
        for (;;) {
            decltype(inbox) queued;
            {
                std::lock_guard lock(inbox_mutex);
                queued.swap(inbox);
            }
            auto old_timers = std::move(timers);
            timers.clear();
            timer_keys.clear();
            auto old_readers = std::move(readers);
            readers.clear();
            auto old_handlers = std::move(handlers);
            handlers.clear();
            auto old_effects = std::move(effects);
            effects.clear();
            pending_notify.clear();
            if (queued.empty() && old_timers.empty() && old_readers.empty() && old_handlers.empty() &&
                old_effects.empty()) {
                break;
            }
            // everything moved out is destroyed here, outside every lock
        }
    }

    void start_pool() {
        if (!workers.empty()) return;
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { worker_loop(); });
    }

    // Background jobs still queued are dropped (their closures destroyed) before the workers
    // are joined: a running job may wait on a channel end that a queued one holds, and only
    // dropping that end lets it finish. Dropping a closure may queue more, so again until none.
    void stop_pool() {
        {
            std::lock_guard lock(pool_mutex);
            stopping = true;
        }
        pool_cv.notify_all();
        for (;;) {
            std::deque<Job> queued;
            {
                std::lock_guard lock(pool_mutex);
                queued.swap(jobs);
            }
            if (queued.empty()) break;
            // destroyed here, outside the lock
        }
        for (auto& worker : workers) worker.join();
        workers.clear();
    }

    void worker_loop() {
        (void)set_current_thread_name("velmora-bg");
        for (;;) {
            Job job;
            {
                std::unique_lock lock(pool_mutex);
                pool_cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (!job.state->cancelled) {
                try {
                    job.work();
                } catch (const std::exception& e) {
                    invariant_broken(std::string("background tasks return failures as values: ") + e.what());
                } catch (...) {
                    invariant_broken("background tasks return failures as values");
                }
            }
            job.work = nullptr;
            post(
                [state = std::move(job.state), deliver = std::move(job.deliver), app = app]() mutable {
                    if (!state->cancelled) deliver(*app);
                },
                true);
        }
    }
};

void release_cell(CellBase* cell) noexcept {
    auto core = cell->core.lock();
    if (!core) {
        delete cell;
        return;
    }
    if (core->on_ui_thread()) {
        const EntityId id = cell->id;
        delete cell;
        core->forget_entity(id);
        return;
    }
    // Hand the object to the UI thread; if the App goes first, the queue destroys it.
    core->post([doomed = std::unique_ptr<CellBase>(cell), weak = cell->core]() mutable {
        const EntityId id = doomed->id;
        doomed.reset();
        if (auto c = weak.lock()) c->forget_entity(id);
    });
}

}  // namespace detail

// ---- Task ----

Task::Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Task::~Task() { cancel(); }

void Task::cancel() {
    auto state = std::move(state_);
    state_.reset();
    if (!state || state->cancelled.exchange(true)) return;
    if (auto core = state->core.lock()) {
        core->on_ui([state](detail::Core& c) { c.cancel_now(*state); });
    }
}

void Task::detach() { state_.reset(); }

// ---- Subscription ----

Subscription::Subscription(std::weak_ptr<detail::Core> core, std::weak_ptr<detail::Handler> handler)
    : core_(std::move(core)), handler_(std::move(handler)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        core_ = std::move(other.core_);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
    auto core = core_.lock();
    auto handler = handler_.lock();
    core_.reset();
    handler_.reset();
    if (!core || !handler) return;
    handler->active = false;
    core->on_ui([handler](detail::Core& c) { c.remove_handler(handler); });
}

void Subscription::detach() {
    core_.reset();
    handler_.reset();
}

// ---- App ----

App::App() : App(std::make_shared<RealClock>()) {}

App::App(std::shared_ptr<Clock> clock) : App(std::move(clock), std::make_shared<NoAssets>()) {}

App::App(std::shared_ptr<Clock> clock, std::shared_ptr<const AssetSource> assets)
    : core_(std::make_shared<detail::Core>()), assets_(std::move(assets)) {
    core_->app = this;
    core_->clock = std::move(clock);
    core_->clock->attach(core_.get());
    state_ = detail::make_app_state();
    action_registry().complete();  // every action type is registered before the App is made
}

App::~App() {
    state_.reset();  // globals, handlers and hooks go while the entities' owner is still whole
    core_->drop_pending();
    core_->stop_pool();
    core_->clock->detach(core_.get());
    // Whatever is still queued is destroyed with the core; handles see it gone by then.
    core_.reset();
}

bool App::is_ui_thread() const { return core_->on_ui_thread(); }

bool App::in_update() const { return core_->depth > 0 || core_->flushing; }

void App::check_ui_thread() const {
    if (!core_->on_ui_thread()) {
        invariant_broken("entities and UI tasks are used only on their App's UI thread");
    }
}

void App::init_cell(detail::CellBase& cell) {
    check_ui_thread();
    cell.id = EntityId{++core_->next_entity};
    cell.owner = core_.get();
    cell.core = core_;
}

void App::begin_update(detail::CellBase& cell) {
    check_ui_thread();
    if (cell.owner != core_.get()) invariant_broken("an entity is used only through the App that owns it");
    if (cell.leased) invariant_broken("an entity is never updated while it is already being updated");
    cell.leased = true;
    ++core_->depth;
}

void App::end_update(detail::CellBase& cell) {
    cell.leased = false;
    if (--core_->depth == 0) core_->flush();
}

void App::check_readable(const detail::CellBase& cell) const {
    check_ui_thread();
    if (cell.owner != core_.get()) invariant_broken("an entity is used only through the App that owns it");
    if (cell.leased) invariant_broken("an entity is never read while it is being updated");
}

void App::queue_notify(EntityId id) {
    check_ui_thread();
    core_->queue_notify(static_cast<std::uint64_t>(id));
    if (core_->depth == 0) core_->flush();
}

void App::queue_emit(EntityId id, std::type_index type, std::shared_ptr<const void> payload) {
    check_ui_thread();
    core_->effects.push_back(detail::Effect{id, type, std::move(payload)});
    if (core_->depth == 0) core_->flush();
}

Subscription App::add_handler(EntityId emitter, std::optional<std::type_index> event,
                              std::move_only_function<bool(const void*)> fn) {
    check_ui_thread();
    auto handler = std::make_shared<detail::Handler>();
    handler->emitter = emitter;
    handler->event = event;
    handler->fn = std::move(fn);
    return install(std::move(handler));
}

Subscription App::add_relay(EntityId emitter, std::weak_ptr<detail::CellBase> target, EntityId target_id) {
    check_ui_thread();
    auto handler = std::make_shared<detail::Handler>();
    handler->emitter = emitter;
    handler->relay = target_id;
    handler->relay_cell = std::move(target);
    return install(std::move(handler));
}

Subscription App::install(std::shared_ptr<detail::Handler> handler) {
    const auto emitter = static_cast<std::uint64_t>(handler->emitter);
    auto& list = core_->handlers[emitter];
    if (!list) {
        list = std::make_shared<detail::HandlerList>();
        core_->flags.set(emitter, detail::EntityFlags::kObserved, true);
    }
    list->add(handler);
    return Subscription(core_, handler);
}

Task App::spawn(std::move_only_function<void(App&)> f) {
    check_ui_thread();
    auto state = core_->new_task(detail::TaskState::Kind::Foreground);
    core_->post([state, f = std::move(f), app = this]() mutable {
        if (!state->cancelled) f(*app);
    });
    return Task(state);
}

Task App::start_background(std::move_only_function<void()> work,
                           std::move_only_function<void(App&)> deliver) {
    check_ui_thread();
    auto state = core_->new_task(detail::TaskState::Kind::Background);
    core_->start_pool();
    {
        std::lock_guard lock(core_->inbox_mutex);
        ++core_->pending_background;
    }
    {
        std::lock_guard lock(core_->pool_mutex);
        core_->jobs.push_back(detail::Job{state, std::move(work), std::move(deliver)});
    }
    core_->pool_cv.notify_one();
    return Task(state);
}

Task App::after(Duration delay, std::move_only_function<void(App&)> f) {
    check_ui_thread();
    auto state = core_->new_task(detail::TaskState::Kind::Timer);
    auto rec = std::make_shared<detail::TimerRec>();
    rec->state = state;
    rec->fn = std::move(f);
    detail::TimerKey key{detail::saturating_add(core_->clock->now(), std::max(delay, Duration::zero())),
                         ++core_->next_timer_seq};
    core_->timers.emplace(key, std::move(rec));
    core_->timer_keys[state->id] = key;
    return Task(state);
}

Task App::every(Duration period, std::move_only_function<void(App&)> f) {
    if (period <= Duration::zero()) invariant_broken("a repeating timer has a positive period");
    Task task = after(period, std::move(f));
    auto key = core_->timer_keys.at(task.state_->id);
    core_->timers.at(key)->period = period;
    return task;
}

Task App::start_reader(std::shared_ptr<detail::ReaderBase> reader) {
    check_ui_thread();
    auto state = core_->new_task(detail::TaskState::Kind::Reader);
    const std::uint64_t id = state->id;
    core_->readers.emplace(id, detail::ReaderRec{reader, state});
    std::weak_ptr<detail::Core> weak = core_;
    auto waker = [weak, id] {
        if (auto core = weak.lock()) core->schedule_drain(id);
    };
    if (reader->arm(waker)) core_->schedule_drain(id);
    return Task(state);
}

void App::run_until_idle() {
    check_ui_thread();
    auto& core = *core_;
    if (core.running || core.depth > 0 || core.flushing) {
        invariant_broken("run_until_idle is never re-entered nor called inside an update");
    }
    core.running = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{core.running};

    for (;;) {
        core.fire_due_timers();
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(core.inbox_mutex);
            if (core.inbox.empty()) {
                if (core.pending_background == 0) break;
                auto ready = [&] { return !core.inbox.empty() || core.pending_background == 0; };
                if (!core.clock->is_manual() && !core.timers.empty()) {
                    core.inbox_cv.wait_until(lock, core.timers.begin()->first.first, ready);
                } else {
                    core.inbox_cv.wait(lock, ready);
                }
                continue;
            }
            job = std::move(core.inbox.front());
            core.inbox.pop_front();
        }
        job();
    }
}

std::optional<Instant> App::next_timer_deadline() const {
    check_ui_thread();
    return core_->next_deadline();
}

void App::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(core_->inbox_mutex);
    core_->wakeup = std::move(wakeup);
}

Instant App::now() const { return core_->clock->now(); }

Clock& App::clock() const { return *core_->clock; }

}  // namespace velmora::gui
