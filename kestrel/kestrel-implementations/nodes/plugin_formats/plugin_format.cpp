/*
 * Cuts override text into pairs of views and decodes saved-state text into bytes the caller owns.
 */
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_format.hpp"

#include <fmt/core.h>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace kestrel {

// The items point into the given text, so it must outlive them.
std::vector<OverrideItem> split_override_items(std::string_view text) {
    std::vector<OverrideItem> items;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view item = text.substr(0, end);
        // The text advances before the checks, so a skipped item cannot stall the loop. The npos
        // case needs its own branch: npos + 1 wraps to 0 and would yield the same text forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (item.empty() || equals == std::string_view::npos) continue;
        // "1=a=b" gives id "1" and value "a=b".
        items.push_back(OverrideItem{velmora::text::trim(item.substr(0, equals)),
                                     velmora::text::trim(item.substr(equals + 1))});
    }
    return items;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_state_blob(std::string_view text) {
    auto bytes = velmora::base64_decode(velmora::text::trim(text));
    if (!bytes)
        return std::unexpected(fmt::format("plugin state blob is not valid base64: {}", bytes.error()));
    return std::move(*bytes);
}

}  // namespace kestrel
