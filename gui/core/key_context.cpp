/*
 * Reads a context predicate by recursive descent into a flat vector of nodes, then evaluates that
 * tree against the contexts of a focus path. Parse methods return the index of the node that
 * stands for what they read, and operands are added before the operator that refers to them. The
 * first error is kept in error_ and makes the parse levels unwind, so a predicate leaves the
 * parser only when the whole text was read. Evaluation has two separate walks: eval answers
 * whether the predicate holds, reach how deep its names lie.
 */
#include "gui/core/key_context.hpp"

#include <algorithm>
#include <optional>

namespace velmora::gui {
namespace {

bool held_at(const KeyContext& context, std::string_view identifier) {
    return std::ranges::find(context, identifier) != context.end();
}

// Plain ASCII ranges, independent of the locale; a byte outside them cannot start or continue an
// identifier.
bool is_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// Good for one parse, since parse() moves out_ away. It holds a view, and the token texts are
// slices of the same input, so the text must outlive the parser.
class PredicateParser {
public:
    explicit PredicateParser(std::string_view text) : text_(text) {}

    std::expected<ContextPredicate, KeyParseError> parse() {
        skip_blanks();
        if (pos_ == text_.size()) return fail("empty context predicate");
        const int root = parse_or(std::nullopt);
        // Tested before the leftover check below: a failed parse stops in mid-text, and the rest
        // would otherwise be reported in place of the real cause.
        if (error_) return std::unexpected(*error_);
        // "a b" stops before "b", which needs an operator; "a)" stops at a parenthesis nothing
        // opened; "a & b" stops at a lone "&", which peek() calls Bad.
        if (pos_ != text_.size()) {
            const Token next = peek();
            if (next.kind == Token::Identifier) {
                return fail("expected \"&&\" or \"||\" before " + quoted(next.text));
            }
            if (next.kind == Token::Bad) return fail("unexpected character " + quoted(next.text));
            return fail("unexpected " + quoted(next.text));
        }
        out_.root_ = root;
        return std::move(out_);
    }

private:
    struct Token {
        enum Kind { End, Identifier, Not, And, Or, Open, Close, Bad } kind = End;
        // A slice of the input, except for End, whose text is a word for messages. End must
        // therefore not go to take(), which advances by the length of this text.
        std::string_view text;
    };

    std::unexpected<KeyParseError> fail(std::string message) {
        return std::unexpected(KeyParseError{std::move(message)});
    }
    void set_error(std::string message) {
        // Keeps the first error, the one nearest the cause; later ones arise while the calls
        // unwind.
        if (!error_) error_ = KeyParseError{std::move(message)};
    }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }

    // Does not move pos_ and does not skip blanks: parse() and take() have already left pos_ on a
    // token or at the end.
    Token peek() const {
        if (pos_ >= text_.size()) return {Token::End, "end"};
        const std::string_view rest = text_.substr(pos_);
        if (rest.starts_with("&&")) return {Token::And, rest.substr(0, 2)};
        if (rest.starts_with("||")) return {Token::Or, rest.substr(0, 2)};
        if (rest[0] == '!') return {Token::Not, rest.substr(0, 1)};
        if (rest[0] == '(') return {Token::Open, rest.substr(0, 1)};
        if (rest[0] == ')') return {Token::Close, rest.substr(0, 1)};
        if (is_identifier_start(rest[0])) {
            std::size_t n = 1;
            while (n < rest.size() && is_identifier_char(rest[n])) ++n;
            return {Token::Identifier, rest.substr(0, n)};
        }
        return {Token::Bad, rest.substr(0, 1)};
    }

    void take(const Token& token) {
        pos_ += token.text.size();
        skip_blanks();
    }

    int add(ContextPredicate::Node node) {
        out_.nodes_.push_back(std::move(node));
        return static_cast<int>(out_.nodes_.size() - 1);
    }

    // Loops instead of recursing, so chains group to the left: "a || b || c" becomes a(0), b(1),
    // Or(0,1) at 2, c(3), Or(2,3) at 4.
    int parse_or(std::optional<std::string_view> after) {
        int left = parse_and(after);
        while (!error_ && peek().kind == Token::Or) {
            take(peek());
            const int right = parse_and("||");
            // After a failed operand, right is -1 and this node is malformed, but error_ ends the
            // loop and parse() discards the nodes.
            left = add({ContextPredicate::Op::Or, {}, left, right});
        }
        return left;
    }

    // Called from parse_or for its operands, which makes "&&" bind tighter: "a || b && c" gives
    // Or(a, And(b, c)).
    int parse_and(std::optional<std::string_view> after) {
        int left = parse_unary(after);
        while (!error_ && peek().kind == Token::And) {
            take(peek());
            const int right = parse_unary("&&");
            left = add({ContextPredicate::Op::And, {}, left, right});
        }
        return left;
    }

    // `after`: the operator before this operand, for the message when it is missing.
    int parse_unary(std::optional<std::string_view> after) {
        if (error_) return -1;
        const Token token = peek();
        switch (token.kind) {
            case Token::Not: {
                take(token);
                // Recursing into parse_unary rather than parse_or limits "!" to the next operand:
                // "!a && b" negates a alone, and "!!a" is accepted.
                const int operand = parse_unary("!");
                return add({ContextPredicate::Op::Not, {}, operand, -1});
            }
            case Token::Open: {
                take(token);
                const int inner = parse_or("(");
                if (error_) return -1;
                if (peek().kind != Token::Close) {
                    set_error("missing \")\"");
                    return -1;
                }
                take(peek());
                // Parentheses leave no node of their own; they affect just which index the caller
                // receives.
                return inner;
            }
            case Token::Identifier:
                take(token);
                return add({ContextPredicate::Op::Identifier, std::string(token.text), -1, -1});
            case Token::Bad: set_error("unexpected character " + quoted(token.text)); return -1;
            case Token::End:
            case Token::And:
            case Token::Or:
            case Token::Close: break;
        }
        // "a &&" is reported as missing a name after "&&", while "&& a" has no operator before the
        // gap and names the token that follows.
        if (after) {
            set_error("expected a context name after " + quoted(*after));
        } else {
            set_error("expected a context name before " + quoted(token.text));
        }
        return -1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<KeyParseError> error_;
    ContextPredicate out_;
};

std::expected<ContextPredicate, KeyParseError> parse_predicate(std::string_view text) {
    return PredicateParser(text).parse();
}

bool ContextPredicate::holds(std::span<const KeyContext> path) const { return eval(root_, path); }

// Needs the index of an existing node, so the predicate must come from a successful parse; a
// default-constructed one has root_ -1 and no nodes.
bool ContextPredicate::eval(int index, std::span<const KeyContext> path) const {
    const Node& node = nodes_[static_cast<std::size_t>(index)];
    switch (node.op) {
        case Op::Identifier:
            // Each name looks through the whole path by itself, so "A && B" holds even when A and
            // B are set by different elements.
            return std::ranges::any_of(path,
                                       [&](const KeyContext& c) { return held_at(c, node.identifier); });
        case Op::Not: return !eval(node.left, path);
        case Op::And: return eval(node.left, path) && eval(node.right, path);
        case Op::Or: return eval(node.left, path) || eval(node.right, path);
    }
    return false;
}

int ContextPredicate::depth(std::span<const KeyContext> path) const {
    int deepest = -1;
    reach(root_, false, path, deepest);
    return deepest;
}

// Visits both sides of And and Or, whichever made the predicate hold. The flag flips at each Not,
// so the name in "!!A" counts again.
void ContextPredicate::reach(int index, bool negated, std::span<const KeyContext> path, int& deepest) const {
    const Node& node = nodes_[static_cast<std::size_t>(index)];
    switch (node.op) {
        case Op::Identifier:
            if (negated) return;
            // Runs from the focused element toward the root, so the first hit is the deepest.
            // Testing before the decrement keeps the unsigned index valid and handles an empty
            // path.
            for (std::size_t i = path.size(); i-- > 0;) {
                if (held_at(path[i], node.identifier)) {
                    deepest = std::max(deepest, static_cast<int>(i));
                    return;
                }
            }
            return;
        case Op::Not: reach(node.left, !negated, path, deepest); return;
        case Op::And:
        case Op::Or:
            reach(node.left, negated, path, deepest);
            reach(node.right, negated, path, deepest);
            return;
    }
}

}  // namespace velmora::gui
