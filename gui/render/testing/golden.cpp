/*
 * Draws a test window, paints its display list into an image and compares that with a stored PNG.
 * Window and painter are meant to share one text system, because a shaped line is drawn by the
 * system that made it.
 */
#include "gui/render/testing/golden.hpp"

#include <gtest/gtest.h>

#include "gui/core/testing/test_window.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/png.hpp"

namespace velmora::gui::render::testing {

const PangoTextSystem& golden_text() {
    // Never destroyed: windows of later tests may still hold shaped lines of it.
    static const PangoTextSystem* system = new PangoTextSystem();
    return *system;
}

bool expect_golden(gui::testing::TestWindow& window, const std::filesystem::path& golden, SvgIcons* icons) {
    const Size viewport = window.native().viewport();
    // This fills the frame whose display list is read below; viewport and scale must be those
    // given to render_image.
    window.draw(viewport, 1);
    const CairoPainter painter(golden_text(), icons);
    const Image image = render_image(painter, window.window().frame().display_list(), viewport, 1);
    const auto result = compare_png(image, golden,
                                    {.tolerance = 2,
                                     .max_differing = 0,
                                     .out_dir = std::filesystem::temp_directory_path() / "velmora-goldens"});
    // A non-fatal check, so the caller still gets the result.
    EXPECT_TRUE(result.ok) << golden.filename().string() << ": " << result.message;
    return result.ok;
}

}  // namespace velmora::gui::render::testing
