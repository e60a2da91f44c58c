/*
 * Builds bindings from keystroke text and finds them by scanning the installed list in order. The
 * pointers that match and bindings_for return lead into that list, so install or clear can leave
 * them dangling.
 */
#include "gui/core/keymap.hpp"

#include "base/error.hpp"

namespace velmora::gui {

std::expected<KeyBinding, KeyParseError> KeyBinding::make(std::string_view keystroke, BoxedAction action,
                                                          std::shared_ptr<const ContextPredicate> predicate) {
    // Checked here because action() dereferences action_ without a test.
    if (!action) invariant_broken("a key binding holds an action");
    auto parsed = parse_keystroke(keystroke);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return KeyBinding(std::move(*parsed), std::move(action), std::move(predicate));
}

void Keymap::install(std::vector<KeyBinding> bindings) {
    bindings_.reserve(bindings_.size() + bindings.size());
    for (auto& binding : bindings) bindings_.push_back(std::move(binding));
}

const KeyBinding* Keymap::match(const Keystroke& keystroke, std::span<const KeyContext> path) const {
    const KeyBinding* best = nullptr;
    int best_depth = -1;
    for (const KeyBinding& binding : bindings_) {
        if (binding.keystroke() != keystroke) continue;
        const ContextPredicate* predicate = binding.predicate();
        // Tested before depth, which tells how far the names reach but not whether the predicate
        // holds.
        if (predicate != nullptr && !predicate->holds(path)) continue;
        const int depth = predicate != nullptr ? predicate->depth(path) : -1;
        // With depths -1, 2, 2 the third binding wins. The null test admits a first match at any
        // depth.
        if (best == nullptr || depth >= best_depth) {  // a later binding wins a tie
            best = &binding;
            best_depth = depth;
        }
    }
    return best;
}

std::vector<const KeyBinding*> Keymap::bindings_for(const Action& action) const {
    std::vector<const KeyBinding*> found;
    for (const KeyBinding& binding : bindings_) {
        if (binding.action().equals(action)) found.push_back(&binding);
    }
    return found;
}

}  // namespace velmora::gui
