/*
 * Loads and lists an in-memory asset source through the App, by exact path and by path prefix.
 */
#include "gui/core/assets.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"

namespace velmora::gui {
namespace {

TEST(Assets, TheAppServesItsSourceByPathAndPrefix) {
    auto assets = std::make_shared<MemoryAssets>();
    assets->add("icons/knob-pointer.svg", {'<', 's'});
    assets->add("icons/arrow.svg", {'<'});
    assets->add("fonts/mono.ttf", {0});
    App app(std::make_shared<TestClock>(), assets);
    const auto knob = app.assets().load("icons/knob-pointer.svg");
    ASSERT_TRUE(knob.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(knob->begin(), knob->end()), (std::vector<std::uint8_t>{'<', 's'}));
    EXPECT_FALSE(app.assets().load("icons/missing.svg").has_value());
    // The list comes back sorted by path: the arrow is first although the knob was added before
    // it.
    EXPECT_EQ(app.assets().list("icons/"),
              (std::vector<std::string>{"icons/arrow.svg", "icons/knob-pointer.svg"}));
    EXPECT_TRUE(app.assets().list("sounds/").empty());

    // An App built without a source still answers: loads find nothing and even the empty prefix
    // lists nothing.
    App bare(std::make_shared<TestClock>());
    EXPECT_FALSE(bare.assets().load("icons/arrow.svg").has_value());
    EXPECT_TRUE(bare.assets().list("").empty());
}

}  // namespace
}  // namespace velmora::gui
