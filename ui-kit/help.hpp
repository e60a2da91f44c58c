// The help vocabulary the views and the model share: an article explaining one
// subject (its legend, a body, the moves that act on it and an optional state
// line), and the two roles around it: a subject that names itself
// (`Documented`) and a rule set that writes the article for a subject
// (`HelpRules`).
//
// namespace velmora::ui_kit
//
//   SharedText   a text shared between copies: a string literal is kept where it
//                stands, any other text is copied once into shared storage.
//   Move         a gesture ("shift-drag", "cmd-z") and its effect ("same" means
//                the effect of clicking the control).
//   Article      Article::create(legend, body, moves) has no state line;
//                .state(text) sets it, replacing an earlier one.
//
//   Article a = Article::create("mute", "silences this track.",
//                               {Move::create("m", "mute the selected tracks")})
//                   .state("not muted.");
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui_kit {

class SharedText {
public:
    SharedText() = default;
    // A string literal: kept without a copy.
    template <std::size_t N>
    SharedText(const char (&literal)[N]) : view_(literal, N - 1) {}  // NOLINT: texts are written as literals
    // Any other text: copied once; copies of this value share that copy.
    explicit SharedText(std::string text)
        : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}
    // A text that lives as long as the program (a literal seen through a view):
    // kept without a copy.
    static SharedText fixed(std::string_view static_text) {
        SharedText t;
        t.view_ = static_text;
        return t;
    }

    std::string_view view() const { return view_; }
    std::string str() const { return std::string(view_); }
    bool empty() const { return view_.empty(); }
    // Whether the text lives in shared storage rather than where a literal stands.
    bool is_owned() const { return owned_ != nullptr; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
    template <std::size_t N>
    friend bool operator==(const SharedText& a, const char (&b)[N]) {
        return a.view_ == std::string_view(b, N - 1);
    }

private:
    std::shared_ptr<const std::string> owned_;
    std::string_view view_;
};

// One thing the user can do on a subject, and what it does.
struct Move {
    SharedText gesture;
    SharedText effect;

    static Move create(SharedText gesture, SharedText effect) {
        return {std::move(gesture), std::move(effect)};
    }

    friend bool operator==(const Move&, const Move&) = default;
};

// The explanation of one subject.
class Article {
public:
    // An article without a state line; the moves keep their order.
    static Article create(SharedText legend, SharedText body, std::vector<Move> moves);

    // The same article with its state line set to `text`, replacing any earlier one.
    Article state(SharedText text) &&;
    Article state(std::string text) && { return std::move(*this).state(SharedText(std::move(text))); }
    template <std::size_t N>
    Article state(const char (&literal)[N]) && {
        return std::move(*this).state(SharedText(literal));
    }

    const SharedText& legend() const { return legend_; }
    const SharedText& body() const { return body_; }
    const std::vector<Move>& moves() const { return moves_; }
    // Absent unless set.
    const std::optional<SharedText>& state_line() const { return state_; }

    friend bool operator==(const Article&, const Article&) = default;

private:
    std::vector<Move> moves_;
    SharedText legend_;
    SharedText body_;
    std::optional<SharedText> state_;
};

// A help subject that names itself.
template <class S>
concept Documented = std::equality_comparable<S> && requires(const S& subject) {
    { subject.legend() } -> std::convertible_to<SharedText>;
};

// A rule set that writes the article for one of its subjects, reading the model
// the subjects live in.
template <class R>
concept HelpRules = Documented<typename R::Subject> &&
    requires(const R& rules, const typename R::Subject& subject, const typename R::Model& model) {
    { rules.article(subject, model) } -> std::same_as<Article>;
};

}  // namespace velmora::ui_kit
