// Ids of the authored engine timeline: the timeline, its tracks, clips and filters, and its
// realized graphs. Each is a caller-chosen 128-bit UUID compared and hashed as 16 bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel::element_ids {

template <class Tag>
struct ElementId {
    Uuid uuid{};

    // The lower-case hyphenated form, 36 characters.
    std::string text() const { return uuid_to_string(uuid); }

    friend bool operator==(const ElementId&, const ElementId&) = default;
    friend auto operator<=>(const ElementId&, const ElementId&) = default;
};

using TrackId = ElementId<struct TrackTag>;
using ClipId = ElementId<struct ClipTag>;
using FilterId = ElementId<struct FilterTag>;
using GraphId = ElementId<struct GraphTag>;

}  // namespace kestrel::element_ids

namespace kestrel {

using TimelineId = element_ids::ElementId<struct TimelineTag>;

}  // namespace kestrel

template <class Tag>
struct std::hash<kestrel::element_ids::ElementId<Tag>> {
    std::size_t operator()(const kestrel::element_ids::ElementId<Tag>& id) const noexcept {
        return kestrel::UuidHash{}(id.uuid);
    }
};
