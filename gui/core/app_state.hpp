// The App's state beyond the entity runtime: globals, app-wide action handlers, the keymap,
// the dispatch queue and the quit hooks. Used by the runtime's own files only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/app.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/keymap.hpp"

namespace velmora::gui::detail {

struct AppState {
    std::unordered_map<std::type_index, std::shared_ptr<void>> globals;
    std::unordered_map<TypeIdentity, std::vector<std::shared_ptr<ActionListener>>, TypeIdentityHash>
        app_handlers;
    Keymap keymap;

    // Dispatches made inside a handler, listener or update wait here, first made first routed.
    struct Queued {
        bool to_path = false;  // false: app-wide handlers only
        std::weak_ptr<DispatchPath> path;
        BoxedAction action;
    };
    std::deque<Queued> queue;
    int routing = 0;  // routings and listener scopes running
    bool drain_spawned = false;

    std::vector<std::move_only_function<Completion(App&)>> quit_hooks;
    bool quitting = false;
    bool quit_done = false;
    std::size_t quit_pending = 0;
};

std::shared_ptr<AppState> make_app_state();

}  // namespace velmora::gui::detail
