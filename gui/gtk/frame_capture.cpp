/*
 * Turns a cairo surface into a PNG file and decides, from one environment variable, whether and
 * where that happens; a caller first asks for the folder, then builds a name in it and hands both
 * to the writer.
 */
#include "gui/gtk/frame_capture.hpp"

#include <cstdlib>
#include <system_error>

#include <cairo.h>
#include <fmt/format.h>

namespace velmora::gui::gtk {

namespace fs = std::filesystem;

const std::optional<fs::path>& frame_capture_dir() {
    static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
        // std::getenv needs a terminated string, which a string_view does not promise.
        const char* value = std::getenv(std::string(kFrameCaptureVariable).c_str());
        if (value == nullptr || *value == '\0') return std::nullopt;
        return fs::path(value);
    }();
    return dir;
}

std::string frame_png_name(std::uint64_t window, std::uint64_t frame) {
    return fmt::format("window-{:06}-frame-{:06}.png", window, frame);
}

std::expected<void, std::string> write_frame_png(_cairo_surface* surface, const fs::path& path) {
    fs::path temporary = path;
    temporary += ".tmp";
    // Cairo may still hold drawing back; the flush puts it into the pixels before they are
    // encoded.
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, temporary.c_str());
    std::error_code ignored;
    if (status != CAIRO_STATUS_SUCCESS) {
        fs::remove(temporary, ignored);
        return std::unexpected(
            fmt::format("could not write {}: {}", path.string(), cairo_status_to_string(status)));
    }
    std::error_code renamed;
    fs::rename(temporary, path, renamed);
    if (renamed) {
        fs::remove(temporary, ignored);
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), renamed.message()));
    }
    return {};
}

}  // namespace velmora::gui::gtk
