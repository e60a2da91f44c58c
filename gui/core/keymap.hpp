// Key bindings and the keymap that picks the one a keystroke runs.
//
// A binding applies when its predicate (none: everywhere) holds over the contexts of the
// focus path. Among the bindings of a keystroke that apply, the one whose predicate reaches
// deepest on the path wins (ContextPredicate::depth; no predicate, or only negated names,
// is the shallowest); among equals the one installed later wins. So "escape" under
// "DeliverView" beats the global "escape" inside that view, and of two global bindings of
// one keystroke the later runs.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/key_context.hpp"
#include "gui/core/keystroke.hpp"

namespace velmora::gui {

class KeyBinding {
public:
    // Fails when the keystroke text is rejected. A predicate may be shared by the bindings
    // of one keymap block.
    static std::expected<KeyBinding, KeyParseError> make(
        std::string_view keystroke, BoxedAction action,
        std::shared_ptr<const ContextPredicate> predicate = {});

    const Keystroke& keystroke() const { return keystroke_; }
    const Action& action() const { return *action_; }
    // None: the binding applies everywhere.
    const ContextPredicate* predicate() const { return predicate_.get(); }

private:
    KeyBinding(Keystroke keystroke, BoxedAction action, std::shared_ptr<const ContextPredicate> predicate)
        : keystroke_(std::move(keystroke)), action_(std::move(action)), predicate_(std::move(predicate)) {}
    Keystroke keystroke_;
    BoxedAction action_;
    std::shared_ptr<const ContextPredicate> predicate_;
};

class Keymap {
public:
    // Adds the bindings after those installed, in list order.
    void install(std::vector<KeyBinding> bindings);
    void clear() { bindings_.clear(); }
    std::span<const KeyBinding> bindings() const { return bindings_; }

    // The binding `keystroke` runs with focus at the end of `path` (contexts root first);
    // none when no binding applies.
    const KeyBinding* match(const Keystroke& keystroke, std::span<const KeyContext> path) const;
    // The bindings whose action equals `action`, in list order (what menus show beside it).
    std::vector<const KeyBinding*> bindings_for(const Action& action) const;

private:
    std::vector<KeyBinding> bindings_;
};

}  // namespace velmora::gui
