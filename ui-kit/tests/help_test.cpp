/*
 * Checks how articles are put together and how their texts are stored and compared. Articles are
 * built by `create`, optionally followed by `state`; the storage test looks at data pointers,
 * because comparing texts alone cannot show whether a copy was made.
 */
#include "ui-kit/help.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::ui_kit {
namespace {

TEST(HelpArticle, StateLineIsAbsentUntilSetAndTheLastTextWins) {
    const Article bare = Article::create("mute", "silences this track.", {});
    EXPECT_FALSE(bare.state_line().has_value());

    // Goes through both the literal and the `std::string` overload; the second call replaces the
    // first text.
    Article twice =
        Article::create("mute", "silences this track.", {}).state("muted.").state(std::string("not muted."));
    ASSERT_TRUE(twice.state_line().has_value());
    EXPECT_EQ(twice.state_line()->view(), "not muted.");
    EXPECT_EQ(twice.legend(), "mute");
    EXPECT_EQ(twice.body(), "silences this track.");
}

TEST(HelpArticle, MovesKeepTheirOrderAndMayBeNone) {
    const Article a =
        Article::create("help mode", "explains controls.",
                        {Move::create("cmd-/", "turn it on and off"), Move::create("f1", "same"),
                         Move::create("escape", "close this, then leave")});
    ASSERT_EQ(a.moves().size(), 3u);
    EXPECT_EQ(a.moves()[0], Move::create("cmd-/", "turn it on and off"));
    EXPECT_EQ(a.moves()[1].gesture, "f1");
    EXPECT_EQ(a.moves()[1].effect, "same");
    EXPECT_EQ(a.moves()[2].gesture, "escape");

    EXPECT_TRUE(Article::create("output", "where this track goes.", {}).moves().empty());
}

TEST(HelpArticle, LiteralsStayWhereTheyAreAndOtherTextsAreCopiedOnce) {
    static const char kLiteral[] = "a fixed text";
    const SharedText literal(kLiteral);
    EXPECT_FALSE(literal.is_owned());
    // Equal addresses prove that the view points at the array itself.
    EXPECT_EQ(literal.view().data(), kLiteral);

    std::string built = "built from the session";
    const SharedText owned(built);
    // Altering the source afterwards shows that the shared text holds its own copy.
    built.assign("changed afterwards");
    EXPECT_TRUE(owned.is_owned());
    EXPECT_EQ(owned, "built from the session");

    const SharedText copy = owned;
    // Copying a shared text copies the pointer to its storage, so both views start at the same
    // address.
    EXPECT_EQ(copy.view().data(), owned.view().data());
}

TEST(HelpArticle, ArticlesCompareByTheirTexts) {
    const auto make = [](std::string state) {
        return Article::create("ledger", "every change.", {Move::create("cmd-z", "undo the last one")})
            .state(std::move(state));
    };
    EXPECT_EQ(make("5 entries"), make("5 entries"));
    EXPECT_NE(make("5 entries"), make("no entries"));
    // An article with no state line differs from one that has it, even when all other texts match.
    EXPECT_NE(make("5 entries"),
              Article::create("ledger", "every change.", {Move::create("cmd-z", "undo the last one")}));
}

}  // namespace
}  // namespace velmora::ui_kit
