/*
 * Reads and writes the asset state as a name from one table, and the record through one field list
 * given to the record codec macro.
 */
#include "model/playback/asset_json.hpp"

#include <array>
#include <string_view>

#include "base/json/json.hpp"

namespace velmora::json {

namespace {

// The order follows the enumerator values: NeedsRelink is 2, the third name.
constexpr std::array<std::string_view, 3> kStateNames{"Online", "Offline", "NeedsRelink"};

constexpr auto asset_fields = [](auto& f, auto& x) { f.field("locator", x.locator).field("state", x.state); };

}  // namespace

std::expected<velmora::AssetState, Error> Codec<velmora::AssetState>::read(const Value& v) {
    return read_enum<velmora::AssetState>(v, kStateNames);
}

void Codec<velmora::AssetState>::write(Writer& w, const velmora::AssetState& s) {
    write_enum(w, s, kStateNames);
}

VELMORA_JSON_RECORD_CODEC(velmora::AssetRecord, "AssetRecord", asset_fields)

}  // namespace velmora::json
