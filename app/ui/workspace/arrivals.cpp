/*
 * Turns dropped paths into waiting arrivals and holds the helpers that name, quote, sort and read
 * them. Paths are treated as raw bytes that may not be UTF-8, so path_label gives text for display
 * while the arrival keeps the path itself.
 */
#include "app/ui/workspace/arrivals.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "gui/core/window.hpp"
#include "model/import/path_name.hpp"

namespace velmora::ui {

std::vector<import::Arrival> arrivals_from_paths(const gui::ExternalPaths& paths) {
    std::vector<import::Arrival> arrivals;
    arrivals.reserve(paths.paths.size());
    for (const std::string& path : paths.paths)
        arrivals.push_back(import::Arrival::waiting(path_label(path), path));
    return arrivals;
}

std::string path_label(std::string_view path) {
    const std::string_view name = import::last_component(path);
    return text::from_utf8_lossy(name.empty() ? path : name);
}

std::string debug_path(std::string_view path) {
    // Valid stretches take the text's own debug form; each byte outside them is written raw.
    std::string out = "\"";
    std::size_t start = 0;
    // Appends the valid stretch from `start` up to `end`, without the quotes text::debug puts
    // round it, since `out` has its own pair.
    const auto flush = [&](std::size_t end) {
        if (end == start) return;
        const std::string quoted = text::debug(path.substr(start, end - start));
        out.append(quoted, 1, quoted.size() - 2);
    };
    std::size_t i = 0;
    while (i < path.size()) {
        // The longest valid sequence starting here, up to four bytes.
        std::size_t length = 0;
        // Lengths are tried from one up and the first valid one is a whole character: 0xC3 0xA9
        // fails at 1 and passes at 2.
        for (std::size_t n = 1; n <= 4 && i + n <= path.size(); ++n) {
            if (text::is_valid_utf8(path.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length != 0) {
            i += length;
            continue;
        }
        // The stretch before the bad byte must go out first to keep the order: a, 0xFF, b becomes
        // "a\xFFb".
        flush(i);
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[i]));
        ++i;
        start = i;
    }
    flush(path.size());
    out += '"';
    return out;
}

bool reads_as_events(std::string_view path) {
    const std::string_view name = import::last_component(path);
    const auto dot = name.rfind('.');
    // A leading dot is not an extension, so ".mid" is refused, as is "song.mid.bak", where only
    // the last dot counts.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    return text::equal_ignoring_ascii_case(extension, "mid") ||
           text::equal_ignoring_ascii_case(extension, "midi");
}

EventImportResult read_event_file(const EventImport* reader, std::string_view path_text) {
    // Checked before the reader, so a blank path gives NotAnEventFile even when there is no
    // reader. Trimming serves this test only; the path is read untrimmed.
    if (text::trim(path_text).empty())
        return std::unexpected(EventImportError::of(EventImportError::NotAnEventFile));
    if (reader == nullptr) return std::unexpected(EventImportError::of(EventImportError::NoReader));
    return reader->read(std::filesystem::path(std::string(path_text)));
}

}  // namespace velmora::ui
