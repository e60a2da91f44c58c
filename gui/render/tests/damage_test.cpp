#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "gui/core/frame.hpp"
#include "gui/core/testing/dense_scene.hpp"
#include "gui/render/testing/playback.hpp"
#include "gui/render/tests/render_fixture.hpp"

namespace velmora::gui::render {
namespace {

using DamageTest = RenderTest;

// The list painted tile by tile as the tracker's tiles are, every op of it on every tile (none
// left out, every clip and layer pushed): what the tracker's image must equal.
std::vector<std::uint32_t> tiles_painted_whole(const CairoPainter& painter, const DisplayList& list,
                                               Size viewport, float scale) {
    const int width = static_cast<int>(std::ceil(viewport.width * scale));
    const int height = static_cast<int>(std::ceil(viewport.height * scale));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int ty = 0; ty < height; ty += kTileSize) {
        for (int tx = 0; tx < width; tx += kTileSize) {
            const int w = std::min(kTileSize, width - tx), h = std::min(kTileSize, height - ty);
            cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(tile);
            cairo_translate(cr, -tx, -ty);
            cairo_scale(cr, static_cast<double>(scale), static_cast<double>(scale));
            painter.paint(cr, list);
            cairo_destroy(cr);
            cairo_surface_flush(tile);
            const unsigned char* data = cairo_image_surface_get_data(tile);
            const int stride = cairo_image_surface_get_stride(tile);
            for (int y = 0; y < h; ++y) {
                std::memcpy(&pixels[static_cast<std::size_t>(ty + y) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(tx)],
                            data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4);
            }
            cairo_surface_destroy(tile);
        }
    }
    return pixels;
}

TEST_F(DamageTest, PlaybackFramesEqualFullRepaints) {
    Frame frame(text(), gui::testing::kDenseSceneViewport);
    frame.draw(gui::testing::dense_scene());
    const DisplayList& base = frame.display_list();
    const CairoPainter painter(text(), nullptr);
    for (float scale : {1.0f, 2.0f}) {
        DamageTracker tracker(painter, gui::testing::kDenseSceneViewport, scale);
        tracker.paint(testing::playback_frame(base, text(), 0));
        const std::size_t full_ops = tracker.last_drawn();
        const int frames = scale == 1.0f ? 20 : 4;
        for (int n = 1; n <= frames; ++n) {
            const DisplayList list = testing::playback_frame(base, text(), n);
            const auto& damage = tracker.paint(list);
            EXPECT_FALSE(damage.empty());
            EXPECT_LT(tracker.last_drawn(), full_ops / 4) << "frame " << n;
            for (const auto& r : damage) {
                EXPECT_EQ(r.x % kTileSize, 0);
                EXPECT_EQ(r.y % kTileSize, 0);
            }
            const Image full = render_image(painter, list, gui::testing::kDenseSceneViewport, scale);
            const Image tracked = tracker.image();
            ASSERT_EQ(full.pixels.size(), tracked.pixels.size());
            std::size_t differing = 0;
            int l = 1 << 20, t = 1 << 20, r = -1, btm = -1, worst = 0;
            for (std::size_t i = 0; i < full.pixels.size(); ++i) {
                if (full.pixels[i] == tracked.pixels[i]) continue;
                ++differing;
                const int x = static_cast<int>(i % static_cast<std::size_t>(full.width));
                const int y = static_cast<int>(i / static_cast<std::size_t>(full.width));
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                btm = std::max(btm, y);
                for (int sh = 0; sh < 32; sh += 8) {
                    worst = std::max(worst, std::abs(static_cast<int>((full.pixels[i] >> sh) & 0xFF) -
                                                     static_cast<int>((tracked.pixels[i] >> sh) & 0xFF)));
                }
            }
            if (differing > 0)
                ADD_FAILURE() << "differ in " << l << "," << t << " .. " << r << "," << btm << " by "
                              << worst;
            EXPECT_EQ(differing, 0u) << "scale " << scale << " frame " << n;
        }
        // An unchanged frame repaints nothing.
        const auto& none = tracker.paint(testing::playback_frame(base, text(), frames));
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(tracker.last_drawn(), 0u);
    }
}

TEST_F(DamageTest, RemovedOpIsErasedAndReorderRepaints) {
    const CairoPainter painter(text(), nullptr);
    DamageTracker tracker(painter, {40, 20}, 1);
    DisplayList a;
    a.push(Quad{{{0, 0}, {10, 10}}, {1, 0, 0, 1}, {}, {}, {}}, DisplayList::kNoElement);
    a.push(Quad{{{5, 0}, {10, 10}}, {0, 0, 1, 1}, {}, {}, {}}, DisplayList::kNoElement);
    tracker.paint(a);
    DisplayList b;
    b.push(Quad{{{5, 0}, {10, 10}}, {0, 0, 1, 1}, {}, {}, {}}, DisplayList::kNoElement);
    b.push(Quad{{{0, 0}, {10, 10}}, {1, 0, 0, 1}, {}, {}, {}}, DisplayList::kNoElement);
    tracker.paint(b);
    EXPECT_EQ(tracker.image().pixels, render_image(painter, b, {40, 20}, 1).pixels);
    DisplayList c;
    c.push(Quad{{{5, 0}, {10, 10}}, {0, 0, 1, 1}, {}, {}, {}}, DisplayList::kNoElement);
    tracker.paint(c);
    EXPECT_EQ(tracker.image().pixels, render_image(painter, c, {40, 20}, 1).pixels);
}

TEST_F(DamageTest, AClippedOpDamagesOnlyWhatItsClipShows) {
    // A scrolled column: a tall bar (and a faded stem) inside a clip 40 high in the top tile
    // row of a 256 × 256 surface; the bar reaches far below the clip.
    const CairoPainter painter(text(), nullptr);
    const auto frame = [](float y) {
        DisplayList list;
        list.push(Quad{{{0, 0}, {256, 256}}, {0.1f, 0.1f, 0.1f, 1}, {}, {}, {}}, DisplayList::kNoElement);
        list.push(PushClip{{{10.5f, 8.25f}, {100, 40}}}, DisplayList::kNoElement);
        list.push(Quad{{{20, y}, {30, 200}},
                       {1, 0, 0, 1},
                       Edges<float>::all(1),
                       {0, 1, 0, 1},
                       Corners<float>::all(1)},
                  DisplayList::kNoElement);
        list.push(PushOpacity{0.55f}, DisplayList::kNoElement);
        list.push(Quad{{{60, y + 10}, {3, 150}}, {0, 0, 1, 1}, {}, {}, {}}, DisplayList::kNoElement);
        list.push(PopOpacity{}, DisplayList::kNoElement);
        list.push(PopClip{}, DisplayList::kNoElement);
        return list;
    };
    for (const float scale : {1.0f, 2.0f}) {
        DamageTracker tracker(painter, {256, 256}, scale);
        tracker.paint(frame(-30));
        for (const float y : {-3.5f, 20.0f, -30.0f}) {
            const DisplayList list = frame(y);
            const auto& damage = tracker.paint(list);
            ASSERT_FALSE(damage.empty());
            for (const auto& r : damage) EXPECT_LE(r.y + r.height, static_cast<int>(64 * scale)) << y;
            EXPECT_EQ(tracker.image().pixels, render_image(painter, list, {256, 256}, scale).pixels) << y;
        }
    }
}

TEST_F(DamageTest, ScatteredChangesEqualFullRepaints) {
    // Small bars over a surface whose last tile column and row are partial: each frame moves a
    // few of them (one piece in a tile, or a bar across tile edges and the surface's edges) or
    // very many (more pieces than a tile takes, so tiles are painted whole). The bars are drawn
    // as plain quads, or some in layers and clips among them: faded ones as an opacity layer of
    // one borderless quad (or bordered, the layer then drawn as such), and a run of them inside
    // a clip, so each bar's ink must stay its own past the items that draw nothing.
    const CairoPainter painter(text(), nullptr);
    constexpr Size kViewport{200, 140};
    std::mt19937 random(9401);
    std::uniform_real_distribution<float> across(-6.0f, 204.0f), down(-6.0f, 144.0f), size(0.6f, 14.0f),
        unit(0.0f, 1.0f);
    struct Bar {
        Bounds bounds;
        Rgba fill;
    };
    std::vector<Bar> bars;
    for (int i = 0; i < 240; ++i)
        bars.push_back({{{across(random), down(random)}, {size(random), size(random)}},
                        {unit(random), unit(random), unit(random), 0.3f + 0.7f * unit(random)}});
    const auto list_of = [&](bool layered) {
        DisplayList list;
        list.push(Quad{{{0, 0}, {200, 140}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}}, DisplayList::kNoElement);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const Bar& b = bars[i];
            if (!layered) {
                list.push(Quad{b.bounds, b.fill, {}, {}, {}}, DisplayList::kNoElement);
                continue;
            }
            if (i == 40) list.push(PushClip{{{30.5f, 20.25f}, {90, 70}}}, DisplayList::kNoElement);
            const bool faded = i % 3 == 0, bordered = i % 5 == 0;
            if (faded) list.push(PushOpacity{0.5f}, DisplayList::kNoElement);
            list.push(
                Quad{b.bounds, b.fill, bordered ? Edges<float>::all(1) : Edges<float>{}, {1, 1, 1, 1}, {}},
                DisplayList::kNoElement);
            if (faded) list.push(PopOpacity{}, DisplayList::kNoElement);
            if (i == 120) list.push(PopClip{}, DisplayList::kNoElement);
        }
        return list;
    };
    for (const bool layered : {false, true}) {
        for (const float scale : {1.0f, 1.5f}) {
            DamageTracker tracker(painter, kViewport, scale);
            tracker.paint(list_of(layered));
            for (const std::size_t moved : {1u, 3u, 9u, 200u, 2u}) {
                for (std::size_t n = 0; n < moved; ++n) {
                    Bar& b = bars[static_cast<std::size_t>(random()) % bars.size()];
                    b.bounds.origin = {across(random), down(random)};
                }
                const DisplayList list = list_of(layered);
                ASSERT_FALSE(tracker.paint(list).empty()) << moved;
                EXPECT_EQ(tracker.image().pixels, render_image(painter, list, kViewport, scale).pixels)
                    << (layered ? "in layers, " : "") << "scale " << scale << ", " << moved << " moved";
            }
        }
    }
}

TEST_F(DamageTest, AMovedBarDamagesTheWholeTilesItsInkMeets) {
    // One bar moved on a 200 × 140 surface (its last tile column 8 wide, its last row 12
    // high): the rectangles returned are the tiles its old ink (a quad's bounds and a unit
    // around them) meets, then its new ink's, those that touch merged into one.
    const CairoPainter painter(text(), nullptr);
    constexpr Size kViewport{200, 140};
    struct Case {
        const char* name;
        float scale;
        Bounds from;
        Bounds to;
        std::vector<PixelRect> damage;
    };
    const std::vector<Case> cases{
        {"within a tile", 1, {{3, 4}, {10, 6}}, {{20, 30}, {5, 5}}, {{0, 0, 64, 64}}},
        {"up to a tile's edge", 1, {{53, 10}, {10, 53}}, {{59, 59}, {4, 4}}, {{0, 0, 64, 64}}},
        {"from a tile's edge", 1, {{65, 65}, {3, 3}}, {{71, 71}, {50, 50}}, {{64, 64, 64, 64}}},
        {"across a tile's edge", 1, {{60, 5}, {10, 5}}, {{60, 5}, {10, 6}}, {{0, 0, 128, 64}}},
        {"to a tile apart", 1, {{5, 5}, {5, 5}}, {{130, 70}, {5, 5}}, {{0, 0, 64, 64}, {128, 64, 64, 64}}},
        {"to the next tile", 1, {{5, 5}, {5, 5}}, {{70, 5}, {5, 5}}, {{0, 0, 128, 64}}},
        {"in the last column", 1, {{193, 5}, {3, 3}}, {{195, 20}, {20, 3}}, {{192, 0, 8, 64}}},
        {"from the corner",
         1,
         {{190, 130}, {30, 30}},
         {{1, 1}, {2, 2}},
         {{128, 128, 72, 12}, {0, 0, 64, 64}}},
        {"partly off the left", 1, {{-5, 70}, {8, 3}}, {{-5, 75}, {8, 3}}, {{0, 64, 64, 64}}},
        {"wholly off, so all of it", 1, {{-20, 5}, {8, 3}}, {{250, 5}, {8, 3}}, {{0, 0, 200, 140}}},
        {"at scale 1.5", 1.5f, {{40, 38}, {1, 1}}, {{45, 1}, {1, 1}}, {{0, 0, 128, 64}}},
        {"at scale 1.5, last column", 1.5f, {{172, 10}, {28, 10}}, {{195, 10}, {5, 10}}, {{256, 0, 44, 64}}},
    };
    for (const Case& c : cases) {
        const auto list_of = [](const Bounds& bar) {
            DisplayList list;
            list.push(Quad{{{0, 0}, {200, 140}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}},
                      DisplayList::kNoElement);
            list.push(Quad{bar, {0.9f, 0.4f, 0.1f, 1}, {}, {}, {}}, DisplayList::kNoElement);
            return list;
        };
        DamageTracker tracker(painter, kViewport, c.scale);
        tracker.paint(list_of(c.from));
        const DisplayList list = list_of(c.to);
        EXPECT_EQ(tracker.paint(list), c.damage) << c.name;
        EXPECT_EQ(tracker.image().pixels, render_image(painter, list, kViewport, c.scale).pixels) << c.name;
    }
}

TEST_F(DamageTest, OpsInOneListOnlyDamageInListOrderAndRepeatsCount) {
    // Bars in four tiles apart on a 448 × 64 surface (seven tiles in a row): A in the first,
    // B in the third, C in the fifth and D in the seventh, on one background. The ops of the
    // last list that the new one lacks damage first, in the last list's order, then those
    // the new list adds, in its order; a repeated op counts once per copy, and its copies
    // beyond those the other list holds are the ones that damage.
    const CairoPainter painter(text(), nullptr);
    constexpr Size kViewport{448, 64};
    const auto bar = [](char name) {
        const float x = 20 + 128 * static_cast<float>(name - 'A');
        return Quad{{{x, 20}, {10, 10}}, {0.2f * static_cast<float>(name - 'A'), 0.5f, 0.9f, 1}, {}, {}, {}};
    };
    const auto list_of = [&](std::string_view bars) {
        DisplayList list;
        list.push(Quad{{{0, 0}, {448, 64}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}}, DisplayList::kNoElement);
        for (const char name : bars) list.push(bar(name), DisplayList::kNoElement);
        return list;
    };
    constexpr PixelRect kA{0, 0, 64, 64}, kB{128, 0, 64, 64}, kC{256, 0, 64, 64}, kD{384, 0, 64, 64};
    struct Case {
        const char* name;
        std::string_view from;
        std::string_view to;
        std::vector<PixelRect> damage;
    };
    const std::vector<Case> cases{
        {"unchanged, a repeat kept", "ABA", "ABA", {}},
        {"one of two copies gone, from the front", "ABA", "BA", {kA}},
        {"the last copy kept, one before another op gone", "ABA", "A", {kA, kB}},
        {"both copies gone", "ABA", "B", {kA}},
        {"a copy added after an added op", "A", "BAA", {kB, kA}},
        {"gone before kept, added between kept", "CAB", "ADB", {kC, kD}},
        {"gone and added around repeats", "DAAB", "BAAAC", {kD, kA, kC}},
        {"only the order changed", "AB", "BA", {{0, 0, 448, 64}}},
        {"all replaced, a repeat met again", "ABAB", "CDDC", {kA, kB, kD, kC}},
    };
    for (const Case& c : cases) {
        DamageTracker tracker(painter, kViewport, 1);
        tracker.paint(list_of(c.from));
        const DisplayList list = list_of(c.to);
        EXPECT_EQ(tracker.paint(list), c.damage) << c.name;
        EXPECT_EQ(tracker.image().pixels, render_image(painter, list, kViewport, 1).pixels) << c.name;
    }
}

TEST_F(DamageTest, WhatAnOpaqueQuadCoversWhollyIsNotPainted) {
    // A 200 × 140 surface (its last tile column 8 wide, its last row 12 high) of a background,
    // bars and a line of text under a cover, then a bar over it. Where the cover paints a
    // tile's every pixel with opaque colour, the ops before it are left out of that tile and
    // the tile is not cleared first; anywhere else they show as they are.
    const CairoPainter painter(text(), nullptr);
    constexpr Size kViewport{200, 140};
    const auto line = std::make_shared<const ShapedLine>(
        text().shape_line("Occluded text", 13, Font{"Helvetica Neue"}, {1, 1, 1, 1}));
    struct Case {
        const char* name;
        float scale;
        std::vector<DisplayOp> cover;  // with its clips and layers
        // Whether the first paint rasterises no more ops than that of the cover and the bar alone.
        bool hides;
    };
    const Rgba kOpaque{0.2f, 0.6f, 0.3f, 1};
    const std::vector<Case> cases{
        {"the whole surface", 1, {Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, {}}}, true},
        {"bordered, past the surface",
         1,
         {Quad{{{-3, -3}, {210, 150}}, kOpaque, Edges<float>::all(2), {1, 1, 1, 1}, {}}},
         true},
        {"the first tile column, its edge a fraction past it",
         1,
         {Quad{{{-0.3f, 0}, {64.3f, 140}}, kOpaque, {}, {}, {}}},
         false},
        {"a quarter pixel short of the first column",
         1,
         {Quad{{{0.25f, 0}, {63.75f, 140}}, kOpaque, {}, {}, {}}},
         false},
        {"the last column and row alone", 1, {Quad{{{192, 128}, {8, 12}}, kOpaque, {}, {}, {}}}, false},
        {"translucent", 1, {Quad{{{0, 0}, {200, 140}}, {0.2f, 0.6f, 0.3f, 0.98f}, {}, {}, {}}}, false},
        {"rounded", 1, {Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, Corners<float>::all(4)}}, false},
        {"in a layer",
         1,
         {PushOpacity{0.5f}, Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, {}},
          Quad{{{1, 1}, {2, 2}}, kOpaque, {}, {}, {}}, PopOpacity{}},
         false},
        {"cut by a clip off the grid",
         1,
         {PushClip{{{0, 0}, {130.5f, 140}}}, Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, {}}, PopClip{}},
         false},
        {"under a clip that holds the surface",
         1,
         {PushClip{{{-0.5f, -0.5f}, {201, 141}}}, Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, {}}, PopClip{}},
         true},
        {"at scale 1.5", 1.5f, {Quad{{{0, 0}, {200, 140}}, kOpaque, {}, {}, {}}}, true},
        {"at scale 1.5, a third of a pixel short",
         1.5f,
         {Quad{{{0, 0}, {128.0f / 1.5f - 0.2f, 140}}, kOpaque, {}, {}, {}}},
         false},
    };
    for (const Case& c : cases) {
        const auto list_of = [&](float bar, bool under = true) {
            DisplayList list;
            if (under)
                list.push(Quad{{{0, 0}, {200, 140}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}},
                          DisplayList::kNoElement);
            for (int i = 0; under && i < 10; ++i) {
                const float x = 7.0f + 19.3f * static_cast<float>(i);
                list.push(Quad{{{x, 3.5f + 12.0f * static_cast<float>(i)}, {11, 9}},
                               {0.9f, 0.3f, 0.1f, 0.8f},
                               {},
                               {},
                               {}},
                          DisplayList::kNoElement);
            }
            if (under) list.push(TextLine{line, {20.5f, 60}, 16, {1, 1, 1, 1}}, DisplayList::kNoElement);
            for (const DisplayOp& op : c.cover) list.push(op, DisplayList::kNoElement);
            list.push(Quad{{{bar, 50}, {30, 30}}, {0.3f, 0.3f, 0.9f, 0.7f}, {}, {}, {}},
                      DisplayList::kNoElement);
            return list;
        };
        DamageTracker alone(painter, kViewport, c.scale);
        alone.paint(list_of(40, false));
        DamageTracker tracker(painter, kViewport, c.scale);
        const DisplayList first = list_of(40);
        tracker.paint(first);
        if (c.hides) {
            EXPECT_EQ(tracker.last_drawn(), alone.last_drawn()) << c.name;
        } else {
            EXPECT_GT(tracker.last_drawn(), alone.last_drawn()) << c.name;
        }
        EXPECT_EQ(tracker.image().pixels, tiles_painted_whole(painter, first, kViewport, c.scale)) << c.name;
        // A tile painted again after one another list covered (the tile surfaces are kept).
        for (const float bar : {100.0f, 41.5f}) {
            const DisplayList list = list_of(bar);
            tracker.paint(list);
            EXPECT_EQ(tracker.image().pixels, tiles_painted_whole(painter, list, kViewport, c.scale))
                << c.name << ", bar at " << bar;
        }
    }
}

TEST_F(DamageTest, ClipsGoOnlyToTheTilesTheyReach) {
    // Clips off the pixel grid across tile edges, nested, with layers inside and around them, on
    // a 256 × 192 surface; a tile a clip does not reach gets neither it nor what it holds. Lists
    // whose pops do not close a push of their kind are painted as the painter takes them (a pop
    // closes only a push of its kind), in a tile the clip reaches or not.
    const CairoPainter painter(text(), nullptr);
    constexpr Size kViewport{256, 192};
    const auto bar = [](float x, float y, float w, float h, float a = 1) -> DisplayOp {
        return Quad{{{x, y}, {w, h}}, {0.8f, 0.4f * a, 0.2f, a}, {}, {}, {}};
    };
    struct Case {
        const char* name;
        std::vector<DisplayOp> ops;
    };
    const std::vector<Case> cases{
        {"one clip across four tiles",
         {PushClip{{{40.5f, 30.25f}, {60, 70}}}, bar(20, 20, 120, 120), PopClip{}, bar(150, 10, 20, 20)}},
        {"nested, the inner wider than the outer",
         {PushClip{{{10.5f, 10.5f}, {100, 100}}}, bar(0, 0, 50, 50), PushClip{{{60.25f, 60.25f}, {150, 120}}},
          bar(50, 50, 200, 140), PopClip{}, bar(90, 0, 40, 40), PopClip{}, bar(100, 100, 60, 60, 0.5f)}},
        {"a layer inside a clip and a clip inside a layer",
         {PushClip{{{70.5f, 5.5f}, {120, 90}}}, PushOpacity{0.5f}, bar(60, 0, 80, 80), bar(100, 40, 80, 80),
          PopOpacity{}, PopClip{}, PushOpacity{0.6f}, bar(0, 120, 60, 60),
          PushClip{{{30.5f, 100.5f}, {200, 50}}}, bar(0, 90, 256, 80), PopClip{}, PopOpacity{}}},
        {"a clip reaching nothing",
         {PushClip{{{300, 300}, {10, 10}}}, bar(0, 0, 256, 192), PopClip{}, bar(5, 5, 5, 5)}},
        {"a pop of the wrong kind",
         {PushClip{{{40.5f, 30.25f}, {60, 70}}}, PopOpacity{}, bar(20, 20, 120, 120), PopClip{},
          bar(0, 150, 200, 30)}},
        {"a pop of nothing, then a clip",
         {PopClip{}, PushClip{{{140.5f, 70.5f}, {60, 70}}}, bar(100, 50, 150, 100), PopClip{}}},
        {"a clip left open", {PushClip{{{100.5f, 100.5f}, {60, 70}}}, bar(80, 80, 150, 100)}},
    };
    for (const Case& c : cases) {
        DisplayList list;
        list.push(Quad{{{0, 0}, {256, 192}}, {0.1f, 0.12f, 0.15f, 1}, {}, {}, {}}, DisplayList::kNoElement);
        for (const DisplayOp& op : c.ops) list.push(op, DisplayList::kNoElement);
        for (const float scale : {1.0f, 2.0f}) {
            DamageTracker tracker(painter, kViewport, scale);
            tracker.paint(list);
            EXPECT_EQ(tracker.image().pixels, tiles_painted_whole(painter, list, kViewport, scale))
                << c.name << ", scale " << scale;
        }
    }
}

}  // namespace
}  // namespace velmora::gui::render
