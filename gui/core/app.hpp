// The headless UI runtime: model objects (entities) owned by an App on the UI thread, their
// change notifications and typed events, and the UI-thread executor with timers, background
// work and channel readers.
//
// Rules the runtime keeps:
// - Entities, contexts, subscriptions and tasks are used on the App's UI thread only (the
//   thread that created the App). Other threads reach the UI through channels and
//   background tasks, whose results are delivered on the UI thread. Entity handles may be
//   copied to and dropped on other threads; the object is still destroyed on the UI thread.
// - An entity is never updated (or read) while it is being updated; doing so stops the
//   program. Updating other entities inside an update is fine.
// - `notify` and `emit` only queue an effect. Effects are delivered after the outermost
//   update ends, first queued first delivered; effects queued by observers are delivered in
//   the same flush after those already queued. So no observer runs in the middle of an
//   update, and each subscriber sees one update's events in emit order.
// - Notifications of one entity coalesce: a `notify` while an undelivered notification of the
//   same entity is queued adds nothing. Events never coalesce.
// - Subscriptions and tasks end when their handle is dropped (or `cancel`led) and live on
//   after `detach`. A dropped task never runs, and a dropped background task never has its
//   result delivered (its work may still run to the end off the UI thread).
// - Work that holds a model weakly (context tasks, timers, background results, channel
//   readers, context subscriptions) does nothing once the model is gone; a channel reader
//   then drops its receiver, so the senders see the channel closed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/error.hpp"
#include "gui/core/clock.hpp"
#include "gui/core/completion.hpp"
#include "gui/core/task.hpp"

namespace velmora::gui {

class AssetSource;
template <class T>
class WeakEntity;
template <class T>
class Receiver;
class Action;
class ActionEvent;
class Keymap;
struct TypeIdentity;

enum class EntityId : std::uint64_t {};

// An update or read through a weak handle whose entity has been released.
struct EntityGone {
    std::string display() const { return "entity released"; }
};

namespace detail {
struct AppState;
AppState& app_state(App& app);

struct CellBase {
    EntityId id{};
    const Core* owner = nullptr;
    std::weak_ptr<Core> core;
    bool leased = false;  // being built or updated
    virtual ~CellBase();  // defined in app.cpp, which then holds the one vtable
};

template <class T>
struct Cell final : CellBase {
    std::optional<T> value;
};

// Handles hold their cell as a CellBase, so that each entity type adds no smart pointer
// type of its own to every file that names it; a handle of T always holds a Cell<T>.
template <class T>
T& value_of(CellBase& cell) {
    return *static_cast<Cell<T>&>(cell).value;
}

// Every entity is destroyed on its App's UI thread: a last handle dropped elsewhere hands
// the object over to the UI thread.
void release_cell(CellBase* cell) noexcept;
struct CellDeleter {
    void operator()(CellBase* cell) const noexcept { release_cell(cell); }
};

// Calls f; a callback returning bool says whether to keep going, any other keeps going.
template <class F, class... A>
bool keep_going(F& f, A&&... args) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, A...>, bool>) {
        return std::invoke(f, std::forward<A>(args)...);
    } else {
        std::invoke(f, std::forward<A>(args)...);
        return true;
    }
}

enum class ReadStep { More, Idle, Ended };

struct ReaderBase {
    virtual ~ReaderBase() = default;
    // Installs the waker; true when something is already waiting to be read.
    virtual bool arm(std::function<void()> waker) = 0;
    virtual ReadStep step(App& app) = 0;
};

template <class V, class F>
struct ChannelReader final : ReaderBase {
    ChannelReader(Receiver<V> receiver, F fn) : rx(std::move(receiver)), f(std::move(fn)) {}
    bool arm(std::function<void()> waker) override { return rx.set_waker(std::move(waker)); }
    ReadStep step(App& app) override {
        auto value = rx.poll();
        if (!value) return value.error().is_empty() ? ReadStep::Idle : ReadStep::Ended;
        return keep_going(f, std::move(*value), app) ? ReadStep::More : ReadStep::Ended;
    }
    Receiver<V> rx;
    F f;
};

class UpdateGuard;

template <class T, class F>
using update_result_t = std::remove_cvref_t<std::invoke_result_t<F, T&, Context<T>&>>;
}  // namespace detail

// A strong handle to a model object owned by an App. The object lives while a handle does.
template <class T>
class Entity {
public:
    Entity() = default;

    explicit operator bool() const { return cell_ != nullptr; }
    EntityId entity_id() const { return cell_ ? cell_->id : EntityId{}; }
    WeakEntity<T> downgrade() const;

    const T& read(const App& app) const;

    // Runs f(T&, Context<T>&) with exclusive access; queued effects are delivered when the
    // outermost update ends. Gives f's result.
    template <class F>
    decltype(auto) update(App& app, F&& f) const;

    friend bool operator==(const Entity& a, const Entity& b) { return a.cell_ == b.cell_; }

private:
    friend class App;
    friend class WeakEntity<T>;
    friend class Context<T>;
    explicit Entity(std::shared_ptr<detail::CellBase> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<detail::CellBase> cell_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;

    EntityId entity_id() const { return id_; }
    std::optional<Entity<T>> upgrade() const {
        if (auto cell = cell_.lock()) return Entity<T>(std::move(cell));
        return std::nullopt;
    }
    bool is_gone() const { return cell_.expired(); }

    // Updates the entity if it still exists; EntityGone otherwise.
    template <class F>
    std::expected<detail::update_result_t<T, F>, EntityGone> update(App& app, F&& f) const {
        auto strong = upgrade();
        if (!strong) return std::unexpected(EntityGone{});
        if constexpr (std::is_void_v<detail::update_result_t<T, F>>) {
            strong->update(app, std::forward<F>(f));
            return {};
        } else {
            return strong->update(app, std::forward<F>(f));
        }
    }

    friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.id_ == b.id_; }

private:
    friend class Entity<T>;
    std::weak_ptr<detail::CellBase> cell_;
    EntityId id_{};
};

// The view of the App that an entity gets while it is built or updated. Work started here
// holds the entity weakly and does nothing once it is gone.
template <class T>
class Context {
public:
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    App& app() const { return app_; }
    operator App&() const { return app_; }  // so `other.update(cx, ...)` reads naturally

    EntityId entity_id() const { return cell_->id; }
    Entity<T> entity() const { return Entity<T>(cell_); }
    WeakEntity<T> weak_entity() const { return entity().downgrade(); }

    // Observers of this entity run after the outermost update ends.
    void notify();
    // Subscribers of this entity to events of type E get the event after the update ends.
    template <class E>
    void emit(E&& event);

    // f(T&, const Entity<U>&, Context<T>&) after each notification of `other`.
    template <class U, class F>
    Subscription observe(const Entity<U>& other, F f);
    // Notifies this entity after each notification of `other`, as an observation whose
    // callback only notifies would, without running a callback or an update: for the many
    // small views that redraw on every change of a shared model. While nothing observes
    // this entity, the notification is left out.
    template <class U>
    Subscription notify_on(const Entity<U>& other);
    // f(T&, const Entity<U>&, const E&, Context<T>&) for each E that `other` emits.
    template <class E, class U, class F>
    Subscription subscribe(const Entity<U>& other, F f);

    // f(T&, Context<T>&) later on the UI thread.
    template <class F>
    Task spawn(F f);
    template <class F>
    Task after(Duration delay, F f);
    template <class F>
    Task every(Duration period, F f);
    // work() off the UI thread; then done(T&, R, Context<T>&) (or done(T&, Context<T>&) for
    // void work) on the UI thread.
    template <class W, class D>
    Task background_spawn(W work, D done);
    // f(T&, V, Context<T>&) on the UI thread for each value, in channel order.
    template <class V, class F>
    Task spawn_receiver(Receiver<V> receiver, F f);

private:
    friend class App;
    friend class Entity<T>;
    Context(App& app, std::shared_ptr<detail::CellBase> cell) : app_(app), cell_(std::move(cell)) {}
    App& app_;
    std::shared_ptr<detail::CellBase> cell_;
};

// The UI-thread context: owns the entities' effect queue, the foreground task queue, the
// timers and a small background thread pool ("velmora-bg", started on first use). Not
// movable. Dropping it waits for background work already running and drops everything
// still queued; handles that outlive it do nothing.
class App {
public:
    App();  // real clock
    explicit App(std::shared_ptr<Clock> clock);
    // With the asset source icons are loaded from (the others have none).
    App(std::shared_ptr<Clock> clock, std::shared_ptr<const AssetSource> assets);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // A new entity from build(Context<T>&) -> T; the builder may subscribe, spawn and emit.
    template <class T, class F>
    Entity<T> make(F&& build);
    template <class T>
    Entity<std::remove_cvref_t<T>> insert(T&& value) {
        using V = std::remove_cvref_t<T>;
        return make<V>([&](Context<V>&) { return V(std::forward<T>(value)); });
    }

    // f(const Entity<U>&, App&) after each notification of `entity`; may return bool (false
    // ends the subscription).
    template <class U, class F>
    Subscription observe(const Entity<U>& entity, F f);
    // f(const Entity<U>&, const E&, App&) for each E the entity emits; may return bool.
    template <class E, class U, class F>
    Subscription subscribe(const Entity<U>& entity, F f);

    // f(App&) on the UI thread, after the tasks queued before it.
    Task spawn(std::move_only_function<void(App&)> f);
    // work() on a background thread; then done(R, App&) (or done(App&)) on the UI thread.
    template <class W, class D>
    Task background_spawn(W work, D done);
    // f(App&) once, `delay` from now.
    Task after(Duration delay, std::move_only_function<void(App&)> f);
    // f(App&) every `period` (positive), first `period` from now.
    Task every(Duration period, std::move_only_function<void(App&)> f);
    // f(V, App&) on the UI thread for each value, in channel order; f may return bool (false
    // stops reading). Reading ends when every sender is gone; stopping drops the receiver.
    template <class V, class F>
    Task spawn_receiver(Receiver<V> receiver, F f);
    // f(M&, V, Context<M>&) for each value while the model exists; once it is gone the reader
    // stops at the next value.
    template <class V, class M, class F>
    Task spawn_receiver(Receiver<V> receiver, WeakEntity<M> model, F f);

    // Fires due timers and runs queued UI tasks until none is left and no background task is
    // outstanding (waiting for those to post back). Does not wait for future timers.
    void run_until_idle();
    std::optional<Instant> next_timer_deadline() const;
    // Called from any thread whenever work is posted to the UI queue (for an event loop).
    void set_wakeup(std::function<void()> wakeup);

    Instant now() const;
    Clock& clock() const;
    const AssetSource& assets() const { return *assets_; }
    bool is_ui_thread() const;
    // True inside an entity update and while observers and subscribers run.
    bool in_update() const;

    // Typed globals: one value of each type G per App, lent exclusively for each call (reading
    // one while it is updated stops the program). Setting or updating one notifies its
    // observers after the outermost update ends. Reading a global that was never set stops.
    template <class G>
    void set_global(G value);
    template <class G>
    bool has_global() const;
    template <class G>
    const G& global() const;
    // f(G&, App&); gives f's result.
    template <class G, class F>
    decltype(auto) update_global(F&& f);
    // f(App&) after each change of G (also before G is first set); may return bool.
    template <class G, class F>
    Subscription observe_global(F f);

    // f(const A&, ActionEvent&) for actions of type A that no element took (dispatch.hpp).
    // Kept for the App's lifetime.
    template <class A, class F>
    void on_action(F f);
    // The installed key bindings (keymap.hpp).
    Keymap& keymap();
    const Keymap& keymap() const;

    // Hooks run when the App quits, in registration order; each gives the completion of its
    // work. Quitting ends once every hook's work has completed.
    void on_quit(std::move_only_function<Completion(App&)> hook);
    // Runs the quit hooks (once; later calls do nothing).
    void quit();
    bool is_quitting() const;
    // True once quitting has ended: the event loop stops then.
    bool has_quit() const;

private:
    template <class>
    friend class Entity;
    template <class>
    friend class Context;
    friend class detail::UpdateGuard;

    void check_ui_thread() const;
    void init_cell(detail::CellBase& cell);
    void begin_update(detail::CellBase& cell);
    void end_update(detail::CellBase& cell);
    void check_readable(const detail::CellBase& cell) const;
    void queue_notify(EntityId id);
    void queue_emit(EntityId id, std::type_index type, std::shared_ptr<const void> payload);
    Subscription add_handler(EntityId emitter, std::optional<std::type_index> event,
                             std::move_only_function<bool(const void*)> fn);
    Subscription add_relay(EntityId emitter, std::weak_ptr<detail::CellBase> target, EntityId target_id);
    Subscription install(std::shared_ptr<detail::Handler> handler);
    Task start_background(std::move_only_function<void()> work, std::move_only_function<void(App&)> deliver);
    Task start_reader(std::shared_ptr<detail::ReaderBase> reader);

    friend detail::AppState& detail::app_state(App& app);
    void add_app_action_handler(TypeIdentity type, std::function<void(const Action&, ActionEvent&)> handler);
    // The entity holding global G; none when G was never set nor observed.
    std::shared_ptr<void> find_global(std::type_index type) const;
    void store_global(std::type_index type, std::shared_ptr<void> entity);
    template <class G>
    const Entity<std::optional<G>>* global_entity() const;
    template <class G>
    const Entity<std::optional<G>>& global_entity_or_new();

    std::shared_ptr<detail::Core> core_;
    std::shared_ptr<const AssetSource> assets_;
    std::shared_ptr<detail::AppState> state_;  // globals, action handlers, keymap, quit hooks
};

namespace detail {
class UpdateGuard {
public:
    UpdateGuard(App& app, CellBase& cell) : app_(app), cell_(cell) { app_.begin_update(cell_); }
    ~UpdateGuard() { app_.end_update(cell_); }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    App& app_;
    CellBase& cell_;
};
}  // namespace detail

// ---- Entity ----

template <class T>
WeakEntity<T> Entity<T>::downgrade() const {
    WeakEntity<T> weak;
    weak.cell_ = cell_;
    weak.id_ = entity_id();
    return weak;
}

template <class T>
const T& Entity<T>::read(const App& app) const {
    if (!cell_) invariant_broken("an entity handle is not empty when used");
    app.check_readable(*cell_);
    return detail::value_of<T>(*cell_);
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
    if (!cell_) invariant_broken("an entity handle is not empty when used");
    // Our own reference, outliving the guard: f may drop the handle it was called through
    // (even the last one), and the object must stay until the update has ended.
    const std::shared_ptr<detail::CellBase> cell = cell_;
    detail::UpdateGuard guard(app, *cell);
    Context<T> cx(app, cell);
    return std::invoke(std::forward<F>(f), detail::value_of<T>(*cell), cx);
}

// ---- Context ----

template <class T>
void Context<T>::notify() {
    app_.queue_notify(cell_->id);
}

template <class T>
template <class E>
void Context<T>::emit(E&& event) {
    using D = std::remove_cvref_t<E>;
    app_.queue_emit(cell_->id, std::type_index(typeid(D)), std::make_shared<const D>(std::forward<E>(event)));
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& other, F f) {
    return app_.observe(
        other, [self = weak_entity(), f = std::move(f)](const Entity<U>& o, App& app) mutable {
            return self.update(app, [&](T& t, Context<T>& cx) { std::invoke(f, t, o, cx); }).has_value();
        });
}

template <class T>
template <class U>
Subscription Context<T>::notify_on(const Entity<U>& other) {
    if (!other) invariant_broken("an entity handle is not empty when used");
    return app_.add_relay(other.entity_id(), std::weak_ptr<detail::CellBase>(cell_), cell_->id);
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& other, F f) {
    return app_.template subscribe<E>(
        other, [self = weak_entity(), f = std::move(f)](const Entity<U>& o, const E& e, App& app) mutable {
            return self.update(app, [&](T& t, Context<T>& cx) { std::invoke(f, t, o, e, cx); }).has_value();
        });
}

template <class T>
template <class F>
Task Context<T>::spawn(F f) {
    return app_.spawn(
        [self = weak_entity(), f = std::move(f)](App& app) mutable { (void)self.update(app, f); });
}

template <class T>
template <class F>
Task Context<T>::after(Duration delay, F f) {
    return app_.after(
        delay, [self = weak_entity(), f = std::move(f)](App& app) mutable { (void)self.update(app, f); });
}

template <class T>
template <class F>
Task Context<T>::every(Duration period, F f) {
    return app_.every(
        period, [self = weak_entity(), f = std::move(f)](App& app) mutable { (void)self.update(app, f); });
}

template <class T>
template <class W, class D>
Task Context<T>::background_spawn(W work, D done) {
    using R = std::invoke_result_t<W&>;
    if constexpr (std::is_void_v<R>) {
        return app_.background_spawn(
            std::move(work), [self = weak_entity(), done = std::move(done)](App& app) mutable {
                (void)self.update(app, [&](T& t, Context<T>& cx) { std::invoke(done, t, cx); });
            });
    } else {
        return app_.background_spawn(std::move(work), [self = weak_entity(), done = std::move(done)](
                                                          R value, App& app) mutable {
            (void)self.update(app, [&](T& t, Context<T>& cx) { std::invoke(done, t, std::move(value), cx); });
        });
    }
}

template <class T>
template <class V, class F>
Task Context<T>::spawn_receiver(Receiver<V> receiver, F f) {
    return app_.spawn_receiver(std::move(receiver), weak_entity(), std::move(f));
}

// ---- App ----

template <class T, class F>
Entity<T> App::make(F&& build) {
    auto* typed = new detail::Cell<T>();
    std::shared_ptr<detail::CellBase> cell(typed, detail::CellDeleter{});
    init_cell(*cell);
    {
        detail::UpdateGuard guard(*this, *cell);
        Context<T> cx(*this, cell);
        typed->value.emplace(std::invoke(std::forward<F>(build), cx));
    }
    return Entity<T>(std::move(cell));
}

template <class U, class F>
Subscription App::observe(const Entity<U>& entity, F f) {
    if (!entity) invariant_broken("an entity handle is not empty when used");
    return add_handler(entity.entity_id(), std::nullopt,
                       [app = this, weak = entity.downgrade(), f = std::move(f)](const void*) mutable {
                           auto strong = weak.upgrade();
                           if (!strong) return false;
                           return detail::keep_going(f, std::as_const(*strong), *app);
                       });
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& entity, F f) {
    if (!entity) invariant_broken("an entity handle is not empty when used");
    return add_handler(
        entity.entity_id(), std::type_index(typeid(E)),
        [app = this, weak = entity.downgrade(), f = std::move(f)](const void* payload) mutable {
            auto strong = weak.upgrade();
            if (!strong) return false;
            return detail::keep_going(f, std::as_const(*strong), *static_cast<const E*>(payload), *app);
        });
}

template <class W, class D>
Task App::background_spawn(W work, D done) {
    using R = std::invoke_result_t<W&>;
    if constexpr (std::is_void_v<R>) {
        return start_background([work = std::move(work)]() mutable { std::invoke(work); },
                                [done = std::move(done)](App& app) mutable { std::invoke(done, app); });
    } else {
        auto slot = std::make_shared<std::optional<R>>();
        return start_background(
            [work = std::move(work), slot]() mutable { slot->emplace(std::invoke(work)); },
            [done = std::move(done), slot](App& app) mutable { std::invoke(done, std::move(**slot), app); });
    }
}

template <class V, class F>
Task App::spawn_receiver(Receiver<V> receiver, F f) {
    return start_reader(std::make_shared<detail::ChannelReader<V, F>>(std::move(receiver), std::move(f)));
}

template <class V, class M, class F>
Task App::spawn_receiver(Receiver<V> receiver, WeakEntity<M> model, F f) {
    return spawn_receiver(
        std::move(receiver), [model = std::move(model), f = std::move(f)](V value, App& app) mutable {
            return model.update(app, [&](M& m, Context<M>& cx) { std::invoke(f, m, std::move(value), cx); })
                .has_value();
        });
}

template <class G>
const Entity<std::optional<G>>* App::global_entity() const {
    return static_cast<const Entity<std::optional<G>>*>(find_global(std::type_index(typeid(G))).get());
}

template <class G>
const Entity<std::optional<G>>& App::global_entity_or_new() {
    if (const auto* existing = global_entity<G>()) return *existing;
    auto entity = std::make_shared<Entity<std::optional<G>>>(
        make<std::optional<G>>([](Context<std::optional<G>>&) { return std::optional<G>(); }));
    const auto* stored = entity.get();
    store_global(std::type_index(typeid(G)), std::move(entity));
    return *stored;
}

template <class G>
void App::set_global(G value) {
    global_entity_or_new<G>().update(*this, [&](std::optional<G>& slot, Context<std::optional<G>>& cx) {
        slot.emplace(std::move(value));
        cx.notify();
    });
}

template <class G>
bool App::has_global() const {
    const auto* entity = global_entity<G>();
    return entity != nullptr && entity->read(*this).has_value();
}

template <class G>
const G& App::global() const {
    const auto* entity = global_entity<G>();
    if (entity == nullptr || !entity->read(*this)) invariant_broken("a global is read only once it is set");
    return *entity->read(*this);
}

template <class G, class F>
decltype(auto) App::update_global(F&& f) {
    const auto* entity = global_entity<G>();
    if (entity == nullptr) invariant_broken("a global is updated only once it is set");
    return entity->update(*this,
                          [&](std::optional<G>& slot, Context<std::optional<G>>& cx) -> decltype(auto) {
                              if (!slot) invariant_broken("a global is updated only once it is set");
                              cx.notify();
                              return std::invoke(std::forward<F>(f), *slot, static_cast<App&>(cx));
                          });
}

template <class G, class F>
Subscription App::observe_global(F f) {
    return observe(global_entity_or_new<G>(),
                   [f = std::move(f)](const Entity<std::optional<G>>&, App& app) mutable {
                       return detail::keep_going(f, app);
                   });
}

}  // namespace velmora::gui
