// Typed actions: the values that carry a command from a key binding, a menu item or code to
// the handlers registered for its type, and the registry that builds them by name.
//
// - An action type is declared by deriving from UnitAction<Self> (no fields) or
//   DataAction<Self> (fields compared with their own ==, through a defaulted operator==), with
//   `static constexpr std::string_view kName` (the registered name, "velmora::Name") and
//   optionally `kDocumentation`:
//       struct ToggleSnap final : UnitAction<ToggleSnap> {
//           static constexpr std::string_view kName = "velmora::ToggleSnap";
//       };
//       struct ZoomTimeline final : DataAction<ZoomTimeline> {
//           static constexpr std::string_view kName = "velmora::ZoomTimeline";
//           double factor = 1.0;
//           double anchor = 0.0;
//           friend bool operator==(const ZoomTimeline&, const ZoomTimeline&) = default;
//       };
// - Every value answers `type_identity` (a 128-bit constant of its type, made from the
//   registered name), `clone`, `equals` and `name`. Values are held as `BoxedAction`.
// - A unit value has no storage of its own: boxing, cloning, comparing and dropping one
//   allocate nothing (every box of a unit type refers to one shared value).
// - `equals` is true exactly for the same type identity and, for a data type, equal fields:
//   a NaN field is unequal even to its own clone; 0.0 equals -0.0.
// - The registry is filled by explicit `register_action<A>()` calls first thing in main,
//   before the App is made (making the App completes it; a later registration stops the
//   program). A name registered twice stops the program, naming it.
// - `build_action(name)` looks the name up exactly (case and prefix included): a unit type is
//   built whatever the argument; a data type fails with "<name> cannot be built from JSON".
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/value.hpp"

namespace velmora::gui {

// A 128-bit value unique to an action type.
struct TypeIdentity {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend constexpr bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
    friend constexpr auto operator<=>(const TypeIdentity&, const TypeIdentity&) = default;
};

struct TypeIdentityHash {
    std::size_t operator()(const TypeIdentity& id) const noexcept {
        return static_cast<std::size_t>(id.high ^ (id.low * 0x9e3779b97f4a7c15ull));
    }
};

// The identity of the type registered under `name`: two FNV-1a hashes of the name with
// different starting values, so a constant of the type.
constexpr TypeIdentity action_identity(std::string_view name) {
    std::uint64_t high = 0xcbf29ce484222325ull;
    std::uint64_t low = 0x84222325cbf29ce4ull;
    for (char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        high = (high ^ byte) * 0x100000001b3ull;
        low = (low ^ byte) * 0x100000001b3ull;
        low ^= low >> 29;
    }
    return TypeIdentity{high, low};
}

class BoxedAction;

// The interface every action value answers.
class Action {
public:
    virtual ~Action() = default;

    virtual TypeIdentity type_identity() const = 0;
    virtual BoxedAction clone() const = 0;
    virtual bool equals(const Action& other) const = 0;
    virtual std::string_view name() const = 0;

    // This value as an A, or nullptr when it is of another type.
    template <class A>
    const A* as() const {
        return type_identity() == A::identity() ? static_cast<const A*>(this) : nullptr;
    }

protected:
    Action() = default;
    Action(const Action&) = default;
    Action& operator=(const Action&) = default;

private:
    friend class BoxedAction;
    // True for the one shared value of a unit type, which no box owns.
    virtual bool is_shared() const noexcept = 0;
};

// An owned action value (or none). Move-only: a holder that hands the action out gives a
// `clone`.
class BoxedAction {
public:
    BoxedAction() = default;
    BoxedAction(BoxedAction&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    BoxedAction& operator=(BoxedAction&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    BoxedAction(const BoxedAction&) = delete;
    BoxedAction& operator=(const BoxedAction&) = delete;
    ~BoxedAction() { reset(); }

    explicit operator bool() const { return value_ != nullptr; }
    const Action& operator*() const { return *value_; }
    const Action* operator->() const { return value_; }
    const Action* get() const { return value_; }
    BoxedAction clone() const { return value_ ? value_->clone() : BoxedAction(); }

    // Takes an action made with new (a data type's value) or a unit type's shared value.
    static BoxedAction adopt(const Action* value) { return BoxedAction(value); }

private:
    explicit BoxedAction(const Action* value) : value_(value) {}
    void reset() noexcept {
        if (value_ && !value_->is_shared()) delete value_;
        value_ = nullptr;
    }
    const Action* value_ = nullptr;
};

// Why an action could not be built by name.
struct ActionBuildError {
    enum class Kind { NotFound, BuildFailed };
    Kind kind = Kind::NotFound;
    std::string name;
    std::string failure;  // the type's own text, for BuildFailed

    // `Didn't find an action named "X"` / `Error while building action "X": <failure>`.
    std::string display() const;
    friend bool operator==(const ActionBuildError&, const ActionBuildError&) = default;
};

using ActionBuildFn = std::expected<BoxedAction, std::string> (*)(const json::Value& argument);
// The JSON Schema of a type's build argument; no type has one.
using ActionSchemaFn = std::optional<json::Value> (*)();

std::optional<json::Value> no_argument_schema();

// What one action type hands to the registry.
struct ActionRegistration {
    std::string_view name;
    ActionBuildFn build = nullptr;
    ActionSchemaFn argument_schema = nullptr;
    std::vector<std::string_view> aliases;  // older names; none in this system
    TypeIdentity type_identity;
    std::optional<std::string_view> deprecation_message;
    std::optional<std::string_view> documentation;
};

namespace detail {
template <class Self>
constexpr std::optional<std::string_view> documentation_of() {
    if constexpr (requires { Self::kDocumentation; }) {
        return std::string_view(Self::kDocumentation);
    } else {
        return std::nullopt;
    }
}
}  // namespace detail

// Base of an action type without data; every value of it is the same.
template <class Self>
class UnitAction : public Action {
public:
    static constexpr TypeIdentity identity() { return action_identity(Self::kName); }

    TypeIdentity type_identity() const final { return identity(); }
    BoxedAction clone() const final { return boxed(); }
    bool equals(const Action& other) const final { return other.type_identity() == identity(); }
    std::string_view name() const final { return Self::kName; }

    // The one shared value, boxed.
    static BoxedAction boxed() {
        static_assert(sizeof(Self) == sizeof(Action), "a unit action has no fields");
        static const Self value{};
        return BoxedAction::adopt(&value);
    }
    static std::expected<BoxedAction, std::string> build(const json::Value&) { return boxed(); }
    static ActionRegistration registration() {
        return ActionRegistration{Self::kName,
                                  &build,
                                  &no_argument_schema,
                                  {},
                                  identity(),
                                  std::nullopt,
                                  detail::documentation_of<Self>()};
    }

private:
    bool is_shared() const noexcept final { return true; }
};

// Base of an action type with data; values are copied field by field.
template <class Self>
class DataAction : public Action {
public:
    static constexpr TypeIdentity identity() { return action_identity(Self::kName); }

    TypeIdentity type_identity() const final { return identity(); }
    BoxedAction clone() const final { return BoxedAction::adopt(new Self(self())); }
    bool equals(const Action& other) const final {
        static_assert(std::equality_comparable<Self>, "a data action compares its fields with its own ==");
        const Self* that = other.as<Self>();
        return that != nullptr && self() == *that;
    }
    std::string_view name() const final { return Self::kName; }

    static std::expected<BoxedAction, std::string> build(const json::Value&) {
        return std::unexpected(std::string(Self::kName) + " cannot be built from JSON");
    }
    static ActionRegistration registration() {
        return ActionRegistration{Self::kName,
                                  &build,
                                  &no_argument_schema,
                                  {},
                                  identity(),
                                  std::nullopt,
                                  detail::documentation_of<Self>()};
    }

    // The base holds no fields, so a derived type's defaulted == compares only its own. Only
    // the base itself matches here: a type without its own == does not compile.
    template <class T>
    requires std::is_same_v<T, DataAction>
    friend bool operator==(const T&, const T&) { return true; }

private:
    const Self& self() const { return static_cast<const Self&>(*this); }
    bool is_shared() const noexcept final { return false; }
};

// A boxed value of an action type: the shared value of a type that keeps one (a unit type, or
// any type with a static boxed() of its own), else a copy of a data value.
template <class A>
BoxedAction boxed(A value) {
    if constexpr (requires {
                      { A::boxed() } -> std::same_as<BoxedAction>;
                  }) {
        return A::boxed();
    } else {
        return BoxedAction::adopt(new A(std::move(value)));
    }
}

// Lookup by name and routing by identity of every registered action type.
class ActionRegistry {
public:
    ActionRegistry();
    ~ActionRegistry();

    // Stops the program on a name, alias or identity registered before, and once completed.
    void add(const ActionRegistration& registration);
    // No registration after this; the App completes the process registry when it is made.
    void complete() { completed_.store(true, std::memory_order_relaxed); }
    bool is_complete() const { return completed_.load(std::memory_order_relaxed); }

    // Builds with an empty JSON object as the argument.
    std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name) const;
    std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name,
                                                              const json::Value& argument) const;

    // The registered name of a type identity; none for a type not registered.
    std::optional<std::string_view> name_of(TypeIdentity identity) const;
    std::optional<std::string_view> documentation(std::string_view name) const;
    std::optional<std::string_view> deprecation_message(std::string_view name) const;
    // Every registered name, in registration order.
    const std::vector<std::string_view>& names() const { return names_; }

private:
    // The lookup tables, defined in action.cpp so that their maps are compiled there alone.
    struct Tables;
    std::unique_ptr<Tables> tables_;
    std::vector<std::string_view> names_;
    std::atomic<bool> completed_{false};  // Apps may be made on several threads (tests)
};

// The process's registry, filled by register_action and completed when the App is made.
ActionRegistry& action_registry();

template <class... A>
void register_actions(ActionRegistry& registry = action_registry()) {
    (registry.add(A::registration()), ...);
}

// Build by name from the process registry.
std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name);
std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name, const json::Value& argument);

}  // namespace velmora::gui
