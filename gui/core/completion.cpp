/*
 * Creates the shared state behind completions, either already finished or tied to a Completer that
 * finishes it later.
 */
#include "gui/core/completion.hpp"

namespace velmora::gui {

Completion Completion::done() {
    auto state = std::make_shared<detail::CompletionState>();
    state->done = true;
    return Completion(std::move(state));
}

std::pair<Completer, Completion> make_completion() {
    auto state = std::make_shared<detail::CompletionState>();
    return {Completer(state), Completion(state)};
}

}  // namespace velmora::gui
