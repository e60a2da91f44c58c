/*
 * Builds the label in a local string, then moves it into the SharedText it returns.
 */
#include "app/ui/context_menu/choice.hpp"

#include <string>

namespace velmora::context_menu {

SharedText choice_label(bool current, std::string_view words) {
    std::string text(current ? "· " : "  ");
    text += words;
    return SharedText(std::move(text));
}

}  // namespace velmora::context_menu
