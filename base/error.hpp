// Error helpers shared by every subsystem.
//
// Context<E>: an error E (anything with display(), or a plain std::string) with
// a note of what failed in front: display() is "what failed: cause".
//   with_context(what, cause)        builds one.
//   context(result, what)            turns an unexpected std::expected<T, E> into
//                                    std::expected<T, Context<E>>, keeping a value.
//   context_with(result, make_what)  the same, building the text only on failure.
//
// invariant(condition, name): when condition is false, writes
// "invariant broken: <name> (<file>:<line>)" to standard error and aborts. Used
// for broken internal rules only, never for input the program was given.
// invariant_broken(name) stops unconditionally.
#pragma once

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmora {

template <class E>
concept Displayable = requires(const E& e) {
    { e.display() } -> std::convertible_to<std::string>;
};

template <class E>
concept ErrorCause = Displayable<E> || std::same_as<E, std::string>;

template <ErrorCause E>
std::string display_of(const E& error) {
    if constexpr (std::same_as<E, std::string>) {
        return error;
    } else {
        return error.display();
    }
}

template <ErrorCause E>
class Context {
public:
    Context(std::string what, E cause) : what_(std::move(what)), cause_(std::move(cause)) {}

    const std::string& what() const noexcept { return what_; }
    const E& cause() const noexcept { return cause_; }
    std::string display() const { return what_ + ": " + display_of(cause_); }

    friend bool operator==(const Context&, const Context&) = default;

private:
    std::string what_;
    E cause_;
};

template <ErrorCause E>
Context<E> with_context(std::string what, E cause) {
    return Context<E>(std::move(what), std::move(cause));
}

template <class T, ErrorCause E>
std::expected<T, Context<E>> context(std::expected<T, E> result, std::string what) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return std::unexpected(Context<E>(std::move(what), std::move(result.error())));
}

template <class T, ErrorCause E, std::invocable MakeWhat>
std::expected<T, Context<E>> context_with(std::expected<T, E> result, MakeWhat&& make_what) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return std::unexpected(Context<E>(std::string(make_what()), std::move(result.error())));
}

[[noreturn]] void invariant_broken(std::string_view name,
                                   std::source_location where = std::source_location::current());

inline void invariant(bool condition, std::string_view name,
                      std::source_location where = std::source_location::current()) {
    if (!condition) [[unlikely]]
        invariant_broken(name, where);
}

}  // namespace velmora
