// Kept pictures: rounded quads and filled paths of many points drawn from pictures give the
// pixels of drawing them directly, and a picture is made again for any change of shape, colour,
// offset off the pixel grid or scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include <cairo.h>

#include "gui/render/tests/render_fixture.hpp"

namespace velmora::gui::render {
namespace picture_test {
namespace {

using PictureTest = RenderTest;

// On a grid of 1/64 point, so that moving by whole points keeps every coordinate exact.
float grid(float v) { return std::round(v * 64) / 64; }

// A closed envelope of `columns` points along the top and back along the bottom.
Path envelope(float x, float y, float w, float h, int columns, float phase) {
    PathBuilder b;
    for (int i = 0; i < columns; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(columns - 1);
        const float a = 0.5f + 0.45f * std::sin(phase + 9.0f * t);
        const Point p{x + grid(w * t), y + grid(h / 2 - a * h / 2)};
        if (i == 0) {
            b.move_to(p);
        } else {
            b.line_to(p);
        }
    }
    for (int i = columns - 1; i >= 0; --i) {
        const float t = static_cast<float>(i) / static_cast<float>(columns - 1);
        const float a = 0.4f + 0.4f * std::cos(phase + 7.0f * t);
        b.line_to({x + grid(w * t), y + grid(h / 2 + a * h / 2)});
    }
    return *b.close().build();
}

Quad block(float x, float y, Rgba fill) {
    return Quad{
        {{x, y}, {57.25f, 41.625f}}, fill, Edges<float>::all(1), {1, 1, 1, 0.35f}, Corners<float>::all(4)};
}

// Blocks and waveforms at fractional places, one of them under a clip off the pixel grid.
DisplayList scene(float dx, float dy, Rgba fill) {
    DisplayList list;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, DisplayList::kNoElement);
    for (int i = 0; i < 5; ++i) {
        const float x = 7.375f + 71.875f * static_cast<float>(i) + dx;
        const float y = 11.40625f + 23.125f * static_cast<float>(i % 3) + dy;
        list.push(block(x, y, fill), DisplayList::kNoElement);
        list.push(PathOp{envelope(x + 2, y + 3, 53.25f, 35.625f, 54, static_cast<float>(i)),
                         Fill{},
                         {fill.r, fill.g, fill.b, 0.62f}},
                  DisplayList::kNoElement);
    }
    list.push(PushClip{{{20.5f, 150.25f}, {120.3f, 30.7f}}}, DisplayList::kNoElement);
    list.push(block(15.2f, 140.8f, fill), DisplayList::kNoElement);
    list.push(PathOp{envelope(10.7f, 145.1f, 140, 40, 90, 2), Fill{}, {1, 0.8f, 0.2f, 0.58f}},
              DisplayList::kNoElement);
    list.push(PopClip{}, DisplayList::kNoElement);
    list.push(PushClip{{{200, 150}, {100, 40}}}, DisplayList::kNoElement);
    list.push(block(190.6f, 145.3f, fill), DisplayList::kNoElement);
    list.push(PopClip{}, DisplayList::kNoElement);
    // Its sides off the grid leave the block whole; its top and bottom cut it on the grid.
    list.push(PushClip{{{300.3f, 196}, {90.4f, 30}}}, DisplayList::kNoElement);
    list.push(block(305.5f, 190.25f, fill), DisplayList::kNoElement);
    list.push(PopClip{}, DisplayList::kNoElement);
    return list;
}

int worst_difference(const Image& a, const Image& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int ca = static_cast<int>((a.pixels[i] >> shift) & 0xFF);
            const int cb = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            worst = std::max(worst, std::abs(ca - cb));
        }
    }
    return worst;
}

constexpr Size kPictureTestSize{400, 240};

TEST_F(PictureTest, PicturesGiveTheDirectPixelsAndAreReused) {
    const Rgba green{0.2f, 0.7f, 0.3f, 1};
    for (const auto& [scale, split] : {std::pair{1.0f, false}, {2.0f, false}, {1.0f, true}, {2.0f, true}}) {
        const CairoPainter direct(text(), nullptr);
        direct.keep_pictures(false);
        const CairoPainter kept(text(), nullptr);
        kept.split_wide_pictures(split);
        const DisplayList list = scene(0, 0, green);
        const Image expected = render_image(direct, list, kPictureTestSize, scale);
        EXPECT_EQ(direct.kept_pictures(), 0u);

        const Image first = render_image(kept, list, kPictureTestSize, scale);
        const std::size_t made = kept.kept_pictures();
        // Five blocks and five waveforms whole and the two blocks cut on the pixel grid; the two
        // ops cut off the grid are drawn directly. (Split, a block is kept as its two ends.)
        if (!split) {
            EXPECT_EQ(made, 12u) << scale;
        }
        EXPECT_LE(worst_difference(first, expected), 2) << scale;
        // Drawn again: the same pictures, the same pixels.
        EXPECT_EQ(render_image(kept, list, kPictureTestSize, scale).pixels, first.pixels) << scale;
        EXPECT_EQ(kept.kept_pictures(), made);

        // Moved by whole pixels: the pictures are reused and land where direct drawing puts them.
        const float whole = 3.0f / scale;
        const DisplayList moved = scene(whole * 2, whole, green);
        const Image at_moved = render_image(kept, moved, kPictureTestSize, scale);
        EXPECT_LE(worst_difference(at_moved, render_image(direct, moved, kPictureTestSize, scale)), 2);
        EXPECT_EQ(kept.kept_pictures(), made) << scale;
    }
}

TEST_F(PictureTest, PlainQuadsFilledInPlaceGiveCairosPixels) {
    // A dense strip of thin translucent bars at fractional places, as a velocity strip draws
    // them: many overlap in one pixel column and cross tile edges. Some sit under a clip on
    // the pixel grid, some under one off it (drawn by Cairo), some in an opacity group and
    // some as one-quad opacity layers.
    std::mt19937 random(1994);
    std::uniform_real_distribution<float> across(-3.0f, 300.0f), down(-3.0f, 180.0f), tall(0.2f, 60.0f),
        unit(0.0f, 1.0f);
    const auto bar = [&](float width) {
        return Quad{{{across(random), down(random)}, {width, tall(random)}},
                    {unit(random), unit(random), unit(random), unit(random)},
                    {},
                    {},
                    {}};
    };
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {320, 200}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}}, e);
    for (int i = 0; i < 300; ++i) list.push(bar(i % 4 == 0 ? 9.0f : 3.0f), e);
    list.push(Quad{{{10.5f, 10.25f}, {40, 30}}, {0.9f, 0.2f, 0.1f, 1}, {}, {}, {}}, e);  // opaque
    list.push(PushClip{{{64, 40}, {128, 96}}}, e);
    for (int i = 0; i < 100; ++i) list.push(bar(3.0f), e);
    list.push(PushOpacity{0.6f}, e);
    for (int i = 0; i < 40; ++i) list.push(bar(2.5f), e);
    list.push(PopOpacity{}, e);
    for (int i = 0; i < 40; ++i) {
        list.push(PushOpacity{0.55f}, e);
        list.push(bar(3.0f), e);
        list.push(PopOpacity{}, e);
    }
    list.push(PopClip{}, e);
    list.push(PushClip{{{20.3f, 120.6f}, {150.2f, 50.5f}}}, e);
    for (int i = 0; i < 60; ++i) list.push(bar(3.0f), e);
    list.push(PopClip{}, e);
    // Bars under two pixels wide: most cover no pixel column whole, so all their pixels are edges.
    for (std::size_t i = 0; i < 60; ++i) list.push(bar(std::array{0.4f, 1.0f, 1.3f, 1.9f}[i % 4]), e);
    for (float scale : {1.0f, 2.0f}) {
        const CairoPainter cairo(text(), nullptr);
        cairo.keep_pictures(false);
        const CairoPainter in_place(text(), nullptr);
        const Image expected = render_image(cairo, list, {320, 200}, scale);
        const Image filled = render_image(in_place, list, {320, 200}, scale);
        EXPECT_LE(worst_difference(filled, expected), 1) << scale;
    }
}

// The scene painted by `painter` onto a clear image straight, or through a sub-surface of it,
// which Cairo composites itself (the in-place paths take image targets alone).
Image painted(const CairoPainter& painter, const DisplayList& list, float scale, bool through_cairo) {
    const int w = static_cast<int>(kPictureTestSize.width * scale);
    const int h = static_cast<int>(kPictureTestSize.height * scale);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_t* target = through_cairo ? cairo_surface_create_for_rectangle(image, 0, 0, w, h) : image;
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, scale, scale);
    painter.paint(cr, list);
    cairo_destroy(cr);
    if (through_cairo) cairo_surface_destroy(target);
    cairo_surface_flush(image);
    Image out;
    out.width = w;
    out.height = h;
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < h; ++y) {
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image));
        out.pixels.insert(out.pixels.end(), line, line + w);
    }
    cairo_surface_destroy(image);
    return out;
}

// The scene painted as `painted` does, a tile at a time as the damage tracker paints it: each tile
// of kTileSize device pixels a surface of its own with the whole list painted onto it, so that
// ops cross the tiles' edges.
Image painted_in_tiles(const CairoPainter& painter, const DisplayList& list, float scale,
                       bool through_cairo) {
    Image out;
    out.width = static_cast<int>(kPictureTestSize.width * scale);
    out.height = static_cast<int>(kPictureTestSize.height * scale);
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    for (int ty = 0; ty < out.height; ty += kTileSize) {
        for (int tx = 0; tx < out.width; tx += kTileSize) {
            const int w = std::min(kTileSize, out.width - tx), h = std::min(kTileSize, out.height - ty);
            cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_surface_t* target =
                through_cairo ? cairo_surface_create_for_rectangle(tile, 0, 0, w, h) : tile;
            cairo_t* cr = cairo_create(target);
            cairo_translate(cr, -tx, -ty);
            cairo_scale(cr, scale, scale);
            painter.paint(cr, list);
            cairo_destroy(cr);
            if (through_cairo) cairo_surface_destroy(target);
            cairo_surface_flush(tile);
            const unsigned char* data = cairo_image_surface_get_data(tile);
            for (int y = 0; y < h; ++y) {
                const auto* line =
                    reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(tile));
                std::copy(line, line + w,
                          out.pixels.begin() + static_cast<std::ptrdiff_t>(ty + y) * out.width + tx);
            }
            cairo_surface_destroy(tile);
        }
    }
    return out;
}

// Small pictures, as a dense piano roll draws its notes: bordered bars of one point's radius
// at fractional places, overlapping one another, and small waveforms; some in a clip on the
// pixel grid that cuts them, some in an opacity group.
DisplayList small_pictures(float dx, float dy) {
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, e);
    const auto bars = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const float x = 3.3f + static_cast<float>(i) * 2.71f + dx;
            const float y = 4.0f + static_cast<float>((i * 7) % 23) * 9.0f + dy;
            list.push(Quad{{{x, y}, {2.8f + static_cast<float>(i % 5) * 1.7f, 8}},
                           {0.2f, 0.7f, 0.3f, i % 3 == 0 ? 1.0f : 0.6f},
                           Edges<float>::all(1),
                           {0.9f, 0.9f, 1, 0.5f},
                           Corners<float>::all(1)},
                      e);
        }
    };
    bars(0, 90);
    list.push(PushClip{{{40, 30}, {120, 100}}}, e);
    bars(90, 120);
    list.push(PathOp{envelope(50.5f + dx, 60.25f + dy, 20, 12, 8, 1), Fill{}, {1, 0.8f, 0.2f, 0.58f}}, e);
    list.push(PopClip{}, e);
    list.push(PushOpacity{0.7f}, e);
    bars(120, 140);
    list.push(PopOpacity{}, e);
    return list;
}

TEST_F(PictureTest, SmallPicturesCompositedInPlaceGiveCairosComposite) {
    // Over one another and over an opaque ground, whole and cut by a clip on the pixel grid, at
    // whole-pixel moves that reuse the pictures.
    for (float scale : {1.0f, 2.0f}) {
        const CairoPainter kept(text(), nullptr);
        for (const auto& [dx, dy] : {std::pair{0.0f, 0.0f}, {7.0f, 3.0f}, {-41.0f, 5.0f}}) {
            const DisplayList list = small_pictures(dx, dy);
            const Image through_cairo = painted(kept, list, scale, true);
            EXPECT_GT(kept.kept_pictures(), 20u);
            EXPECT_EQ(painted(kept, list, scale, false).pixels, through_cairo.pixels) << scale << " " << dx;
        }
    }
}

// Rounded quads of every kind at random places: radii of up to five points (larger ones at
// scale 2 take Cairo's own arcs), each corner its own, borders of up to two points on any side,
// translucent colours, widths from under a point to hundreds; over a ground, over one another,
// some under a clip on the pixel grid that cuts them and some under clips off it, on every side
// or on one, nested in one another.
DisplayList random_rounded_quads(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-20.0f, 390.0f), down(-10.0f, 230.0f), wide(0.3f, 320.0f),
        tall(0.5f, 40.0f), radius(0.0f, 5.0f), side(0.0f, 2.0f), unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 5);
    const auto colour = [&] { return Rgba{unit(random), unit(random), unit(random), unit(random)}; };
    const auto quad = [&] {
        Corners<float> r = Corners<float>::all(radius(random));
        if (pick(random) == 0) r = {radius(random), radius(random), radius(random), radius(random)};
        if (pick(random) == 1) r = Corners<float>::all(1);
        Edges<float> b = Edges<float>::all(pick(random) < 3 ? 1.0f : side(random));
        if (pick(random) == 0) b = {side(random), side(random), side(random), side(random)};
        const float w = pick(random) < 2 ? wide(random) / 10 : wide(random);
        return Quad{{{across(random), down(random)}, {w, tall(random)}},
                    pick(random) == 0 ? Rgba{} : colour(),
                    b,
                    pick(random) == 0 ? Rgba{} : colour(),
                    r};
    };
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, e);
    for (int i = 0; i < 300; ++i) list.push(quad(), e);
    list.push(PushClip{{{30, 20}, {200, 150}}}, e);
    for (int i = 0; i < 100; ++i) list.push(quad(), e);
    list.push(PopClip{}, e);
    list.push(PushClip{{{40.3f, 30.7f}, {250.45f, 140.2f}}}, e);
    for (int i = 0; i < 100; ++i) list.push(quad(), e);
    // Off the grid on the left and the bottom alone, within the clip above.
    list.push(PushClip{{{120.625f, 10}, {300, 130.375f}}}, e);
    for (int i = 0; i < 60; ++i) list.push(quad(), e);
    list.push(PopClip{}, e);
    list.push(PopClip{}, e);
    // A strip narrower than a pixel at scale 1.
    list.push(PushClip{{{10.25f, 5.5f}, {0.6f, 200}}}, e);
    for (int i = 0; i < 40; ++i) list.push(quad(), e);
    list.push(PopClip{}, e);
    return list;
}

TEST_F(PictureTest, WideRoundedQuadsFromTheirEndsGiveTheWholePicturesPixels) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        for (float scale : {1.0f, 2.0f}) {
            const CairoPainter whole(text(), nullptr);
            whole.split_wide_pictures(false);
            const CairoPainter ends(text(), nullptr);
            const DisplayList list = random_rounded_quads(seed);
            const Image expected = painted(whole, list, scale, false);
            EXPECT_EQ(painted(ends, list, scale, false).pixels, expected.pixels) << seed << " " << scale;
            // Drawn again from the ends kept.
            EXPECT_EQ(painted(ends, list, scale, false).pixels, expected.pixels) << seed << " " << scale;
            // Onto a target Cairo composites itself, the quads kept as ends are drawn whole.
            EXPECT_EQ(painted(ends, list, scale, true).pixels, painted(whole, list, scale, true).pixels)
                << seed << " " << scale;
        }
    }
}

TEST_F(PictureTest, RoundedQuadsCutOffTheGridGiveTheDirectPixels) {
    for (unsigned seed : {7u, 8u, 9u}) {
        for (float scale : {1.0f, 2.0f, 1.5f}) {
            const CairoPainter direct(text(), nullptr);
            direct.keep_pictures(false);
            const CairoPainter kept(text(), nullptr);
            const DisplayList list = random_rounded_quads(seed);
            for (bool through_cairo : {false, true}) {
                const Image expected = painted(direct, list, scale, through_cairo);
                const Image first = painted(kept, list, scale, through_cairo);
                // Pictures differ from the direct fill by the rounding of their composite alone
                // (up to 3 where translucent quads pile up); an edge pixel composited through a
                // clip off the grid is off by ten and more.
                EXPECT_LE(worst_difference(first, expected), 3)
                    << seed << " " << scale << " " << through_cairo;
                EXPECT_EQ(painted(kept, list, scale, through_cairo).pixels, first.pixels)
                    << seed << " " << scale << " " << through_cairo;
            }
        }
    }
}

// Notes as a piano roll draws them: short bordered bars of one point's radius, on a grid of
// 1/64 point, each `longer` points longer than the first time.
DisplayList notes(float longer) {
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, e);
    for (int i = 0; i < 120; ++i) {
        const float x = grid(3.3f + static_cast<float>(i) * 2.71f);
        const float y = 4.0f + static_cast<float>((i * 7) % 23) * 9.0f;
        const float w = grid(5.3f + static_cast<float>(i % 9) * 1.9f) + longer;
        list.push(Quad{{{x, y}, {w, 6}},
                       {0.2f, 0.7f, 0.3f, i % 3 == 0 ? 1.0f : 0.6f},
                       Edges<float>::all(1),
                       {0.9f, 0.9f, 1, 0.5f},
                       Corners<float>::all(1)},
                  e);
    }
    return list;
}

TEST_F(PictureTest, RoundedQuadsLongerByWholePixelsReuseTheirEnds) {
    for (float scale : {1.0f, 2.0f}) {
        const CairoPainter whole(text(), nullptr);
        whole.split_wide_pictures(false);
        const CairoPainter ends(text(), nullptr);
        EXPECT_EQ(painted(ends, notes(0), scale, false).pixels,
                  painted(whole, notes(0), scale, false).pixels);
        const std::size_t made = ends.kept_pictures();
        for (float longer : {1.0f, 3.0f, 7.0f}) {
            const DisplayList list = notes(longer / scale);
            EXPECT_EQ(painted(ends, list, scale, false).pixels, painted(whole, list, scale, false).pixels)
                << scale << " " << longer;
            EXPECT_EQ(ends.kept_pictures(), made) << scale << " " << longer;
        }
        // A fraction of a pixel longer: new right ends, the left ones stay.
        (void)painted(ends, notes(0.5f / scale), scale, false);
        EXPECT_GT(ends.kept_pictures(), made);
        EXPECT_LT(ends.kept_pictures(), 2 * made);
    }
}

TEST_F(PictureTest, AnyChangeOfWhatDecidesThePixelsMakesANewPicture) {
    const Rgba green{0.2f, 0.7f, 0.3f, 1};
    const Rgba red{0.8f, 0.2f, 0.2f, 1};
    const CairoPainter direct(text(), nullptr);
    direct.keep_pictures(false);
    const CairoPainter kept(text(), nullptr);
    (void)render_image(kept, scene(0, 0, green), kPictureTestSize, 1);
    const std::size_t made = kept.kept_pictures();
    struct Case {
        const char* what;
        DisplayList list;
        float scale;
    };
    std::vector<Case> cases;
    cases.push_back({"another colour", scene(0, 0, red), 1});
    cases.push_back({"a quarter pixel to the right", scene(0.25f, 0, green), 1});
    cases.push_back({"a third of a pixel down", scene(0, 1.0f / 3, green), 1});
    cases.push_back({"half a pixel to the right", scene(0.5f, 0, green), 1});
    cases.push_back({"scale 2", scene(0, 0, green), 2});
    DisplayList larger;
    larger.push(Quad{{{7.3f, 11.45f}, {60.1f, 41.6f}},
                     green,
                     Edges<float>::all(1),
                     {1, 1, 1, 0.35f},
                     Corners<float>::all(4)},
                DisplayList::kNoElement);
    larger.push(PathOp{envelope(9.3f, 14.45f, 53.3f, 30.2f, 54, 0), Fill{}, {0.2f, 0.7f, 0.3f, 0.62f}},
                DisplayList::kNoElement);
    cases.push_back({"another size and height", std::move(larger), 1});
    for (const auto& c : cases) {
        const std::size_t before = kept.kept_pictures();
        const Image got = render_image(kept, c.list, kPictureTestSize, c.scale);
        EXPECT_GT(kept.kept_pictures(), before) << c.what;
        EXPECT_LE(worst_difference(got, render_image(direct, c.list, kPictureTestSize, c.scale)), 2)
            << c.what;
    }
    EXPECT_GT(kept.kept_pictures(), made);
    // Turned off, every picture goes.
    kept.keep_pictures(false);
    EXPECT_EQ(kept.kept_pictures(), 0u);
    EXPECT_EQ(kept.kept_picture_bytes(), 0u);
}

TEST_F(PictureTest, KeptPicturesStayWithinTheirLimit) {
    const CairoPainter kept(text(), nullptr);
    // Each 300 × 400 block at its own fraction of a pixel is a picture of about 470 KB.
    for (int i = 0; i < 160; ++i) {
        DisplayList list;
        const float x = 10 + static_cast<float>(i) / 160.0f;
        list.push(Quad{{{x, 10}, {300, 380}}, {0.3f, 0.3f, 0.8f, 1}, {}, {}, Corners<float>::all(6)},
                  DisplayList::kNoElement);
        (void)render_image(kept, list, {330, 400}, 1);
        EXPECT_LE(kept.kept_picture_bytes(), CairoPainter::kPictureBytes);
    }
    EXPECT_GT(kept.kept_pictures(), 0u);
    EXPECT_LT(kept.kept_pictures(), 160u);
}

TEST_F(PictureTest, PicturesKeptThroughATrimAreFoundAgainAndGiveTheirPixels) {
    const CairoPainter kept(text(), nullptr);
    const auto list_of = [](int i) {
        DisplayList list;
        const float x = 10 + static_cast<float>(i) / 160.0f;
        list.push(Quad{{{x, 10}, {300, 380}}, {0.3f, 0.3f, 0.8f, 1}, {}, {}, Corners<float>::all(6)},
                  DisplayList::kNoElement);
        // A small picture of its own beside the large one, in many more slots than a trim keeps.
        list.push(Quad{{{312, 10 + static_cast<float>(i) / 8.0f}, {10, 9}},
                       {0.8f, 0.5f, 0.1f, 0.7f},
                       Edges<float>::all(1),
                       {1, 1, 1, 0.5f},
                       Corners<float>::all(2)},
                  DisplayList::kNoElement);
        return list;
    };
    std::vector<Image> first;
    // About a hundred large pictures fill the limit: the trim then keeps the latest half.
    for (int i = 0; i < 120; ++i) first.push_back(render_image(kept, list_of(i), {330, 400}, 1));
    // The latest pictures, some kept through the trim and some made after it: drawn again, none
    // is made and the pixels stay.
    const std::size_t made = kept.kept_pictures();
    ASSERT_LT(made, 240u);
    for (int i = 100; i < 120; ++i) {
        EXPECT_EQ(render_image(kept, list_of(i), {330, 400}, 1).pixels,
                  first[static_cast<std::size_t>(i)].pixels)
            << i;
        EXPECT_EQ(kept.kept_pictures(), made) << i;
    }
}

TEST_F(PictureTest, PicturesOfLongKeysKeptThroughATrimAreFoundAgain) {
    // Waveforms (their keys longer than a quad's) beside large blocks that fill the limit: one
    // the same in every frame (the first picture made, kept in its place by every trim) and one
    // of each frame's own.
    const CairoPainter kept(text(), nullptr);
    const auto list_of = [](int i) {
        DisplayList list;
        list.push(PathOp{envelope(312, 300, 14, 9, 12, 0), Fill{}, {0.2f, 0.8f, 1, 0.6f}},
                  DisplayList::kNoElement);
        const float x = 10 + static_cast<float>(i) / 160.0f;
        list.push(Quad{{{x, 10}, {300, 380}}, {0.3f, 0.3f, 0.8f, 1}, {}, {}, Corners<float>::all(6)},
                  DisplayList::kNoElement);
        list.push(PathOp{envelope(312, 10 + static_cast<float>(i) / 8.0f, 14, 9, 12, static_cast<float>(i)),
                         Fill{},
                         {1, 0.8f, 0.2f, 0.58f}},
                  DisplayList::kNoElement);
        return list;
    };
    std::vector<Image> first;
    for (int i = 0; i < 240; ++i) first.push_back(render_image(kept, list_of(i), {330, 400}, 1));
    const std::size_t made = kept.kept_pictures();
    for (int i = 230; i < 240; ++i) {
        EXPECT_EQ(render_image(kept, list_of(i), {330, 400}, 1).pixels,
                  first[static_cast<std::size_t>(i)].pixels)
            << i;
        EXPECT_EQ(kept.kept_pictures(), made) << i;
    }
}

// What across_clip_sides draws: notes (small bordered rounded quads), wide rounded quads (kept as
// their two ends), plain bars, bars faded as layers of their own, filled paths of many points.
enum class EdgeOps { kNotes, kWideQuads, kBars, kFadedBars, kPaths };

// Ops of one kind stepped across each side of the innermost of nested clips (their overlap), from
// well inside it to past it, over one another, as an arrangement draws a clip block's notes and
// edge lines at a fractional x.
DisplayList across_clip_sides(const std::vector<Bounds>& clips, EdgeOps kind) {
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, e);
    float l = 0, t = 0, r = 400, b = 240;
    for (const Bounds& c : clips) {
        list.push(PushClip{c}, e);
        l = std::max(l, c.left());
        t = std::max(t, c.top());
        r = std::min(r, c.right());
        b = std::min(b, c.bottom());
    }
    const auto op_at = [&](float x, float y, float w, float h, int i) {
        const float alpha = i % 2 == 0 ? 0.7f : 1.0f;
        switch (kind) {
            case EdgeOps::kNotes:
                list.push(Quad{{{x, y}, {w, h}},
                               {0.2f, 0.7f, 0.3f, alpha},
                               Edges<float>::all(1),
                               {0.9f, 0.9f, 1, 0.5f},
                               Corners<float>::all(1)},
                          e);
                break;
            case EdgeOps::kWideQuads: break;
            case EdgeOps::kBars:
                list.push(Quad{{{x, y}, {w, h / 2}}, {0.9f, 0.6f, 0.2f, alpha}, {}, {}, {}}, e);
                break;
            case EdgeOps::kFadedBars:
                list.push(PushOpacity{0.55f}, e);
                list.push(Quad{{{x, y}, {w, h / 4}}, {0.3f, 0.6f, 1, alpha}, {}, {}, {}}, e);
                list.push(PopOpacity{}, e);
                break;
            case EdgeOps::kPaths:
                list.push(
                    PathOp{envelope(x, y, w, h, 12, static_cast<float>(i)), Fill{}, {1, 0.8f, 0.2f, 0.58f}},
                    e);
                break;
        }
    };
    const std::array steps{-1.75f, -0.8f, -0.4f, 0.0f, 0.3f, 0.55f, 1.0f, 1.6f, 2.5f, 4.0f};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const float step = steps[i];
        const int n = static_cast<int>(i);
        const float across = l + 12 + 15.5f * static_cast<float>(i),
                    down = t + 8 + 3.25f * static_cast<float>(i);
        op_at(l + step, down, 7.5f, 5, n);
        op_at(r - step - 7.5f, down, 7.5f, 5, n + 1);
        op_at(across, t + step, 6.25f, 4, n);
        op_at(across, b - step - 4, 6.25f, 4, n + 1);
        if (kind == EdgeOps::kWideQuads) {
            // From both sides, over half the clip.
            list.push(Quad{{{l + step, down + 40}, {(r - l) / 2, 6}},
                           {0.5f, 0.3f, 0.8f, 0.8f},
                           Edges<float>::all(1),
                           {1, 1, 1, 0.4f},
                           Corners<float>::all(2)},
                      e);
            list.push(Quad{{{l + (r - l) / 2, down + 48}, {(r - l) / 2 - step, 6}},
                           {0.5f, 0.8f, 0.3f, 0.8f},
                           Edges<float>::all(1),
                           {1, 1, 1, 0.4f},
                           Corners<float>::all(2)},
                      e);
        }
    }
    for (std::size_t i = 0; i < clips.size(); ++i) list.push(PopClip{}, e);
    return list;
}

TEST_F(PictureTest, OpsInsideTheWholePixelsOfAClipOffTheGridGiveCairosPixels) {
    // Ops whose pixels the clip leaves whole are drawn in place onto an image target; the same
    // list onto a target Cairo composites itself draws them all through Cairo under the clip.
    struct Case {
        const char* name;
        std::vector<Bounds> clips;
    };
    const std::vector<Case> cases{
        {"off the grid on every side", {{{20.4f, 30.6f}, {180.3f, 120.45f}}}},
        {"off the grid on the left and the right", {{{40.375f, 40}, {150.5f, 100}}}},
        {"off the grid inside one on it", {{{10, 10}, {300, 200}}, {{50.7f, 20.2f}, {120.6f, 150.9f}}}},
        {"on the grid inside one off it", {{{30.3f, 30.3f}, {200.4f, 150.4f}}, {{20, 60}, {100, 60}}}},
        {"two off the grid", {{{15.8f, 12.1f}, {250.3f, 170.2f}}, {{60.45f, 5}, {140.1f, 200.7f}}}},
    };
    for (const auto& c : cases) {
        for (const auto kind :
             {EdgeOps::kNotes, EdgeOps::kWideQuads, EdgeOps::kBars, EdgeOps::kFadedBars, EdgeOps::kPaths}) {
            const DisplayList list = across_clip_sides(c.clips, kind);
            for (float scale : {1.0f, 2.0f, 1.5f}) {
                // Also a tile at a time, the tiles' edges crossing the clip's interior and its ops.
                for (const auto paint : {&painted, &painted_in_tiles}) {
                    const CairoPainter in_place(text(), nullptr);
                    const CairoPainter through_cairo(text(), nullptr);
                    const Image expected = paint(through_cairo, list, scale, true);
                    const int k = static_cast<int>(kind);
                    const bool tiled = paint == &painted_in_tiles;
                    EXPECT_EQ(paint(in_place, list, scale, false).pixels, expected.pixels)
                        << c.name << ", ops " << k << ", scale " << scale << ", tiles " << tiled;
                    // Drawn again from the pictures kept.
                    EXPECT_EQ(paint(in_place, list, scale, false).pixels, expected.pixels)
                        << c.name << ", ops " << k << ", scale " << scale << ", tiles " << tiled;
                }
            }
        }
    }
}

// Bordered quads without radii, as lanes, rulers and headers draw their grounds, with `border`:
// some with no fill, translucent ones, over one another, each `offset` points off its whole
// place; some under clips on the pixel grid that cut them (one inside the other) and some under
// one off it.
DisplayList bordered_quads(Edges<float> border, float offset) {
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    list.push(Quad{{{0, 0}, {400, 240}}, {0.1f, 0.1f, 0.12f, 1}, {}, {}, {}}, e);
    const auto quads = [&](int from, int to, float x0, float y0) {
        for (int i = from; i < to; ++i) {
            const float x = x0 + 31.0f * static_cast<float>(i % 6) + offset * static_cast<float>(i % 3);
            const float y = y0 + 23.0f * static_cast<float>(i / 6 % 4) + offset * static_cast<float>(i % 2);
            list.push(
                Quad{{{x, y},
                      {40.0f + 3.0f * static_cast<float>(i % 5), 14.0f + 7.0f * static_cast<float>(i % 4)}},
                     i % 5 == 0 ? Rgba{} : Rgba{0.2f, 0.5f, 0.8f, i % 2 == 0 ? 1.0f : 0.6f},
                     border,
                     {0.9f, 0.8f, 0.3f, i % 3 == 0 ? 0.5f : 1.0f},
                     {}},
                e);
        }
    };
    quads(0, 24, 4, 3);
    list.push(PushClip{{{20, 110}, {150, 70}}}, e);
    quads(24, 34, 5, 100);
    list.push(PushClip{{{60, 125}, {70, 40}}}, e);
    quads(34, 40, 40, 110);
    list.push(PopClip{}, e);
    list.push(PopClip{}, e);
    list.push(PushClip{{{200.4f, 100.7f}, {180.3f, 120.45f}}}, e);
    quads(40, 64, 196, 98);
    list.push(PopClip{}, e);
    return list;
}

TEST_F(PictureTest, BorderedQuadsFilledInPlaceGiveCairosPixels) {
    // Their fills are made in place, and their borders too where every edge of the border is on
    // the pixel grid; the same list onto a target Cairo composites itself draws them all through
    // Cairo.
    struct Case {
        const char* name;
        Edges<float> border;
        float offset;
    };
    const std::vector<Case> cases{
        {"every side, at whole places", Edges<float>::all(1), 0},
        {"the bottom alone", {0, 0, 1, 0}, 0},
        {"the top and the left, two wide", {2, 0, 0, 2}, 0},
        {"every side, at fractional places", Edges<float>::all(1), 0.375f},
        {"the bottom alone, at fractional places", {0, 0, 1, 0}, 0.3f},
        {"half a point wide", Edges<float>::all(0.5f), 0},
        {"wider than the quads are high", Edges<float>::all(12), 0},
        {"a side of negative width", {1, -1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        const DisplayList list = bordered_quads(c.border, c.offset);
        for (float scale : {1.0f, 2.0f, 1.5f}) {
            for (const auto paint : {&painted, &painted_in_tiles}) {
                const CairoPainter in_place(text(), nullptr);
                const CairoPainter through_cairo(text(), nullptr);
                EXPECT_EQ(paint(in_place, list, scale, false).pixels,
                          paint(through_cairo, list, scale, true).pixels)
                    << c.name << ", scale " << scale << ", tiles " << (paint == &painted_in_tiles);
            }
        }
    }
}

}  // namespace
}  // namespace picture_test
}  // namespace velmora::gui::render
