/*
 * Assigns a timeline's format and structure flag directly and hands out its change set by
 * reference, so edits a test makes there reach the timeline itself.
 */
#include "kestrel/kestrel-timeline/testing/timeline_peer.hpp"

#include <utility>

#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::testing {

void TimelinePeer::set_format(Timeline& timeline, std::optional<TimelineFormat> format) {
    timeline.format_ = std::move(format);
}

void TimelinePeer::set_structure_changed(Timeline& timeline, bool changed) {
    timeline.change_set_.structure_changed_ = changed;
}

ChangeSet& TimelinePeer::change_set(Timeline& timeline) { return timeline.change_set_; }

}  // namespace kestrel::testing
