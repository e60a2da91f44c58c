#include "gui/core/action.hpp"

#include "base/error.hpp"

namespace velmora::gui {

std::string ActionBuildError::display() const {
    if (kind == Kind::NotFound) return "Didn't find an action named \"" + name + "\"";
    return "Error while building action \"" + name + "\": " + failure;
}

std::optional<json::Value> no_argument_schema() { return std::nullopt; }

void ActionRegistry::add(const ActionRegistration& registration) {
    const std::string name(registration.name);
    if (is_complete()) invariant_broken("action types are registered before the App is made: " + name);
    if (by_name_.contains(name) || alias_of_.contains(name)) {
        invariant_broken("two action types are registered under one name: " + name);
    }
    if (name_by_identity_.contains(registration.type_identity)) {
        invariant_broken("two action types share the type identity of " + name);
    }
    const Entry entry{registration.build, registration.argument_schema};
    // The map's key is the one stored copy of the name the other tables refer to.
    const std::string_view stored = by_name_.emplace(name, entry).first->first;
    for (std::string_view alias : registration.aliases) {
        const std::string alias_text(alias);
        if (by_name_.contains(alias_text) || alias_of_.contains(alias_text)) {
            invariant_broken("an action alias is registered twice: " + alias_text);
        }
        alias_of_.emplace(alias_text, name);
    }
    name_by_identity_.emplace(registration.type_identity, stored);
    names_.push_back(stored);
    if (registration.deprecation_message) deprecation_.emplace(name, *registration.deprecation_message);
    if (registration.documentation) documentation_.emplace(name, *registration.documentation);
}

std::expected<BoxedAction, ActionBuildError> ActionRegistry::build_action(std::string_view name) const {
    return build_action(name, json::Value::object({}));
}

std::expected<BoxedAction, ActionBuildError> ActionRegistry::build_action(std::string_view name,
                                                                          const json::Value& argument) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        if (auto alias = alias_of_.find(name); alias != alias_of_.end()) it = by_name_.find(alias->second);
    }
    if (it == by_name_.end()) {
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
    auto it = name_by_identity_.find(identity);
    if (it == name_by_identity_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> ActionRegistry::documentation(std::string_view name) const {
    auto it = documentation_.find(name);
    if (it == documentation_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> ActionRegistry::deprecation_message(std::string_view name) const {
    auto it = deprecation_.find(name);
    if (it == deprecation_.end()) return std::nullopt;
    return it->second;
}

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
