/*
 * Locates scan programs, hands out mutexes by cache file, orders registries and words scan
 * failures. A FormatScanner calls its finder at each readiness question but fetches its mutex
 * once, at construction, so scanners built over the same cache path exclude one another. The table
 * of mutexes is the only state shared between calls.
 */
#include "engine/scan_support/scan_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/running_executable.hpp"

namespace velmora::engine::scan_support {

namespace fs = std::filesystem;

namespace {

// With the error_code overload a path that cannot be examined gives false instead of an exception.
bool names_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The positions of `texts` in byte-wise order, equal ones in their order.
std::vector<std::size_t> stable_text_order(const std::vector<const std::string*>& texts) {
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return *texts[a] < *texts[b]; });
    return order;
}

// Sorts `items` by their `text` member through the order of the texts alone: the elements are
// only moved once, into place, and the sort works on positions.
template <class T>
void sort_by_text(std::vector<T>& items, std::string T::*text) {
    // The pointers refer into items, so nothing may be moved until the order is complete.
    std::vector<const std::string*> texts;
    texts.reserve(items.size());
    for (const T& item : items) texts.push_back(&(item.*text));
    const std::vector<std::size_t> order = stable_text_order(texts);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Each position occurs once in the order, so no element is moved from twice.
    for (const std::size_t at : order) sorted.push_back(std::move(items[at]));
    items = std::move(sorted);
}

}  // namespace

std::optional<fs::path> find_scan_program(const char* variable, std::string_view name) {
    // A variable set to an empty text still counts as set: it names no file, and the search ends
    // there.
    if (const char* named = std::getenv(variable)) {
        const fs::path path(named);
        if (names_file(path)) return path;
        return std::nullopt;
    }
    const std::optional<fs::path> self = running_executable();
    if (!self || !self->has_parent_path()) return std::nullopt;
    fs::path beside = self->parent_path() / name;
    if (names_file(beside)) return beside;
    return std::nullopt;
}

std::shared_ptr<std::mutex> cache_file_lock(const fs::path& cache_file) {
    static std::mutex table_lock;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::error_code ec;
    fs::path key = fs::absolute(cache_file, ec);
    // When no absolute path can be formed, the path as given serves as the key.
    if (ec) key = cache_file;
    const std::lock_guard guard(table_lock);
    // The normalized spelling is the key, so /a/./c.json and /a/c.json share one mutex. A new key
    // starts with a null pointer, filled below while table_lock is held. Entries are never
    // removed, so a later call gets the same mutex even after every scanner has gone.
    auto& lock = locks[key.lexically_normal().string()];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

std::string failure_reason(FailureKind kind, const std::string& text) {
    switch (kind) {
        case FailureKind::TimedOut: return "hung during scan";
        case FailureKind::Crashed: return fmt::format("crashed during scan ({})", text);
        case FailureKind::Failed: break;
    }
    return text;
}

void sort_registry(plugins::PluginRegistry& registry) {
    sort_by_text(registry.plugins, &plugins::ScannedPlugin::name);
    sort_by_text(registry.failures, &plugins::PluginScanFailure::item);
}

// Members are initialized in the order of their declaration, so cache_path_ is ready when the lock
// is fetched with it; the parameter has been moved from by then.
FormatScanner::FormatScanner(plugins::PluginFormat format, FindProgram find, fs::path cache_path)
    : format_(format),
      find_(find),
      cache_path_(std::move(cache_path)),
      scan_lock_(cache_file_lock(cache_path_)) {}

std::vector<plugins::FormatCoverage> FormatScanner::readiness() const {
    plugins::FormatCoverage coverage{format_, std::nullopt};
    if (!find_()) coverage.error = plugins::PluginScanError::not_built();
    return {coverage};
}

}  // namespace velmora::engine::scan_support
