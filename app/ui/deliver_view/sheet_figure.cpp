/*
 * Computes the empty sheet's figure as path and quad data and wraps it in a fixed-size area that
 * paints it. figure_drawing only builds the data; the canvas in sheet_figure calls it on each
 * paint with the origin it was laid out at, and the label and callouts lie over the canvas as
 * ordinary elements. Both functions place the marks from kFigureMarks with the same 304 and 28, so
 * a marker, its leader and its callout stay together only if both are changed alike.
 */
#include "app/ui/deliver_view/sheet_figure.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "gui/core/frame.hpp"

namespace velmora::ui::deliver {

namespace {

// Fractions of the box's width, which runs from 28 to 332 and is thus 304: the marks fall at 73.6,
// 180 and 286.4.
constexpr std::array<float, 3> kFigureMarks{0.15f, 0.5f, 0.85f};
// The dash pattern of the timeline: on, off, on, off.
constexpr std::array<float, 4> kFigureDash{10, 3, 2, 3};
// The timeline sticks out 14 points beyond the box on both sides: 28 - 14 on the left and 332 + 14
// on the right.
constexpr float kFigureDashStart = 14;
constexpr float kFigureDashEnd = 346;

// Corners are offsets from the origin, given clockwise from the top left; the closing flag joins
// the last to the first.
gui::Subpath figure_rect(gui::Point o, float x0, float y0, float x1, float y1) {
    return gui::Subpath{
        {{o.x + x0, o.y + y0}, {o.x + x1, o.y + y0}, {o.x + x1, o.y + y1}, {o.x + x0, o.y + y1}}, true};
}

gui::PathOp figure_fill(std::vector<gui::Subpath> subpaths, gui::Rgba colour) {
    return gui::PathOp{gui::Path{std::move(subpaths)}, gui::Fill{}, colour};
}

}  // namespace

// The order of the pushes is the paint order, so later paths cover earlier ones. The markers are
// kept apart and painted after all paths, which hides the lower ends of the leaders.
FigureDrawing figure_drawing(gui::Point o, const Theme& theme) {
    FigureDrawing d;
    // The artifact's box: four bars 1.5 points thick.
    d.paths.push_back(
        figure_fill({figure_rect(o, 28, 46, 332, 47.5f), figure_rect(o, 28, 92.5f, 332, 94),
                     figure_rect(o, 28, 47.5f, 29.5f, 92.5f), figure_rect(o, 330.5f, 47.5f, 332, 92.5f)},
                    theme.text()));
    // The timeline, dashed; the last dash is cut at its end.
    gui::Path dashes;
    float x = kFigureDashStart;
    // Even entries are drawn and odd ones are gaps, which holds across repeats because the pattern
    // has an even length. From 14 the dashes run 14 to 24 and 27 to 29, and the pattern restarts
    // at 32. After 18 rounds of 18 points x is 338, and that dash would end at 348 but is cut at
    // 346.
    for (std::size_t k = 0; x < kFigureDashEnd; ++k) {
        const float length = kFigureDash[k % kFigureDash.size()];
        if (k % 2 == 0)
            dashes.subpaths.push_back(gui::Subpath{
                {{o.x + x, o.y + 70}, {o.x + std::min(x + length, kFigureDashEnd), o.y + 70}}, false});
        x += length;
    }
    d.paths.push_back(gui::PathOp{std::move(dashes), gui::Stroke{1, {}}, theme.muted_text()});
    // The range's ticks.
    d.paths.push_back(figure_fill({figure_rect(o, 28, 96, 29, 126), figure_rect(o, 331, 96, 332, 126)},
                                  theme.muted_text()));
    // The range line and its two arrowheads.
    d.paths.push_back(figure_fill({figure_rect(o, 28, 120, 332, 121)}, theme.secondary_text()));
    // The tips touch the inner edges of the ticks, at 29 and 331, and sit at 120.5, the middle of
    // the 1-point range line.
    d.paths.push_back(figure_fill(
        {gui::Subpath{{{o.x + 29, o.y + 120.5f}, {o.x + 36, o.y + 117.5f}, {o.x + 36, o.y + 123.5f}}, true},
         gui::Subpath{{{o.x + 331, o.y + 120.5f}, {o.x + 324, o.y + 117.5f}, {o.x + 324, o.y + 123.5f}},
                      true}},
        theme.secondary_text()));
    // The markers on the box's top edge and their leaders up to the callouts.
    gui::Path leaders;
    for (const float fraction : kFigureMarks) {
        const float mx = fraction * 304 + 28;
        // A 3-point square centred on the mark and on the box's top edge at 46; the radius of half
        // its side makes it a dot.
        d.markers.push_back(gui::Quad{gui::Bounds{{o.x + mx - 1.5f, o.y + 44.5f}, {3, 3}},
                                      theme.secondary_text(), gui::Edges<float>{}, gui::Rgba{},
                                      gui::Corners<float>::all(1.5f)});
        // Runs 26 points up and right at 45 degrees, then 12 points level, ending at mx + 38 and
        // height 20.
        leaders.subpaths.push_back(gui::Subpath{
            {{o.x + mx, o.y + 46}, {o.x + mx + 26, o.y + 20}, {o.x + mx + 38, o.y + 20}}, false});
    }
    d.paths.push_back(gui::PathOp{std::move(leaders), gui::Stroke{1, {}}, theme.secondary_text()});
    return d;
}

gui::Div sheet_figure(const Theme& theme) {
    gui::Div area;
    area.id = gui::ElementId("deliver-figure");
    area.style.flex_none();
    area.style.position = gui::Position::Relative;
    area.style.size = {gui::px(kFigureSize.width), gui::px(kFigureSize.height)};

    gui::Canvas canvas;
    canvas.style.position = gui::Position::Absolute;
    canvas.style.inset = gui::Edges<gui::Length>{gui::px(0), gui::px(0), gui::px(0), gui::px(0)};
    canvas.style.size = {gui::Length::full(), gui::Length::full()};
    // The theme is captured by value because painting happens after this function has returned,
    // when the reference might no longer be valid.
    canvas.paint = [theme](gui::Bounds bounds, gui::Frame& frame) {
        FigureDrawing d = figure_drawing(bounds.origin, theme);
        // The drawing is built anew for each paint, so its paths can be moved into the frame.
        for (gui::PathOp& p : d.paths) frame.paint_path(std::move(p.path), p.paint, p.color);
        for (const gui::Quad& q : d.markers) frame.paint_quad(q);
    };
    area.child(std::move(canvas));

    gui::Div label;
    label.id = gui::ElementId("deliver-figure-range");
    label.style.position = gui::Position::Absolute;
    label.style.inset.top = gui::px(104);
    // Full width with centred content puts the word at the middle of the figure, which is also the
    // middle of the range line below it.
    label.style.inset.left = gui::px(0);
    label.style.size.width = gui::Length::full();
    label.style.justify = gui::Justify::Center;
    label.style.direction = gui::FlexDirection::Row;
    label.style.text.family = std::string(theme.mono_font());
    label.style.text.size = gui::FontSize::px(theme.text_size(0));
    label.style.text.color = theme.secondary_text();
    label.child(gui::text("RANGE"));
    area.child(std::move(label));

    std::uint64_t number = 1;
    for (const float fraction : kFigureMarks) {
        gui::Div place;
        place.id = gui::ElementId("deliver-figure-callout", number);
        place.style.position = gui::Position::Absolute;
        place.style.inset.top = gui::px(12);
        // 68 is the box's left edge 28 plus 40, which leaves 2 points between the leader's end and
        // the disc. For 0.5 the leader ends at 218 and the disc starts at 220.
        place.style.inset.left = gui::px(fraction * 304 + 68);
        place.child(callout(number, theme));
        area.child(std::move(place));
        ++number;
    }
    return area;
}

}  // namespace velmora::ui::deliver
