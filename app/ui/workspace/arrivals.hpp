// Files coming into a project window: the waiting arrivals made from dragged paths, the names
// and texts a path gives, which paths are read as event files, and the event read itself.
//
//   arrivals_from_paths   one waiting arrival per dragged path, in order
//   path_label            the path's last component, or the whole path without one (lossy)
//   debug_path            the path quoted for a log line; bytes that are not UTF-8 as \xNN
//   reads_as_events       whether the extension says MIDI ("mid" or "midi", any ASCII case)
//   read_event_file       the reader's answer; a blank path text is no event file, unread
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/import/arrival.hpp"
#include "model/scores/imported.hpp"

namespace velmora::gui {
struct ExternalPaths;
}

namespace velmora::ui {

std::vector<import::Arrival> arrivals_from_paths(const gui::ExternalPaths& paths);

std::string path_label(std::string_view path);
std::string debug_path(std::string_view path);
bool reads_as_events(std::string_view path);

// `reader` may be empty: then no reader is available.
EventImportResult read_event_file(const EventImport* reader, std::string_view path_text);

}  // namespace velmora::ui
