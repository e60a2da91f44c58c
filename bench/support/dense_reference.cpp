/*
 * Records the dense scene once, filters its path operations out, and repaints the remaining list
 * in the timed loop, so recording and filtering stay out of the measurement.
 */
#include "bench/support/dense_reference.hpp"

#include <variant>

#include <cairo.h>

#include "gui/core/frame.hpp"
#include "gui/core/testing/dense_scene.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/playback.hpp"

namespace velmora::bench {

void dense_repaint_without_paths(benchmark::State& state, const gui::render::PangoTextSystem& text) {
    gui::Frame frame(text, gui::testing::kDenseSceneViewport);
    frame.draw(gui::testing::dense_scene());
    const gui::render::CairoPainter painter(text, nullptr);
    const gui::DisplayList full = gui::render::testing::playback_frame(frame.display_list(), text, 0);
    gui::DisplayList list;
    for (const auto& item : full.items()) {
        if (std::holds_alternative<gui::PathOp>(item.op)) continue;
        list.push(item.op, gui::DisplayList::kNoElement);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1440, 900);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        // Wipes the previous iteration's pixels. OVER must be restored before painting, since
        // ordinary drawing under CLEAR would erase.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        painter.paint(cr, list);
        cairo_destroy(cr);
        // Finishes pending drawing inside the iteration, so its cost is counted.
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
}

}  // namespace velmora::bench
