// Frame capture's file names and its atomic write: what a reader finds is a whole PNG of the
// surface or nothing, never a temporary file.
#include "gui/gtk/frame_capture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "gui/render/png.hpp"

namespace velmora::gui::gtk {
namespace {

namespace fs = std::filesystem;

TEST(FrameCapture, NamesSortInWindowAndFrameOrder) {
    struct Case {
        std::uint64_t window;
        std::uint64_t frame;
        std::string name;
    };
    const std::vector<Case> cases{
        {1, 1, "window-000001-frame-000001.png"},
        {12, 345, "window-000012-frame-000345.png"},
        {1, 1234567, "window-000001-frame-1234567.png"},  // wider than the padding: written whole
    };
    for (const auto& c : cases) EXPECT_EQ(frame_png_name(c.window, c.frame), c.name);
    // Holds because of the zero padding: "000009" sorts before "000010", while a bare "9" would
    // sort after "10". Names keep number order as long as the numbers fit in six digits.
    EXPECT_LT(frame_png_name(1, 9), frame_png_name(1, 10));
    // The window number comes first in the name, so window 2 precedes window 10 even though its
    // frame number is larger.
    EXPECT_LT(frame_png_name(2, 999), frame_png_name(10, 1));
}

class FrameCaptureWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora-frame-capture-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A 4 × 3 surface filled with one opaque colour.
    static cairo_surface_t* filled(double r, double g, double b) {
        // The caller owns the returned surface and must destroy it. Destroying the context only
        // drops the context's own reference.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_paint(cr);
        cairo_destroy(cr);
        return s;
    }
    // Lists folders as well as files, sorted because directory_iterator gives no fixed order.
    // Comparing the whole list is what exposes a leftover temporary file.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_;
};

TEST_F(FrameCaptureWrite, WritesTheSurfaceAndReplacesAnEarlierFileWhole) {
    const fs::path path = dir_ / frame_png_name(1, 1);
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the capture replaces it.
    std::ofstream(path) << "an older, shorter file";
    cairo_surface_t* red = filled(1, 0, 0);
    ASSERT_TRUE(write_frame_png(red, path).has_value());
    cairo_surface_destroy(red);
    const auto read = render::read_png(path);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->width, 4);
    EXPECT_EQ(read->height, 3);
    // Pixels read as alpha, red, green, blue from the top byte down: opaque red is ff, ff, 00, 00.
    for (std::uint32_t pixel : read->pixels) EXPECT_EQ(pixel, 0xffff0000u);
    EXPECT_EQ(names(), (std::vector<std::string>{"window-000001-frame-000001.png"}));
}

TEST_F(FrameCaptureWrite, AFailedWriteNamesThePathAndLeavesNothing) {
    cairo_surface_t* blue = filled(0, 0, 1);
    // The folder "gone" is never created, so the file has nowhere to go. The final listing also
    // shows that the failed write did not create it.
    const fs::path missing = dir_ / "gone" / frame_png_name(1, 2);
    const auto written = write_frame_png(blue, missing);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(missing.string()), std::string::npos) << written.error();

    // A folder where the file should go: the rename fails, the temporary file goes.
    const fs::path taken = dir_ / frame_png_name(1, 3);
    // The inner folder makes the target a non-empty directory, which a rename cannot replace with
    // a file.
    fs::create_directories(taken / "inside");
    EXPECT_FALSE(write_frame_png(blue, taken).has_value());
    cairo_surface_destroy(blue);
    // The one entry left is the blocking folder itself, since names() lists directories too.
    EXPECT_EQ(names(), (std::vector<std::string>{"window-000001-frame-000003.png"}));
    EXPECT_TRUE(fs::is_directory(taken));
}

}  // namespace
}  // namespace velmora::gui::gtk
