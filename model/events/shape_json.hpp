// JSON form of a segment shape: "Hold", "Linear" or {"Bend": tension}.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/events/shape.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::Shape> {
    static std::expected<velmora::Shape, Error> read(const Value& v);
    static void write(Writer& w, const velmora::Shape& s);
};

}  // namespace velmora::json
