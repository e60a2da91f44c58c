/*
 * Formats element ids for messages and hashes them consistently with their equality, for use as
 * keys in hashed containers.
 */
#include "gui/core/element_id.hpp"

#include <fmt/core.h>

namespace velmora::gui {

std::string ElementId::display() const { return number ? fmt::format("{}:{}", name, *number) : name; }

const ElementId& GlobalElementId::last() const {
    // Static because a reference is returned, which must outlive the call.
    static const ElementId kEmpty;
    return path.empty() ? kEmpty : path.back();
}

std::string GlobalElementId::display() const {
    std::string out;
    for (const ElementId& id : path) {
        if (!out.empty()) out += '/';
        out += id.display();
    }
    return out;
}

std::size_t hash_value(const ElementId& id) noexcept {
    std::size_t h = std::hash<std::string>{}(id.name);
    if (id.number) h ^= std::hash<std::uint64_t>{}(*id.number + 0x9e3779b97f4a7c15ull) + (h << 6) + (h >> 2);
    return h;
}

std::size_t hash_value(const GlobalElementId& id) noexcept {
    std::size_t h = id.path.size();
    // Each step mixes in the hash so far, so the order of the ids counts: "a/b" and "b/a" are
    // combined differently.
    for (const ElementId& part : id.path) h ^= hash_value(part) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

}  // namespace velmora::gui
