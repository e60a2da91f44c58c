// The project's JSON layer: values and errors, typed reading, writing.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "base/enum_name.hpp"
#include "base/json/read.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"

namespace velmora::json {

// A variant without data: its name as a bare string.
inline void write_unit_variant(Writer& w, std::string_view name) { w.string(name); }

// A variant with data: an object whose single key is the name.
template <class T>
void write_variant(Writer& w, std::string_view name, const T& data) {
    w.begin_object();
    w.key(name);
    Codec<T>::write(w, data);
    w.end_object();
}

// An enumeration stored by name: `names` lists the names in the order of the
// enumeration's values.
template <class E>
std::expected<E, Error> read_enum(const Value& v, std::span<const std::string_view> names) {
    auto index = read_unit_variant(v, names);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

template <class E>
void write_enum(Writer& w, E value, std::span<const std::string_view> names) {
    write_unit_variant(w, enum_name(value, names));
}

}  // namespace velmora::json
