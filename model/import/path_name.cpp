/*
 * Finds names inside a path without copying: each result is a view into the caller's text and
 * lives only as long as it.
 */
#include "model/import/path_name.hpp"

namespace velmora::import {

std::string_view last_component(std::string_view p) {
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        // Dropping just the dot leaves the slash to the next pass: "a/b/./" becomes "a/b/.", then
        // "a/b/", then "a/b".
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
            p.remove_suffix(1);
            continue;
        }
        break;
    }
    if (p == "." || p == "/") return {};
    const auto slash = p.rfind('/');
    const auto name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return name == ".." ? std::string_view{} : name;
}

std::string_view file_stem(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name.empty()) return path;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace velmora::import
