/*
 * Checks the icons built into the program: lookup by path, listing by prefix, and their look when
 * painted. The first two tests query Assets directly; the last hands it to SvgIcons and paints
 * through a CairoPainter into an image that is compared with a golden PNG. Byte sizes and list
 * order are spelled out here, so adding or editing an icon means updating these tests.
 */
#include "app/shell/assets.hpp"

#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/png.hpp"
#include "gui/render/svg_icons.hpp"

namespace velmora {
namespace {

using Paths = std::vector<std::string>;

// Views the bytes as text without copying, so the result is valid no longer than the bytes are.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Assets, IconsAreServedByExactPathFromTheProgramsMemory) {
    const Assets assets;
    struct Case {
        std::string_view path;
        std::size_t size;  // 0: none
    };
    // The sizes are exact byte counts. The zero rows are near misses, with other letter case, a
    // trailing space, no extension or a leading slash, and show that lookup does not normalise a
    // path.
    const Case cases[] = {
        {"icons/knob-pointer.svg", 183}, {"icons/loop.svg", 614},
        {"icons/velocity.svg", 223},     {"icons/LOOP.svg", 0},
        {"icons/loop.svg ", 0},          {"icons/loop", 0},
        {"/icons/loop.svg", 0},          {"", 0},
    };
    for (const Case& c : cases) {
        const auto bytes = assets.load(c.path);
        if (c.size == 0) {
            EXPECT_FALSE(bytes.has_value()) << c.path;
            continue;
        }
        // ASSERT and not EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(bytes.has_value()) << c.path;
        EXPECT_EQ(bytes->size(), c.size) << c.path;
        EXPECT_TRUE(text_of(*bytes).starts_with("<svg ")) << c.path;
        EXPECT_TRUE(text_of(*bytes).ends_with("</svg>\n")) << c.path;
        EXPECT_NE(text_of(*bytes).find(R"(xmlns="http://www.w3.org/2000/svg")"), std::string_view::npos);
        // Lent, not copied: every load hands out the same bytes.
        EXPECT_EQ(assets.load(c.path)->data(), bytes->data()) << c.path;
    }
    EXPECT_NE(text_of(*assets.load("icons/velocity.svg")).find(">VELOCITY</text>"), std::string_view::npos);
}

TEST(Assets, ListingByPrefixKeepsTableOrder) {
    const Assets assets;
    EXPECT_EQ(assets.list("icons/"),
              (Paths{"icons/knob-pointer.svg", "icons/loop.svg", "icons/velocity.svg"}));
    // Equal results for the empty prefix mean that the table holds nothing outside icons/.
    EXPECT_EQ(assets.list(""), assets.list("icons/"));
    EXPECT_EQ(assets.list("icons/l"), Paths{"icons/loop.svg"});
    EXPECT_EQ(assets.list("fonts/"), Paths{});
    // The whole path plus a slash is longer than the entry, so it is no prefix of it.
    EXPECT_EQ(assets.list("icons/loop.svg/"), Paths{});
}

TEST(Assets, TheIconsPaintAsTheGoldenShows) {
    // The velocity icon contains text, so its pixels depend on the fonts installed.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << "the pinned fonts are not installed";
    const Assets assets;
    gui::render::SvgIcons icons(assets);
    const gui::render::PangoTextSystem text;
    const gui::render::CairoPainter painter(text, &icons);
    gui::DisplayList list;
    // The pointer tinted and turned; the loop as drawn; velocity at twice its size.
    list.push(gui::IconOp{"icons/knob-pointer.svg",
                          {{4, 4}, {32, 32}},
                          {0.12f, 0.37f, 0.82f, 1},
                          3 * std::numbers::pi_v<float> / 4},
              gui::DisplayList::kNoElement);
    list.push(gui::IconOp{"icons/loop.svg", {{44, 4}, {32, 32}}, {0, 0, 0, 1}, 0},
              gui::DisplayList::kNoElement);
    // Ends at x 108 and y 132, which leaves a margin of 4 inside the 112 by 136 image below.
    list.push(gui::IconOp{"icons/velocity.svg", {{84, 4}, {24, 128}}, {0, 0, 0, 1}, 0},
              gui::DisplayList::kNoElement);
    const gui::render::Image image = gui::render::render_image(painter, list, {112, 136}, 1);
    const auto compared =
        gui::render::compare_png(image, "goldens/icons@1x.png",
                                 {.tolerance = 2,
                                  .max_differing = 40,
                                  .out_dir = std::filesystem::temp_directory_path() / "velmora-shell-test"});
    EXPECT_TRUE(compared.ok) << compared.message;
}

}  // namespace
}  // namespace velmora
