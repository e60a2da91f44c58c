#include "gui/core/testing/dense_scene.hpp"

#include <variant>

#include <gtest/gtest.h>

#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::gui {
namespace {

TEST(DenseScene, FillsTheWindowWithThousandsOfOps) {
    FixedAdvanceText text;
    Frame frame(text, testing::kDenseSceneViewport);
    frame.draw(testing::dense_scene());
    std::size_t quads = 0, texts = 0, paths = 0, icons = 0;
    for (const auto& item : frame.display_list().items()) {
        quads += std::holds_alternative<Quad>(item.op);
        texts += std::holds_alternative<TextLine>(item.op);
        paths += std::holds_alternative<PathOp>(item.op);
        icons += std::holds_alternative<IconOp>(item.op);
    }
    EXPECT_GT(quads, 1000u);
    EXPECT_GT(texts, 1000u);
    EXPECT_GT(paths, 900u);
    EXPECT_EQ(icons, 120u);
    // The menu overlay is kept inside the window, and painted last.
    const Bounds menu = *frame.bounds_of(ElementId("menu-11"));
    EXPECT_LE(menu.bottom(), 900 - 8);
    EXPECT_EQ(frame.display_list().element_of(frame.display_list().items().back())->display(),
              "workspace/menu-11");
    // Lanes fill the room right of the headers; clips sit at their fractions.
    EXPECT_EQ(*frame.bounds_of(ElementId("lanes")), (Bounds{{240, 36}, {1200, 864}}));
    EXPECT_EQ(frame.bounds_of(ElementId("clip", 1))->left(), 240 + 50);
}

}  // namespace
}  // namespace velmora::gui
