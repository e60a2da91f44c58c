/*
 * Sets, reads, updates and observes the values an App holds, one for each C++ type. The type given
 * as template argument is the key. Observers append to the fixture's log, so a test can compare
 * when they ran with when the update's own closure ran. They run after the update, or the entity
 * update around it, has ended.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui {
namespace {

struct Settings {
    int ledger_width = 240;
    std::string theme = "dark";
};

struct Globals : ::testing::Test {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    App app{clock};
    std::vector<std::string> log;
};

TEST_F(Globals, OneValuePerTypeSetReadAndUpdated) {
    EXPECT_FALSE(app.has_global<Settings>());
    app.set_global(Settings{});
    // An int is stored beside the Settings, since another type is another slot; the Settings set
    // before stays readable.
    app.set_global(42);
    EXPECT_TRUE(app.has_global<Settings>());
    EXPECT_EQ(app.global<Settings>().ledger_width, 240);
    EXPECT_EQ(app.global<int>(), 42);

    const int old = app.update_global<Settings>([](Settings& s, App&) {
        // What the closure returns comes back out of update_global: 240 here, while the stored
        // value becomes 300.
        const int before = s.ledger_width;
        s.ledger_width = 300;
        return before;
    });
    EXPECT_EQ(old, 240);
    EXPECT_EQ(app.global<Settings>().ledger_width, 300);

    app.set_global(Settings{100, "light"});  // replaces the value
    EXPECT_EQ(app.global<Settings>().theme, "light");
}

TEST_F(Globals, ObserversHearOfAChangeAfterTheUpdateEnds) {
    auto early = app.observe_global<Settings>(
        [&](App& a) { log.push_back("early " + std::to_string(a.global<Settings>().ledger_width)); });
    app.set_global(Settings{});  // observed before it was first set
    auto later = app.observe_global<Settings>([&](App&) { log.push_back("later"); });

    // Two writes in one update give each observer one call, and that call reads the final 2, not
    // 1.
    app.update_global<Settings>([&](Settings& s, App&) {
        s.ledger_width = 1;
        s.ledger_width = 2;
        log.push_back("updating");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"early 240", "updating", "early 2", "later"}));

    // Destroying the handle that observe_global returned ends the observation, so only the early
    // observer hears the next update.
    log.clear();
    { auto gone = std::move(later); }
    app.update_global<Settings>([](Settings& s, App&) { s.ledger_width = 3; });
    EXPECT_EQ(log, (std::vector<std::string>{"early 3"}));
}

TEST_F(Globals, ChangesInsideAnEntityUpdateAreHeardWhenItEnds) {
    app.set_global(Settings{});
    auto sub = app.observe_global<Settings>([&](App&) { log.push_back("observed"); });
    auto model = app.insert(0);
    model.update(app, [&](int&, Context<int>& cx) {
        cx.app().update_global<Settings>([](Settings& s, App&) { s.theme = "light"; });
        log.push_back("model updated");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"model updated", "observed"}));
}

TEST_F(Globals, ObserverReturningFalseStops) {
    app.set_global(1);
    int calls = 0;
    // The first call returns 1 < 2, true, and stays; the second returns 2 < 2, false, so updates
    // three and four go unheard.
    auto sub = app.observe_global<int>([&](App&) { return ++calls < 2; });
    for (int i = 0; i < 4; ++i) app.update_global<int>([](int& v, App&) { ++v; });
    EXPECT_EQ(calls, 2);
}

using GlobalsDeathTest = Globals;

TEST_F(GlobalsDeathTest, AGlobalIsLentToOneCallAtATime) {
    app.set_global(Settings{});
    // The closure already holds the Settings, so reading them again through the App ends the
    // process.
    EXPECT_DEATH(app.update_global<Settings>([](Settings&, App& a) { (void)a.global<Settings>(); }),
                 "never read while it is being updated");
    EXPECT_DEATH((void)app.global<int>(), "a global is read only once it is set");
}

}  // namespace
}  // namespace velmora::gui
