/*
 * Checks that an error keeps the context wrapped around it, and that a broken invariant stops the
 * process with its text. Small functions return a DiskError on request; context and context_with
 * wrap that failure and pass a good result through, and display joins the layers from the
 * outermost inwards.
 */
#include "base/error.hpp"

#include <expected>
#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct DiskError {
    std::string text;
    std::string display() const { return text; }
    // Lets the tests compare the cause taken back out of a wrapped error with a fresh DiskError.
    friend bool operator==(const DiskError&, const DiskError&) = default;
};

std::expected<int, DiskError> read_size(bool ok) {
    if (ok) return 42;
    return std::unexpected(DiskError{"the disk is full"});
}

std::expected<void, DiskError> write_file(bool ok) {
    if (ok) return {};
    return std::unexpected(DiskError{"permission denied"});
}

TEST(Context, DisplayPutsWhatFailedFirst) {
    EXPECT_EQ(with_context("could not save the project", DiskError{"the disk is full"}).display(),
              "could not save the project: the disk is full");
    EXPECT_EQ(with_context("reading settings", std::string("unexpected end of input")).display(),
              "reading settings: unexpected end of input");
    // Wrappers nest: the outermost context comes first.
    auto inner = with_context("writing session.json", DiskError{"the disk is full"});
    EXPECT_EQ(with_context("could not save the project", inner).display(),
              "could not save the project: writing session.json: the disk is full");
}

TEST(Context, OnResults) {
    auto ok = context(read_size(true), "reading the size");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 42);

    auto failed = context(read_size(false), "reading the size");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().what(), "reading the size");
    EXPECT_EQ(failed.error().cause(), DiskError{"the disk is full"});
    EXPECT_EQ(failed.error().display(), "reading the size: the disk is full");

    EXPECT_TRUE(context(write_file(true), "writing").has_value());
    auto void_failed = context(write_file(false), "writing project.json");
    ASSERT_FALSE(void_failed.has_value());
    EXPECT_EQ(void_failed.error().display(), "writing project.json: permission denied");

    // Counts the calls of both lambdas. It stays 0 after the successful result and is 1 after the
    // failed one, so the text is built on failure alone.
    int built = 0;
    auto lazy_ok = context_with(read_size(true), [&] {
        ++built;
        return std::string("never");
    });
    EXPECT_TRUE(lazy_ok.has_value());
    EXPECT_EQ(built, 0);
    auto lazy_failed = context_with(read_size(false), [&] {
        ++built;
        return std::string("opening take 3");
    });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(lazy_failed.error().display(), "opening take 3: the disk is full");
}

TEST(InvariantDeathTest, StopsNamingTheInvariant) {
    // In this style the child process runs the test again from its start, so the lines ahead of a
    // death check run there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    invariant(true, "never fires");
    // The pattern is a regular expression, hence the escaped parentheses and point; the line
    // number is matched as digits so that edits above do not break it.
    EXPECT_DEATH(invariant(1 + 1 == 3, "track order matches the track map"),
                 "invariant broken: track order matches the track map \\(.*error_test\\.cpp:[0-9]+\\)");
    EXPECT_DEATH(invariant_broken("history cursor within the stack"),
                 "invariant broken: history cursor within the stack");
}

}  // namespace
}  // namespace velmora
