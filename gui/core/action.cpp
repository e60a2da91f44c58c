/*
 * Keeps one process-wide registry of actions and turns a name plus a JSON argument into a boxed
 * action. Registration fills several tables that share the primary name: aliases lead to it, type
 * identities lead back to it, and documentation and deprecation texts are keyed by it. Building
 * looks the name up, follows an alias if needed, and calls the stored build function. All
 * registration has to come before the registry is complete; later calls only read the tables.
 */
#include "gui/core/action.hpp"

#include "base/error.hpp"

namespace velmora::gui {

// The name is the one the caller asked for, so a failure through an alias shows the alias. The
// failure text is used only when the build itself failed.
std::string ActionBuildError::display() const {
    if (kind == Kind::NotFound) return "Didn't find an action named \"" + name + "\"";
    return "Error while building action \"" + name + "\": " + failure;
}

std::optional<json::Value> no_argument_schema() { return std::nullopt; }

struct ActionRegistry::Tables {
    struct Entry {
        ActionBuildFn build = nullptr;
        ActionSchemaFn argument_schema = nullptr;
    };
    // The is_transparent tag, together with std::equal_to<>, lets find and contains take a
    // string_view without building a std::string. Stored keys and looked-up views must hash alike,
    // so both go through the string_view hash.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> by_name;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> alias_of;
    // The views point into by_name's keys. Rehashing an unordered_map does not move its elements,
    // so they stay valid as long as no entry is erased.
    std::unordered_map<TypeIdentity, std::string_view, TypeIdentityHash> name_by_identity;
    // Only views of the documentation and deprecation texts are kept, so the registered text must
    // outlive the registry.
    std::unordered_map<std::string, std::string_view, Hash, std::equal_to<>> documentation;
    std::unordered_map<std::string, std::string_view, Hash, std::equal_to<>> deprecation;
};

ActionRegistry::ActionRegistry() : tables_(std::make_unique<Tables>()) {}

// Defined here, where Tables is complete, because unique_ptr needs the full type to delete it.
ActionRegistry::~ActionRegistry() = default;

void ActionRegistry::add(const ActionRegistration& registration) {
    const std::string name(registration.name);
    if (is_complete()) invariant_broken("action types are registered before the App is made: " + name);
    if (tables_->by_name.contains(name) || tables_->alias_of.contains(name)) {
        invariant_broken("two action types are registered under one name: " + name);
    }
    if (tables_->name_by_identity.contains(registration.type_identity)) {
        invariant_broken("two action types share the type identity of " + name);
    }
    const Tables::Entry entry{registration.build, registration.argument_schema};
    // The map's key is the one stored copy of the name the other tables refer to.
    const std::string_view stored = tables_->by_name.emplace(name, entry).first->first;
    for (std::string_view alias : registration.aliases) {
        const std::string alias_text(alias);
        // The action's own name is already in by_name, so an alias equal to it is reported too, as
        // is one listed twice.
        if (tables_->by_name.contains(alias_text) || tables_->alias_of.contains(alias_text)) {
            invariant_broken("an action alias is registered twice: " + alias_text);
        }
        tables_->alias_of.emplace(alias_text, name);
    }
    tables_->name_by_identity.emplace(registration.type_identity, stored);
    names_.push_back(stored);
    if (registration.deprecation_message)
        tables_->deprecation.emplace(name, *registration.deprecation_message);
    if (registration.documentation) tables_->documentation.emplace(name, *registration.documentation);
}

std::expected<BoxedAction, ActionBuildError> ActionRegistry::build_action(std::string_view name) const {
    // Without an argument the build function receives an empty object, not null.
    return build_action(name, json::Value::object({}));
}

std::expected<BoxedAction, ActionBuildError> ActionRegistry::build_action(std::string_view name,
                                                                          const json::Value& argument) const {
    auto it = tables_->by_name.find(name);
    if (it == tables_->by_name.end()) {
        // One step is enough, since alias_of always holds a primary name. If "old" is an alias of
        // "new", "old" misses in by_name, alias_of gives "new", and the second find succeeds.
        if (auto alias = tables_->alias_of.find(name); alias != tables_->alias_of.end())
            it = tables_->by_name.find(alias->second);
    }
    if (it == tables_->by_name.end()) {
        return std::unexpected(ActionBuildError{ActionBuildError::Kind::NotFound, std::string(name), {}});
    }
    auto built = it->second.build(argument);
    if (!built) {
        return std::unexpected(ActionBuildError{ActionBuildError::Kind::BuildFailed, std::string(name),
                                                std::move(built.error())});
    }
    return std::move(*built);
}

std::optional<std::string_view> ActionRegistry::name_of(TypeIdentity identity) const {
    auto it = tables_->name_by_identity.find(identity);
    if (it == tables_->name_by_identity.end()) return std::nullopt;
    return it->second;
}

// Takes the primary name only: unlike build_action, it does not follow aliases, so an alias gives
// nullopt, just as an action without documentation does.
std::optional<std::string_view> ActionRegistry::documentation(std::string_view name) const {
    auto it = tables_->documentation.find(name);
    if (it == tables_->documentation.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> ActionRegistry::deprecation_message(std::string_view name) const {
    auto it = tables_->deprecation.find(name);
    if (it == tables_->deprecation.end()) return std::nullopt;
    return it->second;
}

// The registry is made on the first call, so code that registers during static initialization
// finds it ready whatever the order of the source files.
ActionRegistry& action_registry() {
    static ActionRegistry registry;
    return registry;
}

std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name) {
    return action_registry().build_action(name);
}

std::expected<BoxedAction, ActionBuildError> build_action(std::string_view name,
                                                          const json::Value& argument) {
    return action_registry().build_action(name, argument);
}

}  // namespace velmora::gui
