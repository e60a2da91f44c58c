/*
 * Each test builds a display list, has a CairoPainter render it into an Image and checks the
 * resulting pixels. Most go through one helper that makes a new painter per call over a text
 * system kept for the whole run; two build their own painter, one to read back how much it drew
 * and one to switch off kept pictures. Expected values come from geometry, from a second image
 * drawn another way, or from plain Cairo calls. Pixels are premultiplied 0xAARRGGBB, so opacity
 * shows in the colour channels too.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include <cairo.h>

#include "gui/core/assets.hpp"
#include "gui/render/tests/render_fixture.hpp"

namespace velmora::gui::render {
namespace {

using PainterTest = RenderTest;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The text system is made on the first call and stays alive until the process ends, so later calls
// reuse it. The painter is new each time and carries nothing from one image to the next. The
// caller keeps ownership of icons, which may be null for lists without icons.
Image paint(const DisplayList& list, Size size, float scale = 1, SvgIcons* icons = nullptr) {
    static const PangoTextSystem* system = nullptr;
    if (system == nullptr) system = new PangoTextSystem();
    const CairoPainter painter(*system, icons);
    return render_image(painter, list, size, scale);
}

// A radius of 9999 on a 20 by 20 quad has to end up as 10, half the side, which turns the quad
// into a disc.
TEST_F(PainterTest, HugeRadiusMakesADiscAndItsRing) {
    DisplayList list;
    list.push(Quad{{{0, 0}, {20, 20}},
                   {0, 0, 1, 1},
                   Edges<float>::all(1.5f),
                   {1, 0, 0, 1},
                   Corners<float>::all(9999)},
              DisplayList::kNoElement);
    for (float scale : {1.0f, 2.0f}) {
        const Image img = paint(list, {20, 20}, scale);
        const int s = static_cast<int>(scale);
        const int c = 10 * s;
        // Centre: the fill; just inside the edge: the ring; the corners: nothing.
        EXPECT_EQ(img.at(c, c), 0xFF0000FFu);
        EXPECT_EQ(alpha_of(img.at(0, 0)), 0);
        EXPECT_EQ(alpha_of(img.at(20 * s - 1, 20 * s - 1)), 0);
        // Integer division gives row 0 at scale 1 and row 1 at scale 2. Both lie within the
        // border, which is 1.5 and 3 device pixels thick.
        const auto ring = img.at(c, s / 2);  // half a pixel inside the top
        EXPECT_GT(red_of(ring), 150) << scale;
        EXPECT_LT(blue_of(ring), 40) << scale;
        // Round: the pixel 45° out at the radius minus the border is ring, not fill.
        const int d = static_cast<int>(std::floor((10 - 0.75) * std::numbers::sqrt2 / 2 * scale));
        EXPECT_GT(red_of(img.at(c + d, c + d)), 100) << scale;
        EXPECT_LT(blue_of(img.at(c + d, c + d)), 60) << scale;
    }
}

// The dash pattern repeats every 18 units and the line is 332 long: 18 whole repeats end at x =
// 338, and the last dash is cut to 8 units at 346. Pixel 345 is therefore inked and 346 must be
// blank. Caps that project past the ends would ink 346 or 13.
TEST_F(PainterTest, DashedStrokeInkStopsAtTheEnd) {
    PathBuilder b;
    auto path = b.move_to({14, 70}).line_to({346, 70}).build();
    ASSERT_TRUE(path);
    DisplayList list;
    list.push(PathOp{*path, Stroke{1.5f, {10, 3, 2, 3}}, {1, 1, 1, 1}}, DisplayList::kNoElement);
    const Image img = paint(list, {360, 100});
    EXPECT_GT(alpha_of(img.at(345, 70)), 0);
    EXPECT_GT(alpha_of(img.at(14, 70)), 0);
    for (int x = 346; x < 360; ++x) EXPECT_EQ(alpha_of(img.at(x, 70)), 0) << x;
    for (int x = 0; x < 14; ++x) EXPECT_EQ(alpha_of(img.at(x, 70)), 0) << x;
    // The gaps: 10 on, 3 off (x 24..27 blank), 2 on, 3 off.
    EXPECT_EQ(alpha_of(img.at(25, 70)), 0);
    // The second dash covers x 27 to 29, and the gap after it runs from 29 to 32.
    EXPECT_GT(alpha_of(img.at(28, 70)), 0);
    EXPECT_EQ(alpha_of(img.at(30, 70)), 0);
}

TEST_F(PainterTest, RefusedPathDrawsNothingAndLaterOpsStillDraw) {
    PathBuilder b;
    // The builder yields no path once a coordinate is NaN, so the painter's own check can only be
    // reached with a Path put together by hand.
    EXPECT_FALSE(b.move_to({0, 0}).line_to({NAN, 5}).build());
    DisplayList list;
    // A path made without the builder, with a coordinate that is not finite.
    list.push(PathOp{Path{{Subpath{{{0, 0}, {INFINITY, 10}, {5, 20}}, true}}}, Fill{}, {1, 0, 0, 1}},
              DisplayList::kNoElement);
    // A Cairo context that enters an error state ignores all later drawing, so this green quad
    // shows that the refused path left the context usable.
    list.push(Quad{{{10, 10}, {10, 10}}, {0, 1, 0, 1}, {}, {}, {}}, DisplayList::kNoElement);
    const PangoTextSystem& system = text();
    // The painter is a local here because last_drawn() is read after rendering; of the two
    // operations, only the quad counts.
    const CairoPainter painter(system, nullptr);
    const Image img = render_image(painter, list, {30, 30}, 1);
    EXPECT_EQ(painter.last_drawn(), 1u);
    EXPECT_EQ(img.at(15, 15), 0xFF00FF00u);
    EXPECT_EQ(alpha_of(img.at(2, 5)), 0);
}

TEST_F(PainterTest, ClipsAndOpacityNest) {
    DisplayList list;
    list.push(PushClip{{{0, 0}, {10, 20}}}, DisplayList::kNoElement);
    list.push(PushOpacity{0.5f}, DisplayList::kNoElement);
    list.push(Quad{{{0, 0}, {20, 20}}, {1, 1, 1, 1}, {}, {}, {}}, DisplayList::kNoElement);
    list.push(PopOpacity{}, DisplayList::kNoElement);
    list.push(PopClip{}, DisplayList::kNoElement);
    list.push(PopClip{}, DisplayList::kNoElement);  // a stray pop changes nothing
    const Image img = paint(list, {20, 20});
    // White at opacity 0.5 has alpha 127.5, hence 128 give or take one. The pixel at x = 15 is
    // inside the quad but beyond the clip's width of 10.
    EXPECT_NEAR(alpha_of(img.at(5, 5)), 128, 1);
    EXPECT_EQ(alpha_of(img.at(15, 5)), 0);
}

// A layer holding one borderless quad is painted as the quad with its alpha scaled: within a
// level of the group it stands for. A bordered quad keeps the group, so its ring is not
// blended over its fill.
TEST_F(PainterTest, ALayerOfOneQuadFadesItAsAGroupWould) {
    // The fractional bounds leave partly covered pixels on the left, top and bottom edges, where
    // scaling the alpha and fading a group can round differently.
    const Quad bar{{{2.5f, 3.25f}, {10.5f, 9.0f}}, {0.2f, 0.6f, 0.9f, 1.0f}, {}, {}, Corners<float>::all(1)};
    for (const float opacity : {0.18f, 0.55f, 1.0f}) {
        DisplayList one;
        one.push(PushOpacity{opacity}, DisplayList::kNoElement);
        one.push(bar, DisplayList::kNoElement);
        one.push(PopOpacity{}, DisplayList::kNoElement);
        DisplayList grouped;  // a second, invisible op keeps the group
        grouped.push(PushOpacity{opacity}, DisplayList::kNoElement);
        grouped.push(bar, DisplayList::kNoElement);
        grouped.push(Quad{{{0, 0}, {1, 1}}, {0, 0, 0, 0}, {}, {}, {}}, DisplayList::kNoElement);
        grouped.push(PopOpacity{}, DisplayList::kNoElement);
        const Image a = paint(one, {16, 16});
        const Image b = paint(grouped, {16, 16});
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        int worst = 0;
        // Channels are compared one byte at a time, since a difference of one level in a high byte
        // would look huge if whole pixels were subtracted.
        for (std::size_t i = 0; i < a.pixels.size(); ++i)
            for (int sh = 0; sh < 32; sh += 8)
                worst = std::max(worst, std::abs(static_cast<int>((a.pixels[i] >> sh) & 0xFF) -
                                                 static_cast<int>((b.pixels[i] >> sh) & 0xFF)));
        EXPECT_LE(worst, 1) << opacity;
    }
    DisplayList ringed;
    ringed.push(PushOpacity{0.5f}, DisplayList::kNoElement);
    ringed.push(Quad{{{0, 0}, {20, 20}}, {1, 0, 0, 1}, Edges<float>::all(4), {0, 0, 1, 1}, {}},
                DisplayList::kNoElement);
    ringed.push(PopOpacity{}, DisplayList::kNoElement);
    const Image img = paint(ringed, {20, 20});
    // Were fill and ring each drawn at half alpha, this ring pixel would have red near 64 and
    // alpha near 191, instead of 0 and 128.
    EXPECT_NEAR(alpha_of(img.at(1, 10)), 128, 1);
    EXPECT_EQ(red_of(img.at(1, 10)), 0);  // the ring covers the fill before the layer fades
    EXPECT_NEAR(red_of(img.at(10, 10)), 128, 1);
}

// A quad as Cairo's own arcs draw it: the reference the painter's corners must equal.
void reference_quad(cairo_t* cr, const Quad& q) {
    constexpr double pi = std::numbers::pi;
    // Only appends a closed contour to the current path, so a caller can add two and fill them
    // together. An empty rectangle adds nothing, and radii are capped at half the shorter side:
    // 9999 on 6 by 10 becomes 3.
    const auto rounded = [&](double x, double y, double w, double h, double tl, double tr, double br,
                             double bl) {
        if (w <= 0 || h <= 0) return;
        const double limit = std::min(w, h) / 2;
        tl = std::clamp(tl, 0.0, limit), tr = std::clamp(tr, 0.0, limit);
        br = std::clamp(br, 0.0, limit), bl = std::clamp(bl, 0.0, limit);
        // Without a new sub-path, the first arc would be joined by a line to the current point.
        // The arcs then run clockwise from the top right, and Cairo adds the straight sides
        // between them.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - tr, y + tr, tr, -pi / 2, 0);
        cairo_arc(cr, x + w - br, y + h - br, br, 0, pi / 2);
        cairo_arc(cr, x + bl, y + h - bl, bl, pi / 2, pi);
        cairo_arc(cr, x + tl, y + tl, tl, pi, 3 * pi / 2);
        cairo_close_path(cr);
    };
    const double x = q.bounds.left(), y = q.bounds.top(), w = q.bounds.size.width, h = q.bounds.size.height;
    // Just one radius and one border width are read, so quads passed here must have equal corners
    // and equal edges.
    const double r = q.radii.top_left, b = q.border.top;
    cairo_new_path(cr);
    rounded(x, y, w, h, r, r, r, r);
    cairo_set_source_rgba(cr, q.fill.r, q.fill.g, q.fill.b, q.fill.a);
    cairo_fill(cr);
    if (b <= 0) return;
    const double outer = std::clamp(r, 0.0, std::min(w, h) / 2);
    cairo_new_path(cr);
    rounded(x, y, w, h, outer, outer, outer, outer);
    // A border that fills the quad leaves no inner contour, and the whole outer shape takes the
    // border colour: a width of 1.5 with a border of 1 gives 1.5 - 2 = -0.5.
    if (w - 2 * b > 0 && h - 2 * b > 0) {
        const double inner = std::max(0.0, outer - b);
        rounded(x + b, y + b, w - 2 * b, h - 2 * b, inner, inner, inner, inner);
    }
    // Both contours run the same way, so the winding rule would fill the middle as well. Even-odd
    // leaves it open. The rule stays set on the context, so it is put back afterwards for the next
    // quad.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, q.border_color.r, q.border_color.g, q.border_color.b, q.border_color.a);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

TEST_F(PainterTest, SmallCornersArePixelForPixelCairosArcs) {
    // Hundreds of overlapping quads with small and large radii, bordered or not, at odd places;
    // one tile (64 device pixels) so that the painter's image is one surface like the reference.
    std::mt19937 random(94);
    std::uniform_real_distribution<float> place(-4.0f, 30.0f), extent(0.3f, 20.0f), unit(0.0f, 1.0f);
    const float radii[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 9999.0f};
    DisplayList list;
    // 3 and 8 share no factor, so every 24 quads pair each radius with both bordered and
    // borderless cases. Translucent colours let an error in a lower quad show through those above
    // it.
    for (int i = 0; i < 400; ++i) {
        const Rgba fill{unit(random), unit(random), unit(random), unit(random)};
        const Rgba edge{unit(random), unit(random), unit(random), unit(random)};
        list.push(Quad{{{place(random), place(random)}, {extent(random), extent(random)}},
                       fill,
                       Edges<float>::all(i % 3 == 0 ? 1.0f : 0.0f),
                       edge,
                       Corners<float>::all(radii[i % 8])},
                  DisplayList::kNoElement);
    }
    // Drawn directly: kept pictures are composited from their own surfaces, within a level.
    const CairoPainter direct(text(), nullptr);
    direct.keep_pictures(false);
    for (const float scale : {1.0f, 2.0f}) {
        const Image painted = render_image(direct, list, {32, 32}, scale);
        const int side = static_cast<int>(32 * scale);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        for (const auto& item : list.items()) reference_quad(cr, std::get<Quad>(item.op));
        cairo_destroy(cr);
        // Cairo requires a flush before the surface's memory is read directly. The surface
        // outlives its context and is destroyed only after the last row is compared.
        cairo_surface_flush(surface);
        ASSERT_EQ(painted.pixels.size(), static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int differing = 0;
        // Rows are compared as raw bytes: the painted image advances by side pixels, the reference
        // by stride bytes.
        for (int y = 0; y < side; ++y)
            if (std::memcmp(painted.pixels.data() + static_cast<std::ptrdiff_t>(y) * side, data + y * stride,
                            static_cast<std::size_t>(side) * 4) != 0)
                ++differing;
        cairo_surface_destroy(surface);
        EXPECT_EQ(differing, 0) << "rows differing at scale " << scale;
    }
}

constexpr std::string_view kKnobPointer =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)"
    R"(<rect x="19" y="2" width="2" height="18" fill="#000"/></svg>)";

// The pointer is a bar from the centre straight up. Turning it by 135 degrees clockwise aims it at
// the lower right.
TEST_F(PainterTest, IconIsTintedAndRotatedAboutItsCentre) {
    MemoryAssets assets;
    assets.add("icons/knob-pointer.svg", bytes(kKnobPointer));
    SvgIcons icons(assets);
    DisplayList list;
    list.push(
        IconOp{"icons/knob-pointer.svg", {{0, 0}, {40, 40}}, {1, 0, 0, 1}, 3 * std::numbers::pi_v<float> / 4},
        DisplayList::kNoElement);
    const Image img = paint(list, {40, 40}, 1, &icons);
    std::size_t inked = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const auto p = img.at(x, y);
            if (alpha_of(p) == 0) continue;
            ++inked;
            EXPECT_EQ(green_of(p), 0);
            EXPECT_EQ(blue_of(p), 0);
            // With a pure red tint and premultiplied pixels, red equals alpha even on partly
            // covered edges.
            EXPECT_EQ(red_of(p), alpha_of(p));
            // Every inked pixel lies near the line from the centre towards the lower right.
            const float dx = static_cast<float>(x) + 0.5f - 20, dy = static_cast<float>(y) + 0.5f - 20;
            // This is the distance from the diagonal through the centre; the next check rules out
            // its upper left half. Pixel (30, 30) gives distance 0 and sum 21, while (20, 8), on
            // the unturned pointer, gives about 8.5 and -11.
            EXPECT_LT(std::abs(dx - dy) / std::numbers::sqrt2_v<float>, 2.5f) << x << "," << y;
            EXPECT_GT(dx + dy, -2.0f) << x << "," << y;
        }
    }
    // A blank image would pass the loop above untested. The bar's area is 2 * 18 = 36 pixels.
    EXPECT_GT(inked, 20u);
    EXPECT_EQ(alpha_of(img.at(20, 8)), 0);     // where the pointer was before the turn
    EXPECT_GT(alpha_of(img.at(30, 30)), 200);  // where it points now
}

// The middle literal needs the svg delimiter because its text contains a closing parenthesis
// followed by a quote, which would end a plain raw string. The baseline starts at (12, 60) and
// runs upwards.
std::string velocity_svg(std::string_view family) {
    return std::string(
               R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="64" viewBox="0 0 16 64">)") +
           R"svg(<text transform="translate(12 60) rotate(-90)" font-family=")svg" + std::string(family) +
           R"(" font-size="11" fill="#000">velocity</text></svg>)";
}

TEST_F(PainterTest, VelocityIconUsesTheMonoFaceReadingUpwards) {
    MemoryAssets assets;
    assets.add("icons/velocity.svg", bytes(velocity_svg("Ioskeley Mono")));
    assets.add("mono.svg", bytes(velocity_svg("DejaVu Sans Mono")));
    assets.add("sans.svg", bytes(velocity_svg("DejaVu Sans")));
    SvgIcons icons(assets);
    auto draw = [&](std::string asset) {
        DisplayList list;
        list.push(IconOp{std::move(asset), {{0, 0}, {16, 64}}, {0, 0, 0, 1}, 0}, DisplayList::kNoElement);
        return paint(list, {16, 64}, 1, &icons);
    };
    // The icons differ only in font family, so equal pixels mean the same face was used. The sans
    // comparison would fail if every family fell back to one face.
    const Image velocity = draw("icons/velocity.svg");
    EXPECT_EQ(velocity.pixels, draw("mono.svg").pixels);
    EXPECT_NE(velocity.pixels, draw("sans.svg").pixels);
    // Reading bottom to top: the ink is a tall column.
    int top = 64, bottom = 0, left = 16, right = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (alpha_of(velocity.at(x, y)) == 0) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // The extremes start inverted, so a blank image fails here too: -64 is not greater than 3 *
    // -16 = -48.
    EXPECT_GT(bottom - top, 3 * (right - left));
}

// The icon set is present but its assets hold nothing, so the lookup itself fails while painting
// and must leave every pixel transparent.
TEST_F(PainterTest, MissingIconDrawsNothing) {
    NoAssets none;
    SvgIcons icons(none);
    DisplayList list;
    list.push(IconOp{"icons/none.svg", {{0, 0}, {10, 10}}, {1, 0, 0, 1}, 0}, DisplayList::kNoElement);
    const Image img = paint(list, {10, 10}, 1, &icons);
    for (auto p : img.pixels) EXPECT_EQ(p, 0u);
}

}  // namespace
}  // namespace velmora::gui::render
