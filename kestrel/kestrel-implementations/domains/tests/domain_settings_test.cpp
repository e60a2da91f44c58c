/*
 * Checks how setting texts and machine figures turn into worker counts, slot budgets, host memory
 * budgets and cache capacities. Each table-driven test feeds its rows to the function under test
 * and compares the result, and the memory and cache tests also pin the log output, down to silence
 * where none is expected. Texts are passed as arguments, so the tests do not depend on the
 * environment.
 */
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace kestrel {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;
using Text = std::optional<std::string_view>;

TEST(TaskExecutorSettings, WorkerCountAndBudgetRules) {
    struct Case {
        std::uint64_t processors;
        Text threads;
        Text slots;
        std::uint64_t workers;
        std::uint64_t budget;
    };
    // Without a usable text, workers follow the processor count and the budget is twice the
    // workers, so threads "4" with slots "ten" gives 4 and 8. A zero is raised to 1 in both, a
    // leading plus is accepted, and a space or minus makes the text unusable. The budget may be
    // smaller than the worker count, as the last row shows.
    const std::vector<Case> cases = {
        {8, std::nullopt, std::nullopt, 8, 16},
        {0, std::nullopt, std::nullopt, 1, 2},  // a machine that reports no processor
        {8, "0", std::nullopt, 1, 2},
        {8, "+3", std::nullopt, 3, 6},
        {8, "-3", std::nullopt, 8, 16},
        {8, "3 ", std::nullopt, 8, 16},
        {8, " 3", std::nullopt, 8, 16},
        {8, "", std::nullopt, 8, 16},
        {8, "99999999999999999999", std::nullopt, 8, 16},  // overflow
        {8, "4", "0", 4, 1},
        {8, "4", "+10", 4, 10},
        {8, "4", "ten", 4, 8},
        {8, std::nullopt, "3", 8, 3},
    };
    for (const Case& c : cases) {
        const std::uint64_t workers = task_executor_worker_count(c.processors, c.threads);
        EXPECT_EQ(workers, c.workers) << c.threads.value_or("<unset>");
        // Fed with the computed worker count, not the row's, so the two functions are tested as a
        // chain.
        EXPECT_EQ(task_executor_slot_budget(workers, c.slots), c.budget) << c.slots.value_or("<unset>");
    }
}

TEST(HostMemorySettings, BudgetOnASixteenGibMachine) {
    struct Case {
        Text text;
        std::uint64_t budget;
    };
    // The default is half the machine, 8 of 16 GiB. The text counts MiB: "1024" gives 1 GiB, and
    // "1000000", about 976 GiB, is cut to 16. Zero is kept as a real budget of nothing, not
    // replaced by the default.
    const std::vector<Case> cases = {
        {std::nullopt, 8 * kGiB},
        {"1024", 1 * kGiB},
        {"+1024", 1 * kGiB},
        {"1000000", 16 * kGiB},  // capped at the machine
        {"0", 0},
        {"-1", 8 * kGiB},  // not unsigned: the default, no message
        {"1024 ", 8 * kGiB},
        {"18446744073709551615", 16 * kGiB},  // MiB count that saturates
    };
    // Captures from the lowest level up, so a message of any severity fails the final check.
    velmora::log::Capture capture("trace");
    for (const Case& c : cases) {
        EXPECT_EQ(host_memory_budget(16 * kGiB, c.text), c.budget) << c.text.value_or("<unset>");
    }
    EXPECT_TRUE(capture.messages().empty());
}

TEST(HostCacheSettings, ConfiguredMegabytes) {
    struct Case {
        Text text;
        std::optional<std::int64_t> value;
        std::string warning;  // empty: none
    };
    // Unlike the settings above, surrounding whitespace is accepted here, and 0 and -1 come
    // through as values. An unset variable is silent, while an unusable text warns.
    // 9223372036854775808 is 2^63, one past the largest signed 64-bit number.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, ""},
        {"512", 512, ""},
        {" 512\t", 512, ""},
        {"+7", 7, ""},
        {"0", 0, ""},
        {"-1", -1, ""},
        {"-2", std::nullopt,
         "KE_HOST_CACHE_MB is set to \"-2\", which is not a size in megabytes, 0, or -1 — the host cache "
         "stays off"},
        {"abc", std::nullopt,
         "KE_HOST_CACHE_MB is set to \"abc\", which is not a size in megabytes, 0, or -1 — the host cache "
         "stays off"},
        {"", std::nullopt,
         "KE_HOST_CACHE_MB is set to \"\", which is not a size in megabytes, 0, or -1 — the host cache stays "
         "off"},
        {"9223372036854775808", std::nullopt,
         "KE_HOST_CACHE_MB is set to \"9223372036854775808\", which is not a size in megabytes, 0, or -1 — "
         "the host "
         "cache stays off"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row keeps an earlier row's warning out of this comparison; an
        // empty expected list demands silence.
        velmora::log::Capture capture("warn");
        EXPECT_EQ(query_configured_host_cache_megabytes(c.text), c.value) << c.text.value_or("<unset>");
        std::vector<std::string> expected;
        if (!c.warning.empty()) expected.push_back(c.warning);
        EXPECT_EQ(capture.messages(), expected);
    }
}

TEST(HostCacheSettings, CapacityAgainstAnEightGibLedger) {
    struct Case {
        std::optional<std::int64_t> megabytes;
        std::uint64_t capacity;
        std::string warning;
    };
    // The ceiling is half the ledger, 4 of 8 GiB. -1 takes all of it, 4096 MiB meets it exactly
    // without a warning, and 0 or no value turns the cache off. In the last row 2^62 MiB is 2^82
    // bytes, which would wrap to 0 in 64 bits; the expected warning shows it saturating instead.
    const std::vector<Case> cases = {
        {-1, 4 * kGiB, ""},
        {512, 512 * kMiB, ""},
        {4096, 4 * kGiB, ""},
        {0, 0, ""},
        {std::nullopt, 0, ""},
        {100000, 4 * kGiB,
         "KE_HOST_CACHE_MB=100000 asks for 104857600000 bytes, above the cache's ceiling of 4294967296 (half "
         "the "
         "host-memory budget) — clamping, so production keeps its half"},
        {std::int64_t{1} << 62, 4 * kGiB,
         "KE_HOST_CACHE_MB=4611686018427387904 asks for 18446744073709551615 bytes, above the cache's "
         "ceiling of "
         "4294967296 (half the host-memory budget) — clamping, so production keeps its half"},
    };
    for (const Case& c : cases) {
        velmora::log::Capture capture("warn");
        EXPECT_EQ(host_cache_capacity(8 * kGiB, c.megabytes), c.capacity);
        std::vector<std::string> expected;
        if (!c.warning.empty()) expected.push_back(c.warning);
        EXPECT_EQ(capture.messages(), expected);
    }
}

// Reads the real machine, so a nonzero size is all that can be asserted.
TEST(HostMemorySettings, PhysicalMemoryIsReported) { EXPECT_GT(query_physical_memory_bytes(), 0u); }

}  // namespace
}  // namespace kestrel
