// JSON form of a key: its storage text ("Bb minor").
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/keys/key.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::Key> {
    static std::expected<velmora::Key, Error> read(const Value& v);
    static void write(Writer& w, const velmora::Key& k);
};

}  // namespace velmora::json
