/*
 * Lists the names of recorded actions in dispatch order with repeats kept: velmora::Undo becomes
 * Undo, and a name without that prefix stays whole.
 */
#include "app/ui/testing/dispatch_log.hpp"

#include <string_view>

namespace velmora::ui::testing {

std::vector<std::string> action_names(const std::vector<gui::BoxedAction>& log) {
    std::vector<std::string> out;
    constexpr std::string_view prefix = "velmora::";
    for (const gui::BoxedAction& a : log) {
        std::string_view name = a->name();
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
        out.emplace_back(name);
    }
    return out;
}

}  // namespace velmora::ui::testing
