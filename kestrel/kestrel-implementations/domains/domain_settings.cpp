/*
 * Turns machine figures and environment text into the limits that the resource domains start with.
 * read_setting fetches the raw text and the rules take it as an argument, so a rule does not touch
 * the environment itself. Multiplications saturate, so a huge setting does not wrap round to a
 * small limit.
 */
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include <unistd.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kDomainSettingsTarget = "kestrel_implementations::domains::settings";
constexpr std::uint64_t kMiB = 1048576;

// Unset text and text that does not parse both give nothing, so the callers keep their default
// without a message.
std::optional<std::uint64_t> parse_unsigned_setting(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return velmora::num::parse_int<std::uint64_t>(*text);
}

}  // namespace

// The view points into the process environment, not into a copy, so it must not be used after the
// variable is changed or removed.
std::optional<std::string_view> read_setting(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::uint64_t task_executor_worker_count(std::uint64_t logical_processors,
                                         std::optional<std::string_view> text) {
    std::uint64_t workers = std::max<std::uint64_t>(logical_processors, 1);
    if (auto value = parse_unsigned_setting(text)) workers = std::max<std::uint64_t>(*value, 1);
    return workers;
}

std::uint64_t task_executor_slot_budget(std::uint64_t workers, std::optional<std::string_view> text) {
    std::uint64_t budget = velmora::num::saturating_mul<std::uint64_t>(workers, 2);
    if (auto value = parse_unsigned_setting(text)) budget = std::max<std::uint64_t>(*value, 1);
    return budget;
}

std::uint64_t host_memory_budget(std::uint64_t physical_bytes, std::optional<std::string_view> text) {
    // With 8 GiB of physical memory, 2048 gives 2 GiB and 16384 is cut to 8 GiB. A physical figure
    // of 0 makes the budget 0 whatever the text says.
    if (auto value = parse_unsigned_setting(text)) {
        return std::min(velmora::num::saturating_mul<std::uint64_t>(*value, kMiB), physical_bytes);
    }
    return physical_bytes / 2;
}

std::uint64_t query_physical_memory_bytes() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which would become an enormous figure once cast to unsigned.
    if (pages <= 0 || page_size <= 0) return 0;
    return velmora::num::saturating_mul<std::uint64_t>(static_cast<std::uint64_t>(pages),
                                                       static_cast<std::uint64_t>(page_size));
}

std::optional<std::int64_t> query_configured_host_cache_megabytes(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto value = velmora::num::parse_int<std::int64_t>(velmora::text::trim(*text));
    // 0 is a present value, distinct from nothing: register_host_cache_domain registers the cache
    // for 0 but not for nothing.
    if (value && *value >= -1) return value;
    VELMORA_WARN(kDomainSettingsTarget,
                 "{} is set to {}, which is not a size in megabytes, 0, or -1 — the host cache stays off",
                 kHostCacheVariable, velmora::text::debug(*text));
    return std::nullopt;
}

std::uint64_t host_cache_capacity(std::uint64_t ledger_capacity, std::optional<std::int64_t> megabytes) {
    const std::uint64_t ceiling = ledger_capacity / 2;
    const std::int64_t v = megabytes.value_or(0);
    if (v == -1) return ceiling;
    // The floor at 0 comes before the cast, so a negative number cannot wrap to a huge request.
    // For a ledger of 8 GiB the ceiling is 4 GiB: 1024 gives 1 GiB, and 8192 is clamped to 4 GiB.
    const std::uint64_t requested = velmora::num::saturating_mul<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)), kMiB);
    if (requested > ceiling) {
        VELMORA_WARN(
            kDomainSettingsTarget,
            "{}={} asks for {} bytes, above the cache's ceiling of {} (half the host-memory budget) — "
            "clamping, so production keeps its half",
            kHostCacheVariable, v, requested, ceiling);
    }
    return std::min(requested, ceiling);
}

}  // namespace kestrel
