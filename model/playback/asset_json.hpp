// JSON form of the session's asset records: {"locator", "state"}, the state by
// its variant name.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/playback/asset_record.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::AssetState> {
    static std::expected<velmora::AssetState, Error> read(const Value& v);
    static void write(Writer& w, const velmora::AssetState& s);
};

template <>
struct Codec<velmora::AssetRecord> {
    static std::expected<velmora::AssetRecord, Error> read(const Value& v);
    static void write(Writer& w, const velmora::AssetRecord& a);
};

}  // namespace velmora::json
