/*
 * Counts a payload's clips or notes and words that count as plain text; a note bundle's lanes are
 * left out of both.
 */
#include "model/clipboard/payload.hpp"

#include "model/session/noun_count.hpp"

namespace velmora::clipboard {

std::size_t ClipboardPayload::count() const {
    if (const auto* clips = std::get_if<ClipBundle>(&value)) return clips->items.size();
    return std::get<EventNoteBundle>(value).notes.size();
}

std::string ClipboardPayload::summary() const {
    const bool clips = std::holds_alternative<ClipBundle>(value);
    return session::noun_count(count(), clips ? "Velmora clip" : "Velmora note");
}

}  // namespace velmora::clipboard
