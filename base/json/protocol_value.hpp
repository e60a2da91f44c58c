// Parsed values as a plain JSON value model holds them, for values that are echoed to a peer
// (a request id, tool arguments handed on).
//
//   protocol_value(v)  a copy of v in which
//     - every object, at any depth, holds each key once: at the place of its first
//       occurrence, with the value of its last ({"b":1,"a":2,"b":3} becomes {"b":3,"a":2});
//     - the integer -0 is the float -0.0 (written "-0.0");
//     - every other value is unchanged: arrays keep every item, integers beyond 64 bits keep
//       their digits.
//
// Writer::value writes a parsed value as it was read, repeated keys included.
#pragma once

#include "base/json/value.hpp"

namespace velmora::json {

Value protocol_value(const Value& v);

}  // namespace velmora::json
