/*
 * Exercises the process-wide helpers for diagnostics: environment switches, the checked-mode flag,
 * cache-line rounding, thread names and priorities, the wall clock and the shared FFmpeg token.
 * The switch tests change the real process environment, so those that run in the test process
 * unset their variable before they end. Work that alters a thread runs in a short-lived
 * std::thread, and the flag that is read once runs in death-test child processes, so neither
 * affects later tests.
 */
#include "kestrel/kestrel-core/diagnostics.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "kestrel/kestrel-core/ffmpeg_support.hpp"

namespace kestrel {
namespace {

// No value and an empty string are different states: the first removes the variable, the second
// leaves it present without text. The checked-mode test depends on that difference. The 1 passed
// to setenv makes it replace an existing value.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

TEST(DiagnosticSwitches, OnOnlyForExactlyOneAndReadAtEveryQuery) {
    struct Switch {
        const char* variable;
        bool (*query)();
    };
    const std::vector<Switch> switches = {
        {"KE_GESTURE_LOG", &gesture_log_enabled},
        {"KE_TRACE_CANCEL", &cancel_trace_enabled},
        {"KE_TRACE_VIDEO_PULL", &video_pull_trace_enabled},
        {"KE_TRACE_SEEK", &seek_trace_enabled},
        {"KE_THREAD_MAP", &thread_map_enabled},
    };
    const std::vector<std::pair<std::optional<std::string>, bool>> values = {
        {"1", true},     {std::nullopt, false}, {"", false},  {"1 ", false}, {"01", false},
        {"true", false}, {"yes", false},        {"0", false}, {"1", true},  // set again after being off: the change shows at the next query
    };
    for (const Switch& s : switches) {
        for (const auto& [value, on] : values) {
            set_or_unset(s.variable, value);
            EXPECT_EQ(s.query(), on) << s.variable << "=" << value.value_or("<unset>");
        }
        // The list ends with "1", so this covers the step from on to absent and also leaves the
        // environment clear for later tests.
        unsetenv(s.variable);
        EXPECT_FALSE(s.query()) << s.variable << " unset after being on";
    }
}

TEST(DiagnosticSwitchesDeathTest, CheckedModeOnWhenPresentWithAnyValueAndReadOnce) {
    // The "threadsafe" style runs the test binary afresh for each child, so a value already read
    // in the parent is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](std::optional<std::string> value) {
        set_or_unset("KESTREL_PLAYER_CHECKED", value);
        bool first = is_checked_build();
        // Flips presence between the two queries: a set variable is removed, an absent one becomes
        // "1". For "0" the first query gives true, the variable goes away, and the second must
        // still give true, which exits with 1. Code 7 means the answer changed.
        set_or_unset("KESTREL_PLAYER_CHECKED", value ? std::nullopt : std::optional<std::string>("1"));
        bool second = is_checked_build();
        std::exit(first == second ? (first ? 1 : 0) : 7);
    };
    EXPECT_EXIT(run(std::string("")), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run(std::string("0")), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run(std::string("1")), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run(std::nullopt), testing::ExitedWithCode(0), "");
}

TEST(CacheLine, AlignsUpToMultiplesOf64) {
    EXPECT_EQ(get_cache_line_byte_size(), 64u);
    // The last pair cannot round up, because the next multiple of 64 does not fit in size_t. The
    // expected result is the largest multiple that does fit; plain add-and-mask arithmetic would
    // wrap to 0.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 0},     {1, 64},
        {63, 64},   {64, 64},
        {65, 128},  {128, 128},
        {129, 192}, {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1) & ~std::size_t{63}},
    };
    for (const auto& [n, aligned] : cases) EXPECT_EQ(align_to_cache_line(n), aligned) << n;
}

// Setting "before" first gives the thread a known name, so an ignored request shows up as that
// name. The join must come before the return, since the thread writes the local string by
// reference.
std::string name_of_thread_after(std::string_view requested) {
    std::string seen;
    std::thread t([&] {
        pthread_setname_np(pthread_self(), "before");
        set_thread_name(requested);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    });
    t.join();
    return seen;
}

TEST(ThreadServices, ThreadNamesAreCutTo15BytesAndNulNamesIgnored) {
    EXPECT_EQ(name_of_thread_after("ke-pipeline"), "ke-pipeline");
    EXPECT_EQ(name_of_thread_after("ke-output-loop-thread"), "ke-output-loop-");
    // The explicit length 7 keeps the NUL and the text after it in the view; built from the bare
    // literal, the view would end after "ke-".
    EXPECT_EQ(name_of_thread_after(std::string_view("ke-\0bad", 7)), "before");
}

TEST(ThreadServices, ThreadMapLinePrintedOnlyWhenSwitchedOn) {
    for (bool on : {true, false}) {
        set_or_unset("KE_THREAD_MAP", on ? std::optional<std::string>("1") : std::nullopt);
        ::testing::internal::CaptureStderr();
        std::thread t([] {
            set_thread_name("ke-pipeline");
            log_thread_id_if_enabled("ke-pipeline");
        });
        t.join();
        std::string err = ::testing::internal::GetCapturedStderr();
        if (on) {
            // rfind with position 0 can match only at the start, so this is a prefix check; the
            // thread id after it differs from run to run.
            EXPECT_EQ(err.rfind("[thread-map] ke-pipeline tid=", 0), 0u) << err;
            EXPECT_EQ(err.back(), '\n');
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        } else {
            EXPECT_EQ(err, "");
        }
    }
    unsetenv("KE_THREAD_MAP");
}

TEST(ThreadServices, QosNamesAndBestEffortChange) {
    const std::vector<std::pair<ThreadQos, std::string>> cases = {
        {ThreadQos::RealTime, "RealTime"}, {ThreadQos::AboveNormal, "AboveNormal"},
        {ThreadQos::Normal, "Normal"},     {ThreadQos::BelowNormal, "BelowNormal"},
        {ThreadQos::Idle, "Idle"},
    };
    for (const auto& [qos, name] : cases) {
        EXPECT_EQ(debug(qos), name);
        // Refusals only warn; the call returns either way.
        std::thread t([q = qos] { set_thread_qos(q); });
        t.join();
    }
}

TEST(WallClock, MillisecondsSinceEpoch) {
    auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    std::uint64_t ms = get_current_time_ms();
    // The values are unsigned, so the smaller is taken from the larger; a clock stepping back
    // would otherwise wrap to a huge difference.
    EXPECT_LE(now > ms ? now - ms : ms - now, 1000u);
}

TEST(FfmpegSupportToken, OneTokenPerProcessSharedByEveryHolder) {
    auto a = FfmpegSupport::get();
    auto b = FfmpegSupport::get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // The count includes b and possibly other holders, so only its change is checked: one more
    // while c lives, and back afterwards.
    long before = a.use_count();
    {
        auto c = FfmpegSupport::get();
        EXPECT_EQ(a.use_count(), before + 1);
    }
    EXPECT_EQ(a.use_count(), before);
}

}  // namespace
}  // namespace kestrel
