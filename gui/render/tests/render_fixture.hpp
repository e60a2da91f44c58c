// Shared set-up of the renderer tests: the pinned fonts (the tests skip without them), a
// text system, and an image painted from a display list.
#pragma once

#include <gtest/gtest.h>

#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"

namespace velmora::gui::render {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pinned_fonts_present()) {
            GTEST_SKIP() << "the DejaVu fonts (fonts-dejavu-core) are not installed; " << library_versions();
        }
    }
    static const PangoTextSystem& text() {
        static const PangoTextSystem system;
        return system;
    }
};

inline std::uint8_t alpha_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 24); }
inline std::uint8_t red_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 16); }
inline std::uint8_t green_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 8); }
inline std::uint8_t blue_of(std::uint32_t p) { return static_cast<std::uint8_t>(p); }

}  // namespace velmora::gui::render
