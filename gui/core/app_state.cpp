/*
 * Stores and looks up the App's globals, handlers and keymap in the shared AppState, and runs its
 * quit sequence. Quitting goes from hooks gathered by on_quit, through quit, which runs them and
 * counts their completions down, to has_quit turning true at zero.
 */
#include "gui/core/app_state.hpp"

namespace velmora::gui {
namespace detail {

std::shared_ptr<AppState> make_app_state() { return std::make_shared<AppState>(); }

AppState& app_state(App& app) { return *app.state_; }

}  // namespace detail

std::shared_ptr<void> App::find_global(std::type_index type) const {
    check_ui_thread();
    auto it = state_->globals.find(type);
    return it == state_->globals.end() ? nullptr : it->second;
}

void App::store_global(std::type_index type, std::shared_ptr<void> entity) {
    // emplace leaves an existing entry alone, so the first entity stored for a type stays.
    state_->globals.emplace(type, std::move(entity));
}

void App::add_app_action_handler(TypeIdentity type,
                                 std::function<void(const Action&, ActionEvent&)> handler) {
    check_ui_thread();
    state_->app_handlers[type].push_back(std::make_shared<ActionListener>(std::move(handler)));
}

Keymap& App::keymap() { return state_->keymap; }

const Keymap& App::keymap() const { return state_->keymap; }

void App::on_quit(std::move_only_function<Completion(App&)> hook) {
    check_ui_thread();
    state_->quit_hooks.push_back(std::move(hook));
}

void App::quit() {
    check_ui_thread();
    auto& state = *state_;
    if (state.quitting) return;
    // Set before the hooks run, so a hook that calls quit again returns early.
    state.quitting = true;
    // The loop walks a local list, so a hook that calls on_quit cannot invalidate it.
    auto hooks = std::move(state.quit_hooks);
    state.quit_hooks.clear();
    // Counts the hooks still to run as pending too, so a hook that completes at once does
    // not end quitting before the others have run.
    state.quit_pending = hooks.size() + 1;
    // Weak, so a completion that outlives the App neither keeps its state alive nor touches it.
    std::weak_ptr<detail::AppState> weak = state_;
    auto one_done = [weak] {
        auto s = weak.lock();
        if (s && --s->quit_pending == 0) s->quit_done = true;
    };
    for (auto& hook : hooks) hook(*this).when_done(one_done);
    // Gives up the extra count: with no hooks, 1 drops to 0 and quitting ends here.
    one_done();
}

bool App::is_quitting() const { return state_->quitting; }

bool App::has_quit() const { return state_->quit_done; }

}  // namespace velmora::gui
