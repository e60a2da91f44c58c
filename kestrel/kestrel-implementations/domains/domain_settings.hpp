// The launch settings of the resource domains, each a pure rule of a machine figure and the
// variable's text (nothing when unset), so the rules can be checked without a process per case.
// The domains read the variables once, when each is first created.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel {

inline constexpr std::string_view kTaskExecutorThreadsVariable = "KE_TASK_EXECUTOR_THREADS";
inline constexpr std::string_view kMaxTaskExecutorSlotsVariable = "KE_MAX_TASK_EXECUTOR_SLOTS";
inline constexpr std::string_view kMaxHostMemoryVariable = "KE_MAX_HOST_MEMORY_MB";
inline constexpr std::string_view kHostCacheVariable = "KE_HOST_CACHE_MB";

// The variable's text, or nothing when it is unset.
std::optional<std::string_view> read_setting(std::string_view variable);

// Worker threads: the logical processor count (at least 1), or the variable's unsigned value
// raised to 1; a text that is not an unsigned decimal is ignored.
std::uint64_t task_executor_worker_count(std::uint64_t logical_processors,
                                         std::optional<std::string_view> text);
// Slot budget: twice the worker count, or the variable's unsigned value raised to 1.
std::uint64_t task_executor_slot_budget(std::uint64_t workers, std::optional<std::string_view> text);

// Host memory budget in bytes: half the physical memory, or the variable's MiB capped at the
// physical memory.
std::uint64_t host_memory_budget(std::uint64_t physical_bytes, std::optional<std::string_view> text);
// The machine's physical memory in bytes.
std::uint64_t query_physical_memory_bytes();

// The host cache setting: the trimmed text as a signed decimal of -1 or more; anything else logs a
// warning and gives nothing (the cache stays off). Nothing without a text.
std::optional<std::int64_t> query_configured_host_cache_megabytes(std::optional<std::string_view> text);
// The cache's byte capacity for a ledger of `ledger_capacity` bytes: -1 takes the ceiling (half
// the ledger), a size above the ceiling is clamped to it with a warning, no value counts as 0.
std::uint64_t host_cache_capacity(std::uint64_t ledger_capacity, std::optional<std::int64_t> megabytes);

}  // namespace kestrel
