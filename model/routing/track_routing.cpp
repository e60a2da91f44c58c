/*
 * Builds the short text for a feed: a fixed word for an output, tap name and level for a send.
 */
#include "model/routing/track_routing.hpp"

#include "base/text.hpp"

namespace velmora::routing {

const char* send_tap_name(SendTap tap) { return tap == SendTap::Pre ? "pre" : "post"; }

std::string FeedKind::label() const {
    if (kind == Output) return "out";
    return std::string(send_tap_name(send.tap)) + " " + text::fixed_signed(send.level_db, 1);
}

}  // namespace velmora::routing
