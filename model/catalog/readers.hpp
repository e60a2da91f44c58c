// The text readers of the agent catalog: positions, clip edges, shelves, track templates, keys
// and library row refs, as an agent writes them.
#pragma once

#include <optional>
#include <string_view>

#include "model/catalog/command.hpp"
#include "model/library/library.hpp"

namespace velmora {
struct Session;
}

namespace velmora::catalog {

// The first of the Bars, Timecode, Time and Samples clocks that reads the text, at the
// session's timing. Failing those, a text ending in "s" whose rest reads as a time
// ("12.5s").
std::optional<Samples> parse_time(std::string_view text, const Session& session);
// "start" or "end", in any ASCII letter case.
std::optional<ClipEdge> parse_edge(std::string_view text);
// "audio", "instrument" or "aux", in any ASCII letter case.
std::optional<TrackTemplate> parse_template(std::string_view text);
// "events", "instruments", "effects" or "media", in any ASCII letter case.
std::optional<library::Shelf> parse_shelf(std::string_view text);
// Trimmed: "project" in any ASCII letter case, or a key.
std::optional<KeyChoice> parse_key(std::string_view text);
// Trimmed: "device:N", "media:N" or "plugin:" and a plug-in identity.
std::optional<ItemRef> parse_item_ref(std::string_view text);

}  // namespace velmora::catalog
