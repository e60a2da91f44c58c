// Frame capture, a switch for display tests: with VELMORA_FRAME_PNG_DIR set to a folder, every
// window of the GTK backend writes what its drawing area shows as a PNG file after each frame
// it presents. The variable is read once, when first asked.
//
//   frame_capture_dir   the folder from VELMORA_FRAME_PNG_DIR; absent when unset or empty
//   frame_png_name      "window-<id>-frame-<n>.png", both numbers zero-padded to six digits so
//                       that names sort in frame order (a wider number is written whole)
//   write_frame_png     the surface's pixels to `path` through "<path>.tmp" and a rename, so a
//                       reader never sees part of a file; an error names the path and the cause,
//                       and no temporary file is left behind
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct _cairo_surface;

namespace velmora::gui::gtk {

inline constexpr std::string_view kFrameCaptureVariable = "VELMORA_FRAME_PNG_DIR";

const std::optional<std::filesystem::path>& frame_capture_dir();

std::string frame_png_name(std::uint64_t window, std::uint64_t frame);

std::expected<void, std::string> write_frame_png(_cairo_surface* surface, const std::filesystem::path& path);

}  // namespace velmora::gui::gtk
