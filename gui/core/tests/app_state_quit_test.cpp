/*
 * Drives an App through quitting. quit() runs the hooks in the order they were added, and each
 * returns a Completion that may finish later through its Completer. The App counts as quitting
 * from then on and as having quit once the last Completion is done.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui {
namespace {

using namespace std::chrono_literals;

struct Quit : ::testing::Test {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    App app{clock};
    std::vector<std::string> log;
};

TEST_F(Quit, QuittingEndsWhenTheLastHookTaskHas) {
    app.on_quit([&](App&) {
        log.push_back("flush settings");
        return Completion::done();
    });
    app.on_quit([&](App& a) {
        log.push_back("start slow hook");
        // The hook keeps neither half: the completer moves into the timer and the completion goes
        // back to the App, which waits on it.
        auto [completer, completion] = make_completion();
        a.after(400ms, [&, c = std::move(completer)](App&) mutable {
             log.push_back("slow hook done");
             c.complete();
         }).detach();
        return completion;
    });
    EXPECT_FALSE(app.is_quitting());
    app.quit();
    EXPECT_TRUE(app.is_quitting());
    EXPECT_EQ(log, (std::vector<std::string>{"flush settings", "start slow hook"}));
    app.run_until_idle();
    // At 399 ms the 400 ms timer is still pending; the next millisecond fires it.
    clock->advance(399ms);
    EXPECT_FALSE(app.has_quit());
    clock->advance(1ms);
    EXPECT_TRUE(app.has_quit());
    EXPECT_EQ(log.back(), "slow hook done");

    app.quit();  // once only
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Quit, HooksThatCompleteAtOnceEndQuittingAtOnce) {
    app.quit();
    EXPECT_TRUE(app.has_quit());  // no hooks at all

    App other{clock};
    other.on_quit([&](App&) { return Completion::done(); });
    other.on_quit([&](App&) {
        auto [completer, completion] = make_completion();
        completer.complete();
        return completion;
    });
    other.quit();
    EXPECT_TRUE(other.has_quit());
}

TEST_F(Quit, ADroppedCompleterCountsAsDone) {
    Task held;
    app.on_quit([&](App& a) {
        auto [completer, completion] = make_completion();
        // The timer's closure owns the completer, so cancelling the task destroys it uncalled, and
        // that alone must let quitting end.
        held = a.after(1s, [c = std::move(completer)](App&) mutable { c.complete(); });
        return completion;
    });
    app.quit();
    EXPECT_FALSE(app.has_quit());
    held.cancel();  // the timer goes with its completer
    app.run_until_idle();
    EXPECT_TRUE(app.has_quit());
}

}  // namespace
}  // namespace velmora::gui
