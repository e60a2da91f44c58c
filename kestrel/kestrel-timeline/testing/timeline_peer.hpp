// Reaches the parts of a timeline no verb changes (the declared format, the change set's structure
// flag, the recorded span edits), so tests can drive the format path of an update.
#pragma once

#include <optional>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"

namespace kestrel {

class Timeline;

namespace testing {

struct TimelinePeer {
    static void set_format(Timeline& timeline, std::optional<TimelineFormat> format);
    static void set_structure_changed(Timeline& timeline, bool changed);
    static ChangeSet& change_set(Timeline& timeline);
};

}  // namespace testing

}  // namespace kestrel
