// A text leaf drawn again keeps what it measured and shaped while its text, style, rem size and
// width stay, and measures and shapes again when any of them changes.
#include <gtest/gtest.h>

#include "gui/core/frame.hpp"
#include "gui/core/tests/layout_helpers.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::gui {
namespace text_memo_test {
namespace {

// Fixed advances, counting the lines it shapes.
class CountingText final : public TextSystem {
public:
    FontMetrics metrics(const Font& font, float font_size) const override {
        return inner_.metrics(font, font_size);
    }
    using TextSystem::shape_line;
    ShapedLine shape_line(std::string_view text, float font_size,
                          std::span<const TextRun> runs) const override {
        ++shaped;
        return inner_.shape_line(text, font_size, runs);
    }
    mutable int shaped = 0;

private:
    FixedAdvanceText inner_;
};

struct Drawn {
    std::string text;
    float font_size = 0;
    Point origin;
    friend bool operator==(const Drawn&, const Drawn&) = default;
};

std::vector<Drawn> drawn(const Frame& frame) {
    std::vector<Drawn> out;
    for (const auto& item : frame.display_list().items()) {
        if (const auto* t = std::get_if<TextLine>(&item.op))
            out.push_back({t->line->text, t->line->font_size, t->origin});
    }
    return out;
}

AnyElement page() {
    Div root = testing::box(std::nullopt, testing::style([](Style& s) {
                                s.direction = FlexDirection::Column;
                                s.size = {Length::full(), Length::full()};
                            }));
    root.children.emplace_back(Text{"alpha beta gamma"});
    root.children.emplace_back(Text{"delta"});
    return root;
}

TEST(TextMemoTest, ADrawnAgainTextIsNotShapedAgainUntilWhatDecidesItChanges) {
    CountingText text;
    Frame frame(text, {400, 300});
    frame.draw(page());
    const auto first = drawn(frame);
    ASSERT_EQ(first.size(), 2u);
    const int shaped = text.shaped;
    EXPECT_GT(shaped, 0);

    // Drawn again as it was: nothing shaped, the same lines at the same places.
    ASSERT_TRUE(frame.redraw());
    EXPECT_EQ(text.shaped, shaped);
    EXPECT_EQ(drawn(frame), first);

    // Narrower: the long text wraps at the new width, into three lines.
    frame.set_viewport({60, 300});
    ASSERT_TRUE(frame.redraw());
    EXPECT_GT(text.shaped, shaped);
    const auto narrow = drawn(frame);
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[0].text, "alpha");
    EXPECT_EQ(narrow[1].text, "beta");
    EXPECT_EQ(narrow[2].text, "gamma");
    EXPECT_EQ(narrow[3].text, "delta");

    // Another window text style: shaped again at its size.
    TextStyle larger = TextStyle::window_default();
    larger.size = FontSize::px(30);
    frame.set_text_style(larger);
    frame.set_viewport({400, 300});
    const int before = text.shaped;
    ASSERT_TRUE(frame.redraw());
    EXPECT_GT(text.shaped, before);
    const auto large = drawn(frame);
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].font_size, 30);
    EXPECT_EQ(large[1].font_size, 30);
    EXPECT_GT(large[1].origin.y, first[1].origin.y);

    // A new tree with other text is measured afresh.
    Div other;
    other.children.emplace_back(Text{"epsilon"});
    frame.draw(std::move(other));
    const auto fresh = drawn(frame);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].text, "epsilon");
}

}  // namespace
}  // namespace text_memo_test
}  // namespace velmora::gui
