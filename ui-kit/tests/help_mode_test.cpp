// Help mode's claims per pointer move and what turning it off clears.
#include "ui-kit/help_mode.hpp"

#include <gtest/gtest.h>

namespace velmora::ui_kit {
namespace {

struct Topic {
    int n = 0;
    SharedText legend() const { return "topic"; }
    friend bool operator==(const Topic&, const Topic&) = default;
};
struct Rules {
    using Subject = Topic;
    using Model = int;
    Article article(const Topic&, const int&) const { return Article::create("topic", "a topic.", {}); }
};

TEST(HelpMode, TheFirstOfferOfAMoveWinsAndAnUnclaimedMoveClearsTheSubject) {
    HelpMode<Rules> mode;
    EXPECT_FALSE(mode.offer(Topic{1}));  // off: nothing
    EXPECT_FALSE(mode.hovered);
    mode.set_on(true);
    EXPECT_TRUE(mode.offer(Topic{1}));   // inner control
    EXPECT_FALSE(mode.offer(Topic{2}));  // outer control, same move
    EXPECT_EQ(mode.hovered, Topic{1});
    mode.anchor = gui::Bounds{{1, 2}, {3, 4}};
    EXPECT_FALSE(mode.settle());
    EXPECT_FALSE(mode.offer(Topic{1}));  // claimed, unchanged
    EXPECT_FALSE(mode.settle());
    EXPECT_TRUE(mode.settle());  // a move over bare space
    EXPECT_FALSE(mode.hovered);
    EXPECT_FALSE(mode.anchor);
}

TEST(HelpMode, TurningOffClearsSubjectsAnchorAndClaim) {
    HelpMode<Rules> mode;
    mode.set_on(true);
    (void)mode.offer(Topic{3});
    mode.shown = Topic{3};
    mode.anchor = gui::Bounds{{0, 0}, {5, 5}};
    mode.set_on(false);
    EXPECT_FALSE(mode.on);
    EXPECT_FALSE(mode.hovered);
    EXPECT_FALSE(mode.shown);
    EXPECT_FALSE(mode.anchor);
    EXPECT_FALSE(mode.claimed);
}

}  // namespace
}  // namespace velmora::ui_kit
