// The handles of UI-thread work and of subscriptions, apart from the App that makes them:
// a model object that holds a task or a subscription as a member includes this header, not
// the whole runtime, and finds its entity and context types declared here. The rules they
// keep are those of gui/core/app.hpp.
#pragma once

#include <memory>

namespace velmora::gui {

class App;
template <class T>
class Entity;
template <class T>
class Context;

namespace detail {
struct Core;
struct Handler;
struct TaskState;
}  // namespace detail

// A handle to UI-thread work: a spawned task, a background task's delivery, a timer or a
// channel reader. Dropping it (or `cancel`) stops the work; `detach` lets it run on.
class [[nodiscard]] Task {
public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    void cancel();
    void detach();
    // False for an empty handle, and after cancel or detach.
    bool is_held() const { return state_ != nullptr; }

private:
    friend class App;
    explicit Task(std::shared_ptr<detail::TaskState> state);
    std::shared_ptr<detail::TaskState> state_;
};

// An observer or event subscriber registration. Dropping it ends delivery at once (also
// for effects already queued). `detach` keeps it for as long as the observed entity lives
// (a context's subscription also ends when its subscriber is gone).
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    void detach();

private:
    friend class App;
    Subscription(std::weak_ptr<detail::Core> core, std::weak_ptr<detail::Handler> handler);
    void reset();
    std::weak_ptr<detail::Core> core_;
    std::weak_ptr<detail::Handler> handler_;
};

}  // namespace velmora::gui
