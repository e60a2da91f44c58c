// Action dispatch along the focus path, and app-wide action handlers.
//
// A DispatchPath holds the elements from the window's root to the focused element, each with
// its key contexts and its action listeners by type identity; the windowing layer refills it
// from the focus path (`set_nodes`), and dispatches address the path object itself, so a
// queued dispatch reaches the path as it is when the dispatch is routed.
//
// Routing one action:
// 1. Capture: the capture listeners of its type from the root down to the focused element;
//    they watch and cannot end the dispatch.
// 2. Bubble: the bubble listeners of its type from the focused element up to the root, then
//    the app-wide handlers (`App::on_action`). Each takes the action, ending the dispatch,
//    unless it calls `propagate()`.
// `dispatch_action` outside any listener, handler or entity update routes at once and says
// whether a handler took the action. Inside one it is queued and routed after it returns,
// in dispatch order, never nested (the handler may hold a model's lease that the next
// handler needs). A queued dispatch whose path is gone is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/app.hpp"
#include "gui/core/key_context.hpp"
#include "gui/core/keystroke.hpp"

namespace velmora::gui {

enum class DispatchPhase { Capture, Bubble };

// What a listener gets beside the action.
class ActionEvent {
public:
    ActionEvent(App& app, DispatchPhase phase) : app_(app), phase_(phase) {}
    App& app() const { return app_; }
    DispatchPhase phase() const { return phase_; }
    // Passes the action on to the next listener instead of taking it.
    void propagate() { propagate_ = true; }
    bool propagates() const { return propagate_; }

private:
    App& app_;
    DispatchPhase phase_;
    bool propagate_ = false;
};

using ActionListener = std::function<void(const Action&, ActionEvent&)>;

namespace detail {
template <class A, class F>
ActionListener typed_listener(F f) {
    return [f = std::move(f)](const Action& action, ActionEvent& event) mutable {
        std::invoke(f, static_cast<const A&>(action), event);
    };
}
}  // namespace detail

// One element of the focus path.
class DispatchNode {
public:
    DispatchNode() = default;
    explicit DispatchNode(KeyContext key_context);

    const KeyContext& key_context() const { return key_context_; }
    void add_key_context(std::string identifier);

    // f(const A&, ActionEvent&) in the bubble phase.
    template <class A, class F>
    DispatchNode& on_action(F f) {
        return add_listener(A::identity(), DispatchPhase::Bubble, detail::typed_listener<A>(std::move(f)));
    }
    // f(const A&, ActionEvent&) in the capture phase.
    template <class A, class F>
    DispatchNode& capture_action(F f) {
        return add_listener(A::identity(), DispatchPhase::Capture, detail::typed_listener<A>(std::move(f)));
    }
    DispatchNode& add_listener(TypeIdentity type, DispatchPhase phase, ActionListener listener);

    struct Listener {
        TypeIdentity type;
        DispatchPhase phase = DispatchPhase::Bubble;
        std::shared_ptr<ActionListener> fn;
    };
    std::span<const Listener> listeners() const;

private:
    KeyContext key_context_;
    std::vector<Listener> listeners_;
};

class DispatchPath {
public:
    // Root first, focused element last.
    void set_nodes(std::vector<DispatchNode> nodes);
    std::span<const DispatchNode> nodes() const;
    // The key contexts of the nodes, root first.
    std::vector<KeyContext> key_contexts() const;

private:
    std::vector<DispatchNode> nodes_;
};

enum class Dispatched {
    Taken,    // a handler took it
    Untaken,  // every listener passed it on, or none was registered for its type
    Queued,   // dispatched inside a handler, listener or update: routed after it returns
};

// `path` may be null: only the app-wide handlers then.
Dispatched dispatch_action(App& app, const std::shared_ptr<DispatchPath>& path, BoxedAction action);

// Runs the binding of `keystroke` (App::keymap, the path's contexts): dispatches a clone of
// its action. None when no binding applies.
std::optional<Dispatched> dispatch_keystroke(App& app, const std::shared_ptr<DispatchPath>& path,
                                             const Keystroke& keystroke);

// While one is alive, dispatches queue as inside a handler; the windowing layer holds one
// around each pointer or key listener it runs. The queue is routed when the outermost ends.
class [[nodiscard]] ListenerScope {
public:
    explicit ListenerScope(App& app);
    ~ListenerScope();
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

private:
    App& app_;
};

template <class A, class F>
void App::on_action(F f) {
    add_app_action_handler(A::identity(), detail::typed_listener<A>(std::move(f)));
}

}  // namespace velmora::gui
