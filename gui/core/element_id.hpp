// Element identifiers: a name, or a name with a 64-bit number ("cm-item", 10003), or a
// formatted name ("curve-point-2-7"). An element's global id is the path of the ids of its
// identified ancestors and its own, so equal ids under different parents stay apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::gui {

struct ElementId {
    std::string name;
    std::optional<std::uint64_t> number;

    ElementId() = default;
    ElementId(std::string n) : name(std::move(n)) {}  // NOLINT: ids are written as plain names
    ElementId(const char* n) : name(n) {}             // NOLINT
    ElementId(std::string n, std::uint64_t k) : name(std::move(n)), number(k) {}

    // "name" or "name:number", for messages.
    std::string display() const;
    bool operator==(const ElementId&) const = default;
};

struct GlobalElementId {
    std::vector<ElementId> path;

    // The last id of the path (the element's own); an empty id for an empty path.
    const ElementId& last() const;
    // "a/b:3/c", for messages.
    std::string display() const;
    bool operator==(const GlobalElementId&) const = default;
};

std::size_t hash_value(const ElementId& id) noexcept;
std::size_t hash_value(const GlobalElementId& id) noexcept;

}  // namespace velmora::gui

template <>
struct std::hash<velmora::gui::ElementId> {
    std::size_t operator()(const velmora::gui::ElementId& id) const noexcept {
        return velmora::gui::hash_value(id);
    }
};
template <>
struct std::hash<velmora::gui::GlobalElementId> {
    std::size_t operator()(const velmora::gui::GlobalElementId& id) const noexcept {
        return velmora::gui::hash_value(id);
    }
};
