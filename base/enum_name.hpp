// Names of enumerations kept in tables: the name of a value by its position.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora {

// The name of `value` in `names`, which lists one name per value in the order of
// the enumeration's values; "?" for a value beyond the table.
template <class E>
constexpr std::string_view enum_name(E value, std::span<const std::string_view> names) noexcept {
    const auto i = static_cast<std::size_t>(value);
    return i < names.size() ? names[i] : std::string_view("?");
}

}  // namespace velmora
