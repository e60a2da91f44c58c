// PNG files of rendered images and their comparison with goldens: a per-channel tolerance and
// a bound on the pixels that may differ; a failed comparison writes the actual image and a
// difference image beside the test output.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::gui::render {

// An 8-bit premultiplied ARGB image (Cairo's ARGB32, one uint32 a pixel).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

struct RenderError {
    std::string message;
    std::string display() const { return message; }
};

std::expected<void, RenderError> write_png(const Image& image, const std::filesystem::path& path);
std::expected<Image, RenderError> read_png(const std::filesystem::path& path);

struct CompareOptions {
    int tolerance = 2;              // the largest difference of one channel that still matches
    std::size_t max_differing = 0;  // pixels allowed past the tolerance
    std::filesystem::path out_dir;  // where a failure writes <name>.actual.png and <name>.diff.png
    bool update = false;            // rewrite the golden instead of comparing
};

struct CompareResult {
    bool ok = false;
    std::size_t differing = 0;
    std::string message;  // why it failed, with the library versions
};

// Compares `actual` with the golden PNG at `golden`. With `update` (or when the environment
// sets VELMORA_UPDATE_GOLDENS=1) the golden is written instead and the result is ok.
CompareResult compare_png(const Image& actual, const std::filesystem::path& golden,
                          const CompareOptions& options);

}  // namespace velmora::gui::render
