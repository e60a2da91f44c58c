/*
 * Checks the path of a log line: a filter text decides by target and level whether the line
 * passes, and a passing line is formatted and goes to the innermost capture or, without one, to
 * standard error. The filter is shared by the whole process, and set_filter, init_from_env and a
 * live Capture each replace it. The filter tests therefore end with "warn" in force, so that later
 * tests do not inherit their settings. The standard error test needs no capture to be alive while
 * it runs.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::log {
namespace {

TEST(LogFilter, WhoIsEnabled) {
    using L = Level;
    struct Probe {
        std::string_view target;
        Level level;
        bool enabled;
    };
    struct Case {
        std::string_view filter;
        std::vector<Probe> probes;
    };
    // Level names are read in either case. A bare level is the default for targets that no
    // directive matches: with "model::session=trace,warn", model::transport at Info falls to warn
    // and is refused. Without a default such targets are off. A matching target beats the default
    // even when it is stricter, so "model=off" silences model::transport although the default is
    // error.
    const Case cases[] = {
        {"warn",
         {{"model::session", L::Error, true},
          {"model::session", L::Warn, true},
          {"model::session", L::Info, false},
          {"kestrel::graph", L::Warn, true}}},
        {"DEBUG", {{"app", L::Debug, true}, {"app", L::Trace, false}}},
        {"off", {{"app", L::Error, false}}},
        {"model::session=trace,warn",
         {{"model::session", L::Trace, true},
          {"model::session::history", L::Trace, true},  // a child module
          {"model::transport", L::Info, false},
          {"model::transport", L::Warn, true},
          {"kestrel::graph", L::Error, true}}},
        // Only a target: nothing else is written.
        {"kestrel::graph=debug",
         {{"kestrel::graph", L::Debug, true},
          {"kestrel::graph", L::Trace, false},
          {"kestrel::playback", L::Error, false}}},
        // A bare target enables everything from it.
        {"kestrel", {{"kestrel::graph", L::Trace, true}, {"model", L::Error, false}}},
        // The longest matching target decides, in whatever order they come.
        {"model=off,model::session=info,error",
         {{"model::session", L::Info, true},
          {"model::session", L::Debug, false},
          {"model::transport", L::Error, false},
          {"app", L::Error, true},
          {"app", L::Warn, false}}},
        // A later directive for the same target replaces the earlier one.
        {"info,error", {{"app", L::Info, false}, {"app", L::Error, true}}},
        // Parts that cannot be read are skipped; spaces and empty parts are fine.
        {" app = debug , , x=loud, y=a=b ",
         {{"app", L::Debug, true}, {"x", L::Error, false}, {"y", L::Error, false}}},
        {"", {{"app", L::Error, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Each call replaces the whole filter, so no directive of one case leaks into the next.
        set_filter(c.filter);
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(testing::Message() << p.target << " " << level_name(p.level));
            EXPECT_EQ(enabled(p.target, p.level), p.enabled);
        }
        // Off is a filter setting, not a level a line can have, so it must be refused under each
        // filter here, "off" included.
        EXPECT_FALSE(enabled("app", Level::Off));
    }
    set_filter("warn");
}

TEST(LogFilter, FromEnvironment) {
    ::unsetenv("VELMORA_LOG");
    // The variable is read again on each call, so changes made during the test take effect.
    init_from_env();
    EXPECT_EQ(current_filter(), "warn");
    EXPECT_TRUE(enabled("app", Level::Warn));
    EXPECT_FALSE(enabled("app", Level::Info));

    ::setenv("VELMORA_LOG", "model::session=trace,error", 1);
    init_from_env();
    EXPECT_EQ(current_filter(), "model::session=trace,error");
    EXPECT_TRUE(enabled("model::session", Level::Trace));
    EXPECT_FALSE(enabled("app", Level::Warn));

    ::setenv("VELMORA_LOG", "  ", 1);
    init_from_env();
    // A blank variable counts as unset and gives the default, unlike an empty text passed to
    // set_filter, which turns everything off.
    EXPECT_EQ(current_filter(), "warn");
    ::unsetenv("VELMORA_LOG");
}

// Counts runs of the formatter below, which shows whether a filtered line still pays for
// formatting.
int g_format_calls = 0;

struct Counted {
    int value;
};

}  // namespace
}  // namespace velmora::log

// A specialization has to be declared in a namespace that encloses the template, so the log
// namespace is closed before it and reopened after. Inheriting from the int formatter supplies the
// parsing of the format spec.
template <>
struct fmt::formatter<velmora::log::Counted> : fmt::formatter<int> {
    auto format(const velmora::log::Counted& c, fmt::format_context& ctx) const {
        ++velmora::log::g_format_calls;
        return fmt::formatter<int>::format(c.value, ctx);
    }
};

namespace velmora::log {
namespace {

TEST(LogCapture, CollectsWhatPassesTheFilter) {
    // The capture brings its own filter, so the result does not depend on what was set before.
    Capture capture("model::session=debug,warn");
    VELMORA_DEBUG("model::session", "applied {} operations", 3);
    VELMORA_TRACE("model::session", "not shown {}", 1);
    VELMORA_INFO("kestrel::graph", "not shown either");
    VELMORA_WARN("kestrel::graph", "pin {} has no upstream", "audio-in");
    VELMORA_ERROR("app", "{:.1f} dB", -6.02);
    const std::vector<Line> expected = {
        {Level::Debug, "model::session", "applied 3 operations"},
        {Level::Warn, "kestrel::graph", "pin audio-in has no upstream"},
        {Level::Error, "app", "-6.0 dB"},
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST(LogCapture, SkipsFormattingWhenFiltered) {
    Capture capture("error");
    // The counter is global and would carry over when the tests are repeated in one process.
    g_format_calls = 0;
    VELMORA_DEBUG("app", "{}", Counted{1});
    EXPECT_EQ(g_format_calls, 0);
    VELMORA_ERROR("app", "{}", Counted{2});
    EXPECT_EQ(g_format_calls, 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"2"});
}

TEST(LogCapture, RestoresTheFilterAndNests) {
    set_filter("info");
    {
        Capture outer("trace");
        VELMORA_TRACE("a", "outer 1");
        {
            // The inner capture takes over both the filter and the lines. "inner" is therefore
            // missing from the outer list, which goes on collecting once the inner one is
            // destroyed.
            Capture inner("warn");
            VELMORA_TRACE("a", "dropped");
            VELMORA_WARN("a", "inner");
            EXPECT_EQ(inner.messages(), std::vector<std::string>{"inner"});
        }
        EXPECT_EQ(current_filter(), "trace");
        VELMORA_TRACE("a", "outer 2");
        EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer 1", "outer 2"}));
    }
    // The value from before the outer capture comes back, which "info" proves because it is not
    // the default.
    EXPECT_EQ(current_filter(), "info");
    set_filter("warn");
}

// Without a capture, a line goes to standard error after its time stamp: the level padded to
// five letters, the target and the message.
TEST(LogSink, WritesTheLevelPaddedThenTheTargetAndTheMessage) {
    struct Case {
        Level level;
        std::string_view target;
        std::string_view message;
        std::string_view tail;
    };
    // WARN is followed by two spaces, one for padding and one as separator. Braces in a message
    // stay as they are because write takes finished text, not a format string.
    const Case cases[] = {
        {Level::Warn, "model::session", "dropped 2 stale states",
         "Z WARN  model::session] dropped 2 stale states\n"},
        {Level::Error, "app", "", "Z ERROR app] \n"},
        {Level::Info, "", "{} stays as written", "Z INFO  ] {} stays as written\n"},
        {Level::Trace, "kestrel::graph", "a b", "Z TRACE kestrel::graph] a b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        ::testing::internal::CaptureStderr();
        // Calling write directly involves no filter choice here, so Info and Trace lines are
        // expected as well.
        write(c.target, c.level, c.message);
        const std::string line = ::testing::internal::GetCapturedStderr();
        // Stops the test on a short line, since the subtraction below is unsigned and would wrap
        // around.
        ASSERT_GE(line.size(), c.tail.size());
        EXPECT_EQ(line.front(), '[');
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail);
        // "[2026-01-02T03:04:05.678" before the tail.
        EXPECT_EQ(line.size() - c.tail.size(), 24u);
    }
}

}  // namespace
}  // namespace velmora::log
