// The JSON form of a reading, as agents receive it.
//
//   encode(brief)   one object per brief: "name" first, then one string member per fact in
//                   order, then "contains" with the children's objects, only when there are
//                   children. A member whose name came earlier (a fact called "name", a key
//                   added twice, a fact called "contains" before the children) stays at its
//                   first place and takes the later value. Never fails.
#pragma once

#include "base/json/value.hpp"
#include "model/brief.hpp"

namespace velmora::catalog {

json::Value encode(const Brief& brief);

}  // namespace velmora::catalog
