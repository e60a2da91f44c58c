// The project's JSON layer: values and errors, typed reading, writing.
#pragma once

#include <string_view>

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

}  // namespace velmora::json
