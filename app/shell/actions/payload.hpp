// What the workstation's data actions carry beside plain values: shared payloads compared by
// their contents, the base of the types that carry nothing, and the macro that declares a type.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/core/action.hpp"

namespace velmora::actions {

// An immutable payload shared by every clone of the action holding it: a clone raises its
// count and copies nothing. Two are equal when their contents are (both empty counts as
// equal), never by identity. Shared<std::string> holds the model's shared text
// (catalog::SharedText, the same type).
template <class T>
struct Shared {
    std::shared_ptr<const T> value;

    Shared() = default;
    explicit Shared(T contents) : value(std::make_shared<const T>(std::move(contents))) {}
    explicit Shared(std::shared_ptr<const T> shared) : value(std::move(shared)) {}

    const T& operator*() const { return *value; }
    const T* operator->() const { return value.get(); }
    explicit operator bool() const { return value != nullptr; }

    friend bool operator==(const Shared& a, const Shared& b) {
        if (!a.value || !b.value) return !a.value && !b.value;
        return *a.value == *b.value;
    }
};

using SharedText = Shared<std::string>;
template <class T>
using SharedList = Shared<std::vector<T>>;

// Base of a data action that carries nothing: like a unit action, every value is the one
// shared value, so cloning and dropping allocate nothing; like every data action, it cannot
// be built from JSON.
template <class Self>
class EmptyDataAction : public gui::Action {
public:
    static constexpr gui::TypeIdentity identity() { return gui::action_identity(Self::kName); }

    gui::TypeIdentity type_identity() const final { return identity(); }
    gui::BoxedAction clone() const final { return boxed(); }
    bool equals(const Action& other) const final { return other.type_identity() == identity(); }
    std::string_view name() const final { return Self::kName; }

    static gui::BoxedAction boxed() {
        static_assert(sizeof(Self) == sizeof(gui::Action), "an empty data action has no fields");
        static const Self value{};
        return gui::BoxedAction::adopt(&value);
    }
    static std::expected<gui::BoxedAction, std::string> build(const json::Value&) {
        return std::unexpected(std::string(Self::kName) + " cannot be built from JSON");
    }
    static gui::ActionRegistration registration() {
        return gui::ActionRegistration{Self::kName,
                                       &build,
                                       &gui::no_argument_schema,
                                       {},
                                       identity(),
                                       std::nullopt,
                                       gui::detail::documentation_of<Self>()};
    }

private:
    bool is_shared() const noexcept final { return true; }
};

}  // namespace velmora::actions

// The documentation text of an action type, inside its declaration.
#define VELMORA_DOC(text) static constexpr std::string_view kDocumentation = text;
#define VELMORA_NO_DOC

// Declares the data action `Type`, registered as "velmora::Type", with the members given
// (documentation and fields), compared field by field.
#define VELMORA_DATA_ACTION(Type, ...)                               \
    struct Type final : ::velmora::gui::DataAction<Type> {           \
        static constexpr std::string_view kName = "velmora::" #Type; \
        __VA_ARGS__                                                  \
        friend bool operator==(const Type&, const Type&) = default;  \
    }

// The same for a type whose equality is its own (defined with the registration).
#define VELMORA_DATA_ACTION_OWN_EQUALITY(Type, ...)                  \
    struct Type final : ::velmora::gui::DataAction<Type> {           \
        static constexpr std::string_view kName = "velmora::" #Type; \
        __VA_ARGS__                                                  \
        friend bool operator==(const Type&, const Type&);            \
    }

// A data action that carries nothing.
#define VELMORA_EMPTY_DATA_ACTION(Type, ...)                         \
    struct Type final : ::velmora::actions::EmptyDataAction<Type> {  \
        static constexpr std::string_view kName = "velmora::" #Type; \
        __VA_ARGS__                                                  \
    }
