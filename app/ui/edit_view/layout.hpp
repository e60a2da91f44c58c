// The arrangement page as a whole: the edit bar over the timeline area (the ruler block, the
// scrolled rows or the empty-session message, the playhead overlay and the header column's
// resize handle). `EditView::render` lays it out; these are its parts that read only values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gui/core/color.hpp"

namespace velmora {
class Theme;
struct Session;
struct Selection;
}  // namespace velmora

namespace velmora::ui {

// What the edit bar says is selected, with the one track's colour when it is about one track.
struct EditSubject {
    std::string text;
    std::optional<gui::Rgba> colour;
    friend bool operator==(const EditSubject&, const EditSubject&) = default;
};
EditSubject edit_subject(const Selection& selection, const Session& session, const Theme& theme);

// "1 track", else the count of tracks.
std::string track_count_note(std::size_t tracks);

// What the empty page asks for, with the keys of the importing commands.
std::string empty_session_hint();

}  // namespace velmora::ui
