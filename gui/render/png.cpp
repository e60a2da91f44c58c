// PNG reading, writing and golden comparison through Cairo.
#include "gui/render/png.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cairo.h>
#include <fmt/format.h>

#include "gui/render/fonts.hpp"

namespace velmora::gui::render {

namespace {

// Gives a new surface the caller must destroy. Rows are copied one at a time because Cairo picks
// the stride, in bytes, and may pad a row, while `pixels` is packed and must hold width × height
// entries.
cairo_surface_t* to_surface(const Image& image) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    // Cairo wants a flush before its pixel memory is touched directly and cairo_surface_mark_dirty
    // after it was written, or it may go on using what it had cached of the surface.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                    image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                    static_cast<std::size_t>(image.width) * 4);
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// The byte of `p` at `shift`: 0 is blue, 8 green, 16 red and 24 alpha, so 0xFF102030 at shift 8
// gives 0x20. The result is an int so that the difference of two channels can be negative.
int channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFFu); }

}  // namespace

std::expected<void, RenderError> write_png(const Image& image, const std::filesystem::path& path) {
    cairo_surface_t* s = to_surface(image);
    // Cairo turns the premultiplied pixels into the straight alpha PNG stores. The status is kept
    // in a local, as the surface is released before it is looked at.
    const cairo_status_t status = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(RenderError{
            fmt::format("could not write {}: {}", path.string(), cairo_status_to_string(status))});
    }
    return {};
}

std::expected<Image, RenderError> read_png(const std::filesystem::path& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // On failure Cairo still gives a surface, never null, that carries the error and may be
    // destroyed like another. The status text is a static string, so `why` outlives the surface.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        const auto* why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return std::unexpected(RenderError{fmt::format("could not read {}: {}", path.string(), why)});
    }
    cairo_surface_t* argb = s;
    // A PNG without alpha is loaded as RGB24, whose top byte is undefined. Painting it onto an
    // ARGB32 surface makes that byte 0xFF, so an opaque golden compares equal in alpha to an
    // opaque render.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                          cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // From here `argb` is the one surface left to release; when no conversion was needed it is
        // `s` itself, so the destroy at the end releases it exactly once.
        cairo_surface_destroy(s);
    }
    cairo_surface_flush(argb);
    Image image;
    image.width = cairo_image_surface_get_width(argb);
    image.height = cairo_image_surface_get_height(argb);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    const unsigned char* data = cairo_image_surface_get_data(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    // Drops Cairo's row padding: pixel (x, y) ends up at y × width + x, where Image::at looks for
    // it.
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                    data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(image.width) * 4);
    }
    cairo_surface_destroy(argb);
    return image;
}

CompareResult compare_png(const Image& actual, const std::filesystem::path& golden,
                          const CompareOptions& options) {
    const char* env = std::getenv("VELMORA_UPDATE_GOLDENS");
    // Only the exact value "1" turns updating on through the environment. An update returns before
    // the old golden is read, so a missing or unreadable one can be replaced, and a failed write
    // is reported as a failed comparison.
    if (options.update || (env != nullptr && std::string_view(env) == "1")) {
        if (auto w = write_png(actual, golden); !w) return {false, 0, w.error().message};
        return {true, 0, {}};
    }
    const auto name = golden.stem().string();
    // Builds each failed result of the comparison proper. Errors in making the folder or writing
    // the images are dropped, so the reason for the mismatch is what gets reported. `diff` is null
    // when no pixels were compared; a golden "a/bar.png" then leaves just bar.actual.png.
    auto fail = [&](std::string why, std::size_t differing, const Image* diff) {
        if (!options.out_dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options.out_dir, ec);
            (void)write_png(actual, options.out_dir / (name + ".actual.png"));
            if (diff != nullptr) (void)write_png(*diff, options.out_dir / (name + ".diff.png"));
        }
        return CompareResult{false, differing, fmt::format("{} ({})", why, library_versions())};
    };
    auto expected = read_png(golden);
    if (!expected) return fail(expected.error().message, 0, nullptr);
    // The pixel loop reads both images with one index, so their sizes must be equal before it
    // runs.
    if (expected->width != actual.width || expected->height != actual.height) {
        return fail(fmt::format("{}: {}×{} against a golden of {}×{}", name, actual.width, actual.height,
                                expected->width, expected->height),
                    0, nullptr);
    }
    // The difference image starts opaque black, and each pixel past the tolerance turns opaque
    // red.
    Image diff{actual.width, actual.height, std::vector<std::uint32_t>(actual.pixels.size(), 0xFF000000u)};
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            // A pixel is judged by its worst channel, alpha included, on premultiplied values.
            // With tolerance 2, 0x80 against 0x82 still matches and 0x80 against 0x83 counts as
            // differing.
            worst = std::max(
                worst, std::abs(channel(actual.pixels[i], shift) - channel(expected->pixels[i], shift)));
        }
        if (worst > options.tolerance) {
            ++differing;
            diff.pixels[i] = 0xFFFF0000u;
        }
    }
    // Exactly `max_differing` pixels still pass, and the passing result carries their count too.
    if (differing > options.max_differing) {
        return fail(fmt::format("{}: {} pixels differ by more than {} (at most {} may)", name, differing,
                                options.tolerance, options.max_differing),
                    differing, &diff);
    }
    return {true, differing, {}};
}

}  // namespace velmora::gui::render
