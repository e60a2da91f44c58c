/*
 * Routes actions to listeners without ever starting one routing inside another listener. A count
 * in the App's state says how many routings and listener scopes are running; while it is above
 * zero, or an entity update is on, a dispatch goes to the queue in the same state. That queue is
 * emptied by dispatch_action around its own routing, by the end of the outermost listener scope,
 * or by a spawned UI task when the dispatch came from an update alone. Keystrokes are matched to a
 * binding first, then go the same way.
 */
#include "gui/core/dispatch.hpp"

#include "gui/core/app_state.hpp"
#include "gui/core/keymap.hpp"

namespace velmora::gui {
namespace {

// Marks a routing (or a listener) as running: dispatches made meanwhile are queued.
struct Routing {
    // A count rather than a flag, since ListenerScope raises it too: a scope that ends inside a
    // running listener leaves it above zero, and nothing routes there.
    explicit Routing(detail::AppState& state) : state_(state) { ++state_.routing; }
    ~Routing() { --state_.routing; }
    Routing(const Routing&) = delete;
    Routing& operator=(const Routing&) = delete;
    detail::AppState& state_;
};

bool route(App& app, const DispatchPath* path, const Action& action) {
    auto& state = detail::app_state(app);
    Routing routing(state);
    const TypeIdentity type = action.type_identity();
    // The listeners are taken before any runs: a listener may rebuild the path.
    std::vector<std::shared_ptr<ActionListener>> capture;
    std::vector<std::shared_ptr<ActionListener>> bubble;
    if (path != nullptr) {
        // This span views the path's own vector and is good only until set_nodes, so it is read in
        // full before a listener runs. The copied pointers keep the functions alive afterwards.
        const auto nodes = path->nodes();
        for (const DispatchNode& node : nodes) {
            for (const auto& listener : node.listeners()) {
                if (listener.type == type && listener.phase == DispatchPhase::Capture)
                    capture.push_back(listener.fn);
            }
        }
        // The test comes before the decrement, so three nodes are visited as 2, 1, 0 and an empty
        // path not at all.
        for (std::size_t i = nodes.size(); i-- > 0;) {
            for (const auto& listener : nodes[i].listeners()) {
                if (listener.type == type && listener.phase == DispatchPhase::Bubble)
                    bubble.push_back(listener.fn);
            }
        }
    }
    if (auto it = state.app_handlers.find(type); it != state.app_handlers.end()) {
        bubble.insert(bubble.end(), it->second.begin(), it->second.end());
    }
    for (const auto& listener : capture) {
        ActionEvent event(app, DispatchPhase::Capture);
        (*listener)(action, event);
    }
    for (const auto& listener : bubble) {
        // A fresh event each time, so one listener's propagate() does not speak for the next: if
        // the first of three passes the action on and the second does not, the third never sees
        // it.
        ActionEvent event(app, DispatchPhase::Bubble);
        (*listener)(action, event);
        if (!event.propagates()) return true;
    }
    return false;
}

// Routes the queued dispatches in order, with those they queue in turn.
void drain(App& app) {
    auto& state = detail::app_state(app);
    while (!state.queue.empty()) {
        // Taken off the queue before it is routed, because its listeners may add to the queue.
        auto queued = std::move(state.queue.front());
        state.queue.pop_front();
        // A dispatch made without a path and one whose path has died both lock to null; only the
        // first still goes to the app-wide handlers.
        if (!queued.to_path) {
            (void)route(app, nullptr, *queued.action);
        } else if (auto path = queued.path.lock()) {
            (void)route(app, path.get(), *queued.action);
        }
    }
}

// Queued outside every routing (inside an update or an observer): routed by a UI task.
void schedule_drain(App& app) {
    auto& state = detail::app_state(app);
    if (state.drain_spawned) return;
    state.drain_spawned = true;
    app.spawn([](App& a) {
           // Cleared even when this task does not drain, so that a later dispatch can spawn
           // another. With a routing or scope running, its end sees to the queue.
           detail::app_state(a).drain_spawned = false;
           if (detail::app_state(a).routing == 0) drain(a);
       })
        .detach();
}

}  // namespace

DispatchNode::DispatchNode(KeyContext key_context) : key_context_(std::move(key_context)) {}

void DispatchNode::add_key_context(std::string identifier) { key_context_.push_back(std::move(identifier)); }

void DispatchPath::set_nodes(std::vector<DispatchNode> nodes) { nodes_ = std::move(nodes); }

std::span<const DispatchNode> DispatchPath::nodes() const { return nodes_; }

std::span<const DispatchNode::Listener> DispatchNode::listeners() const { return listeners_; }

DispatchNode& DispatchNode::add_listener(TypeIdentity type, DispatchPhase phase, ActionListener listener) {
    listeners_.push_back(Listener{type, phase, std::make_shared<ActionListener>(std::move(listener))});
    return *this;
}

std::vector<KeyContext> DispatchPath::key_contexts() const {
    std::vector<KeyContext> contexts;
    contexts.reserve(nodes_.size());
    for (const DispatchNode& node : nodes_) contexts.push_back(node.key_context());
    return contexts;
}

Dispatched dispatch_action(App& app, const std::shared_ptr<DispatchPath>& path, BoxedAction action) {
    if (!action) invariant_broken("a dispatch carries an action");
    if (!app.is_ui_thread()) invariant_broken("actions are dispatched on the App's UI thread");
    auto& state = detail::app_state(app);
    if (state.routing > 0 || app.in_update()) {
        state.queue.push_back(detail::AppState::Queued{path != nullptr, path, std::move(action)});
        // Inside an update alone, no routing or scope is there to empty the queue on its way out.
        if (state.routing == 0) schedule_drain(app);
        return Dispatched::Queued;
    }
    drain(app);  // what an update queued before this goes first
    const bool taken = route(app, path.get(), *action);
    // Routes what the listeners queued before returning; how those end does not change the result.
    drain(app);
    return taken ? Dispatched::Taken : Dispatched::Untaken;
}

std::optional<Dispatched> dispatch_keystroke(App& app, const std::shared_ptr<DispatchPath>& path,
                                             const Keystroke& keystroke) {
    const auto contexts = path != nullptr ? path->key_contexts() : std::vector<KeyContext>{};
    const KeyBinding* binding = app.keymap().match(keystroke, contexts);
    if (binding == nullptr) return std::nullopt;
    // The action may wait in the queue after this call, so the dispatch owns a clone.
    return dispatch_action(app, path, binding->action().clone());
}

ListenerScope::ListenerScope(App& app) : app_(app) { ++detail::app_state(app_).routing; }

ListenerScope::~ListenerScope() {
    auto& state = detail::app_state(app_);
    // The count drops first, whatever the queue holds; an inner scope leaves the queue to the
    // outer one.
    if (--state.routing > 0 || state.queue.empty()) return;
    if (app_.in_update()) {
        schedule_drain(app_);
    } else {
        drain(app_);
    }
}

}  // namespace velmora::gui
