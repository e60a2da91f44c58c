/*
 * Pins down the text form of errors, the shortening of source paths and the logging of errors as
 * they are constructed. The text tests compare exact strings, so field order, spacing and escaping
 * all count as behaviour. The logging switch is read once per process, so its two cases run in
 * child processes that report through their exit code.
 */
#include "kestrel/kestrel-core/error.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace kestrel {
namespace {

TEST(KestrelErrorText, TextFormIsOneLineWithFiveFields) {
    KestrelError e(ErrorType::IOError, "disk", "src/a", "m::f", 7);
    const std::string expected =
        R"({"type":"IOError", "message":"disk", "file":"src/a", "function":"m::f", "line":7})";
    EXPECT_EQ(e.display(), expected);
    EXPECT_EQ(e.debug(), expected);
    EXPECT_EQ(e.error_type(), ErrorType::IOError);
    EXPECT_EQ(e.message(), "disk");
    EXPECT_EQ(e.file(), "src/a");
    EXPECT_EQ(e.function(), "m::f");
    EXPECT_EQ(e.line(), 7u);
}

TEST(KestrelErrorText, KindNamesAndOrdinals) {
    const std::vector<std::pair<ErrorType, std::string>> cases = {
        {ErrorType::InvalidArgument, "InvalidArgument"},
        {ErrorType::InvalidState, "InvalidState"},
        {ErrorType::NotImplemented, "NotImplemented"},
        {ErrorType::IOError, "IOError"},
        {ErrorType::PropertyError, "PropertyError"},
        {ErrorType::InterfaceError, "InterfaceError"},
        {ErrorType::InternalError, "InternalError"},
        {ErrorType::ResourceError, "ResourceError"},
        {ErrorType::InvalidSchema, "InvalidSchema"},
        {ErrorType::InvalidControlAddress, "InvalidControlAddress"},
        {ErrorType::InvalidControlValue, "InvalidControlValue"},
        {ErrorType::RequiresNegotiation, "RequiresNegotiation"},
        {ErrorType::Unknown, "Unknown"},
    };
    // The index is also the expected ordinal, so the table must list the kinds in enum order; a
    // kind inserted in the middle of the enum fails here.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
        EXPECT_EQ(display(cases[i].first), cases[i].second);
        KestrelError e(cases[i].first, "m", "f", "g", 1);
        // The opening {"type":" is 9 characters, followed by the name and its closing quote: 9 + 7
        // + 1 = 17 for IOError. Including the quote rules out a longer name that merely starts the
        // same way.
        EXPECT_EQ(e.display().substr(0, 9 + cases[i].second.size() + 1),
                  "{\"type\":\"" + cases[i].second + "\"");
    }
}

// Messages come from outside input (file names, plug-in texts): the one-line form escapes them so
// a message can never break the line or forge a second record.
TEST(KestrelErrorText, MessageIsEscaped) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\path)", R"(C:\\path)"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\there\r", R"(tab\there\r)"},
        {std::string("bell\x07") + "\x1f", R"(bell\u0007\u001f)"},
        {"x\", \"line\":1}\n{\"type\":\"Forged", R"(x\", \"line\":1}\n{\"type\":\"Forged)"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
    };
    for (const Case& c : cases) {
        KestrelError e(ErrorType::InvalidArgument, c.message, "f", "m::g", 3);
        // Escaping belongs to the text form only; callers reading the message get the original
        // bytes.
        EXPECT_EQ(e.message(), c.message) << "the stored message stays verbatim";
        EXPECT_EQ(e.display(), "{\"type\":\"InvalidArgument\", \"message\":\"" + c.shown +
                                   "\", \"file\":\"f\", \"function\":\"m::g\", \"line\":3}");
        EXPECT_EQ(e.display().find('\n'), std::string::npos);
    }
}

// The expected lines are counted from __LINE__: the macro call must stay directly below the line
// that reads it, and the make_error call six lines below the macro. Inserting anything between
// them, even a comment, breaks the test. make_error receives no location argument here, yet must
// report the line of its caller.
TEST(KestrelErrorText, MacroRecordsSourcePathWithoutExtensionAndLine) {
    const std::uint32_t line = __LINE__ + 1;
    KestrelError e = KESTREL_ERROR(InvalidState, "kestrel_core::tests::here", "bad state");
    EXPECT_EQ(e.file(), "kestrel-core/tests/error_test");
    EXPECT_EQ(e.function(), "kestrel_core::tests::here");
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.error_type(), ErrorType::InvalidState);

    KestrelError h = make_error(ErrorType::Unknown, "via helper", "kestrel_core::tests::helper");
    EXPECT_EQ(h.file(), "kestrel-core/tests/error_test");
    EXPECT_EQ(h.line(), line + 6);
}

TEST(KestrelErrorText, SourcePathRule) {
    // The static_asserts also require the function to work at compile time. The part up to and
    // including the kestrel directory is dropped, then the file extension.
    static_assert(detail::source_path("/work/main/kestrel/kestrel-core/error.cpp") == "kestrel-core/error");
    static_assert(
        detail::source_path("/x/kestrel/kestrel-implementations/src/support/request_list_executor.cpp") ==
        "kestrel-implementations/src/support/request_list_executor");
    // Without a kestrel directory the path is kept whole, and the dot in "adapter.v2" is not
    // mistaken for the start of an extension.
    static_assert(detail::source_path("engine/adapter.v2/worker") == "engine/adapter.v2/worker");
    EXPECT_EQ(detail::source_path("/a/kestrel/kestrel-core/x.hpp"), "kestrel-core/x");
}

// LOG_ALL_KESTREL_ERRORS is read once, at the first error of the process, so each case runs in a
// fresh process; the exit code carries the number of error records seen.
int count_error_records(bool set_before_first_error) {
    // The capture has to exist before any error is constructed, or its records would be missed.
    velmora::log::Capture capture("warn");
    // Constructing this error triggers the single read of the switch while the variable is still
    // unset, so setting it afterwards has no effect and the count stays 0.
    if (!set_before_first_error) KestrelError(ErrorType::Unknown, "first", "f", "g", 1);
    setenv("LOG_ALL_KESTREL_ERRORS", "1", 1);
    KestrelError a(ErrorType::IOError, "disk", "src/a", "m::f", 7);
    KestrelError b(ErrorType::InternalError, "two", "src/b", "m::g", 8);
    int count = 0;
    for (const auto& line : capture.lines()) {
        if (line.level == velmora::log::Level::Error && line.target == "kestrel_core::types::kestrel_error")
            ++count;
    }
    // Code 99 separates a wrong record text from a wrong count. The comparison also needs the
    // record of the first error to be the first line captured.
    if (count == 2) {
        std::string want = std::string("\"kestrel_error\": ") + a.display();
        if (capture.lines().at(0).message != want) return 99;
    }
    return count;
}

TEST(KestrelErrorLogDeathTest, LogAllErrorsReadOnceAtFirstError) {
    // Earlier tests in the same process construct errors and so use up the single read; a freshly
    // started child begins without it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(count_error_records(true)), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(std::exit(count_error_records(false)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrel
