// Key contexts and the predicates over them that choose where a key binding applies.
//
// An element on the focus path may set several context identifiers ("TextField" and
// "TextInput"). A predicate is read from
//     predicate := or
//     or        := and ("||" and)*
//     and       := unary ("&&" unary)*
//     unary     := "!" unary | "(" or ")" | identifier
// where an identifier is a letter or "_" followed by letters, digits and "_"; blanks between
// tokens are ignored. It holds over the union of the contexts on the whole focus path, so
// "!TextInput" fails anywhere inside a text field.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/keystroke.hpp"

namespace velmora::gui {

// The context identifiers one element sets.
using KeyContext = std::vector<std::string>;

class ContextPredicate {
public:
    // Whether the predicate holds with `path` (root first, focused element last) in focus.
    bool holds(std::span<const KeyContext> path) const;
    // How deep on `path` the predicate reaches: the greatest index of an element holding an
    // identifier the predicate names without negation; -1 when it names none held there (no
    // identifier, or only negated ones). Deeper bindings win over shallower ones.
    int depth(std::span<const KeyContext> path) const;

private:
    friend class PredicateParser;
    enum class Op { Identifier, Not, And, Or };
    struct Node {
        Op op = Op::Identifier;
        std::string identifier;
        int left = -1;
        int right = -1;
    };
    bool eval(int node, std::span<const KeyContext> path) const;
    void reach(int node, bool negated, std::span<const KeyContext> path, int& deepest) const;
    std::vector<Node> nodes_;
    int root_ = -1;
};

std::expected<ContextPredicate, KeyParseError> parse_predicate(std::string_view text);

}  // namespace velmora::gui
