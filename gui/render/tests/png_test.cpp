/*
 * Paints one fixed display list with the Cairo painter at scales 1 and 2 and compares each image
 * with a stored PNG, then tests the comparison helper itself on a 4 by 2 image. The fixture's
 * shared text system both shapes the scene's text line and serves the painter, and the golden test
 * skips when the pinned fonts are absent. The helper's test needs no fonts and keeps its files in
 * a subdirectory of the same temporary directory.
 */
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "gui/core/assets.hpp"
#include "gui/render/tests/render_fixture.hpp"

namespace velmora::gui::render {
namespace {

using GoldenTest = RenderTest;

// A relative path, so the goldens are looked up from the directory the test runs in.
const std::filesystem::path kGoldens = "goldens";

std::filesystem::path out_dir() { return std::filesystem::temp_directory_path() / "velmora-render-test"; }

DisplayList framework_scene(const TextSystem& text) {
    DisplayList list;
    const auto e = DisplayList::kNoElement;
    // Quads and borders: per-corner radii, per-side borders of 1 and 1.5 px, alpha.
    list.push(
        Quad{{{4, 4}, {60, 30}}, {0.2f, 0.4f, 0.7f, 1}, {1, 1.5f, 1, 1.5f}, {1, 1, 1, 1}, {0, 6, 12, 3}}, e);
    // Half transparent and laid over the first quad from x 40 to 64 and y 20 to 34, so blending
    // order shows in the image.
    list.push(Quad{{{40, 20}, {40, 30}},
                   {0.9f, 0.3f, 0.2f, 0.5f},
                   Edges<float>::all(1),
                   {0, 0, 0, 0.8f},
                   Corners<float>::all(4)},
              e);
    // The radius is far larger than the 20 px sides, so this quad depends on how the painter
    // limits radii.
    list.push(Quad{{{90, 6}, {20, 20}},
                   {0.1f, 0.1f, 0.1f, 1},
                   Edges<float>::all(1.5f),
                   {0.9f, 0.6f, 0.1f, 1},
                   Corners<float>::all(9999)},
              e);
    // Text runs in both families.
    const std::vector<TextRun> runs{{5, {"Helvetica Neue"}, {1, 1, 1, 1}},
                                    {9, {"Ioskeley Mono"}, {0.4f, 1, 0.6f, 1}}};
    // The runs cover 5 + 9 = 14 bytes, and "▶" is bytes 13 to 15, so the second run ends inside it
    // and takes the whole character.
    auto line = std::make_shared<const ShapedLine>(text.shape_line("Gain -6.0 dB ▶", 13, runs));
    list.push(TextLine{line, {4, 56}, 16.25f, {1, 1, 1, 1}}, e);
    // Paths: a filled shape of two sub-paths, strokes of 1, 1.5 and 1.6, a dash.
    PathBuilder b;
    auto shape = b.move_to({120, 10})
                     .line_to({150, 10})
                     .line_to({135, 35})
                     .close()
                     .move_to({155, 10})
                     .line_to({170, 30})
                     .line_to({155, 30})
                     .close()
                     .build();
    list.push(PathOp{*shape, Fill{}, {0.5f, 0.8f, 1, 0.8f}}, e);
    // The three V shapes start at y 80, 90 and 100; the last one reaches 108 and stays clear of
    // the dashed line at 116.
    float y = 80;
    for (float w : {1.0f, 1.5f, 1.6f}) {
        auto l = b.move_to({4, y}).line_to({60, y + 8}).line_to({116, y}).build();
        list.push(PathOp{*l, Stroke{w, {}}, {1, 1, 1, 1}}, e);
        y += 10;
    }
    auto dash = b.move_to({4, 116}).line_to({176, 116}).build();
    // The pattern repeats every 18 px, so the 172 px line holds nine full repeats and one more 10
    // px dash.
    list.push(PathOp{*dash, Stroke{1, {10, 3, 2, 3}}, {1, 0.8f, 0.2f, 1}}, e);
    // A clip with an opacity group inside.
    list.push(PushClip{{{120, 50}, {50, 40}}}, e);
    // The quads overlap from (130, 60) to (160, 80). As a group they are faded together, so green
    // does not show through blue there. The pops below must undo the pushes in reverse order.
    list.push(PushOpacity{0.5f}, e);
    list.push(Quad{{{110, 40}, {50, 40}}, {0, 1, 0, 1}, {}, {}, {}}, e);
    list.push(Quad{{{130, 60}, {50, 40}}, {0, 0, 1, 1}, {}, {}, {}}, e);
    list.push(PopOpacity{}, e);
    list.push(PopClip{}, e);
    // An icon, tinted and turned.
    list.push(
        IconOp{"icons/arrow.svg", {{150, 96}, {16, 16}}, {1, 0.4f, 0.4f, 1}, std::numbers::pi_v<float> / 4},
        e);
    return list;
}

constexpr std::string_view kArrow =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<path d="M8 1 L14 9 H10 V15 H6 V9 H2 Z" fill="#000"/></svg>)";

TEST_F(GoldenTest, FrameworkSceneMatchesItsGoldens) {
    MemoryAssets assets;
    // The name must equal the one in the scene's IconOp, or the icon is not found.
    assets.add("icons/arrow.svg", {kArrow.begin(), kArrow.end()});
    SvgIcons icons(assets);
    const CairoPainter painter(text(), &icons);
    const DisplayList list = framework_scene(text());
    for (int scale : {1, 2}) {
        const Image image = render_image(painter, list, {180, 124}, static_cast<float>(scale));
        const auto golden = kGoldens / ("framework_scene@" + std::to_string(scale) + "x.png");
        // Up to 40 pixels may differ by more than the tolerance of 2 before this fails.
        const auto result =
            compare_png(image, golden, {.tolerance = 2, .max_differing = 40, .out_dir = out_dir()});
        EXPECT_TRUE(result.ok) << result.message;
    }
}

TEST(ComparePng, FailureWritesActualAndDifferenceImages) {
    const auto dir = out_dir() / "compare";
    // Files left by an earlier run would otherwise satisfy the checks for the actual and
    // difference images.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Image a{4, 2, std::vector<std::uint32_t>(8, 0xFF102030u)};
    ASSERT_TRUE(write_png(a, dir / "golden.png"));
    const auto read = read_png(dir / "golden.png");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixels, a.pixels);

    Image b = a;
    b.pixels[1] = 0xFF102032u;  // within the tolerance
    EXPECT_TRUE(compare_png(b, dir / "golden.png", {.tolerance = 2, .out_dir = dir}).ok);
    b.pixels[2] = 0xFF10FF30u;
    const auto one_off =
        compare_png(b, dir / "golden.png", {.tolerance = 2, .max_differing = 0, .out_dir = dir});
    EXPECT_FALSE(one_off.ok);
    // Two pixels now differ from the golden, but pixel 1 is off by only 2 (0x30 to 0x32) and is
    // not counted.
    EXPECT_EQ(one_off.differing, 1u);
    EXPECT_NE(one_off.message.find("pango"), std::string::npos) << one_off.message;
    EXPECT_TRUE(std::filesystem::exists(dir / "golden.actual.png"));
    const auto diff = read_png(dir / "golden.diff.png");
    ASSERT_TRUE(diff);
    // Pixels are 0xAARRGGBB: opaque red marks one beyond the tolerance, opaque black one within
    // it.
    EXPECT_EQ(diff->pixels[2], 0xFFFF0000u);
    EXPECT_EQ(diff->pixels[1], 0xFF000000u);
    // The same image passes here because a count equal to the limit, 1 of 1, is still accepted.
    EXPECT_TRUE(compare_png(b, dir / "golden.png",
                            {.tolerance = 2, .max_differing = 1, .out_dir = {}, .update = false})
                    .ok);
    // Only the explicit switch rewrites the golden.
    EXPECT_TRUE(compare_png(b, dir / "golden.png",
                            {.tolerance = 2, .max_differing = 0, .out_dir = {}, .update = true})
                    .ok);
    // The update stores the new image exactly, including the pixel that was within the tolerance.
    EXPECT_EQ(read_png(dir / "golden.png")->pixels, b.pixels);
    EXPECT_FALSE(compare_png(b, dir / "missing.png", CompareOptions{}).ok);
}

}  // namespace
}  // namespace velmora::gui::render
