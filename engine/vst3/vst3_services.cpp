/*
 * Finds plug-in bundles, has an external program probe new or changed ones, and turns the stored
 * outcomes into a registry; it also opens single plug-ins in this process to read their
 * parameters. A scan loads the cache file, brings it in line with the bundles on disk, saves it
 * and builds the registry from it. An inspection consults the same cache file to decide whether a
 * bundle may be opened, then fetches or creates a module and an instance from process-wide tables.
 * So a scan's outcome also governs what the inspector will load afterwards.
 */
#include "engine/vst3/vst3_services.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/scan_support/scan_support.hpp"
#include "kestrel/kestrel-vst3/scan.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace velmora::engine::vst3 {

namespace fs = std::filesystem;
namespace kv = kestrel::vst3;
using plugins::PluginInspectError;

namespace {

constexpr std::string_view kVst3ServicesTarget = "velmora_engine::vst3";
// Handed to scan_one for each bundle separately, so it does not bound the scan as a whole.
constexpr std::chrono::seconds kScanLimit{20};

// The scanner's cache keys and the registry's paths are both in this form, so lookups in the cache
// have to convert the path the same way.
std::string path_text(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// The inspector's loaded plug-ins, for the whole process. Lock order: instances, then modules.
struct Loaded {
    std::mutex instances_lock;
    // Keyed by bundle path and class id: two classes of one bundle get an instance each but share
    // one module.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<kv::Instance>> instances;
    std::mutex modules_lock;
    std::map<std::string, std::shared_ptr<kv::Module>> modules;
};

// Allocated on first use and never deleted, so no plug-in code is torn down by static destruction
// at process exit. The language makes the first call thread-safe.
Loaded& loaded() {
    static Loaded* const table = new Loaded();
    return *table;
}

// Compares after resolving links and dot segments, so two spellings of one bundle match.
// weakly_canonical also accepts a path whose last parts do not exist; if either path cannot be
// resolved, the plain comparison decides.
bool same_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return a == b;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) return a == b;
    return ca == cb;
}

// Why this process may not open the bundle: not installed, or blocked by its last scan as the
// registry words it.
std::expected<void, PluginInspectError> loadable(const fs::path& bundle) {
    const fs::path cache_path = kv::scan::default_cache_path();
    if (kv::scan::check_loadable(bundle, cache_path)) return {};
    // The cache is read here only after a refusal, to find its reason. A bundle without a blocked
    // record is reported as not installed.
    const kv::scan::ScanCache cache = kv::scan::ScanCache::load(cache_path);
    for (const kv::scan::ScanRecord& record : cache.blocked())
        if (same_path(record.path, bundle))
            return std::unexpected(PluginInspectError::failed(kv::scan::blocked_reason(record.outcome)));
    return std::unexpected(PluginInspectError::not_installed());
}

// The lock is held across the lookup and the open, so two callers cannot open the same path twice.
// A failed open is not stored, which lets a later request try again.
std::expected<std::shared_ptr<kv::Module>, PluginInspectError> module_for(const std::string& path) {
    Loaded& l = loaded();
    const std::lock_guard guard(l.modules_lock);
    if (const auto found = l.modules.find(path); found != l.modules.end()) return found->second;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    // This check keeps a missing bundle apart from one that exists but fails to open.
    if (!fs::exists(path, ec)) return std::unexpected(PluginInspectError::not_installed());
    auto opened = kv::Module::open(path);
    if (!opened) return std::unexpected(PluginInspectError::failed(opened.error().text));
    l.modules.emplace(path, *opened);
    return *opened;
}

}  // namespace

// ---- scanner ----

Vst3Scanner::Vst3Scanner()
    : FormatScanner(plugins::PluginFormat::Vst3, &Vst3Scanner::scanner_binary,
                    kv::scan::default_cache_path()) {}

std::optional<fs::path> Vst3Scanner::scanner_binary() {
    return scan_support::find_scan_program("KESTREL_VST3_SCANNER", "velmora-vst3-scan");
}

std::expected<plugins::PluginRegistry, plugins::PluginScanError> Vst3Scanner::scan() const {
    // Held to the end, because loading, changing and saving the cache must not interleave with
    // another scan.
    const std::lock_guard guard(scan_lock());
    const std::optional<fs::path> program = scanner_binary();
    // Leaves before the cache is touched, so a missing scan program does not alter earlier
    // results.
    if (!program) return std::unexpected(plugins::PluginScanError::not_built());
    const std::vector<fs::path> bundles = kv::scan::find_bundles(kv::scan::default_search_paths());
    kv::scan::ScanCache cache = kv::scan::ScanCache::load(cache_path());
    // Drops the records of bundles that were not found this time; otherwise removed plug-ins would
    // remain in the registry.
    std::erase_if(cache.records, [&](const auto& entry) {
        const fs::path recorded(entry.first);
        return std::ranges::none_of(bundles, [&](const fs::path& bundle) { return bundle == recorded; });
    });
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const fs::path& bundle = bundles[i];
        VELMORA_INFO(kVst3ServicesTarget, "vst3 scan {}/{}: {}", i + 1, bundles.size(),
                     path_text(bundle.filename()));
        const std::optional<kv::scan::Identity> identity = kv::scan::identity(bundle);
        // A bundle whose identity cannot be read is not probed; a record it already has stays as
        // it was.
        if (!identity) continue;
        const auto cached = cache.records.find(path_text(bundle));
        // Both time and size must match to skip the probe. The recorded outcome plays no part, so
        // a bundle that failed is not run again while it is unchanged.
        if (cached != cache.records.end() && cached->second.mtime_secs == identity->mtime_secs &&
            cached->second.file_size == identity->file_size)
            continue;
        cache.put(kv::scan::ScanRecord{path_text(bundle), identity->mtime_secs, identity->file_size,
                                       kv::scan::scan_one(*program, bundle, kScanLimit)});
    }
    // A failed save costs only a warning, since the registry is built from the cache in memory.
    if (auto saved = cache.save(cache_path()); !saved)
        VELMORA_WARN(kVst3ServicesTarget, "vst3 scan cache not saved: {}", saved.error().message());
    return registry_from_cache(cache);
}

plugins::PluginRegistry registry_from_cache(const kv::scan::ScanCache& cache) {
    plugins::PluginRegistry registry;
    for (const auto& [path, info] : cache.available()) {
        const std::optional<plugins::PluginId> id = plugins::PluginId::vst3_from_hex(info.uid);
        // A class whose uid does not parse is left out and gets no failure entry either.
        if (!id) continue;
        plugins::ScannedPlugin plugin;
        plugin.path = path_text(fs::path(path));
        plugin.name = info.name;
        plugin.vendor = info.vendor;
        plugin.version = info.version;
        plugin.categories = info.subcategories;
        plugin.kind = info.is_instrument() ? plugins::PluginKind::Instrument : plugins::PluginKind::Effect;
        plugin.id = *id;
        registry.plugins.push_back(std::move(plugin));
    }
    for (const kv::scan::ScanRecord& record : cache.blocked())
        registry.failures.push_back(plugins::PluginScanFailure{path_text(fs::path(record.path)),
                                                               kv::scan::blocked_reason(record.outcome)});
    // Sorting waits until both plug-ins and failures have been added.
    scan_support::sort_registry(registry);
    registry.coverage.push_back(plugins::FormatCoverage{plugins::PluginFormat::Vst3, std::nullopt});
    return registry;
}

// ---- inspector ----

std::expected<plugins::PluginReading, PluginInspectError> Vst3Inspector::inspect(
    const plugins::PluginRequest& request) const {
    if (!request.path) return std::unexpected(PluginInspectError::not_installed());
    const std::string class_id = request.id.body();
    const std::string& path = *request.path;

    Loaded& l = loaded();
    // Held until the return: instances are shared between requests, so setting values and reading
    // texts must not mix with another inspection.
    const std::lock_guard guard(l.instances_lock);
    // Asked on every call, even for an instance already loaded, so a bundle that a later scan
    // blocks is refused from then on.
    if (auto allowed = loadable(path); !allowed) return std::unexpected(std::move(allowed.error()));
    // The lookup inserts an empty pointer for a new key. Both failure paths below erase it, or
    // open_instance_count would count an instance that does not exist.
    auto& instance = l.instances[{path, class_id}];
    if (!instance) {
        auto module = module_for(path);
        if (!module) {
            l.instances.erase({path, class_id});
            return std::unexpected(std::move(module.error()));
        }
        auto made = (*module)->instantiate(class_id, 2);
        if (!made) {
            l.instances.erase({path, class_id});
            return std::unexpected(PluginInspectError::failed(made.error().text));
        }
        instance = std::move(*made);
    }

    // The state goes in before the single values, so that requested values override what it holds.
    // A failed restore is logged and the inspection goes on.
    if (request.state) {
        if (const auto* state = std::get_if<plugins::Vst3State>(&request.state->value))
            if (auto restored = instance->set_state(state->component, state->controller); !restored)
                VELMORA_WARN(kVst3ServicesTarget, "vst3 inspect: state not restored: {}",
                             restored.error().text);
    }
    for (const auto& [id, value] : request.values) {
        // Parameter ids are wider here than the 32 bits the instance takes; without this test
        // 4294967296 would be cut to 0 and set another parameter.
        if (id > 0xFFFFFFFFull) {
            VELMORA_WARN(kVst3ServicesTarget, "vst3 inspect: parameter {} is not a VST3 id", id);
            continue;
        }
        if (auto set = instance->set_param(static_cast<std::uint32_t>(id), value); !set)
            VELMORA_WARN(kVst3ServicesTarget, "vst3 inspect: parameter {} not set: {}", id, set.error().text);
    }

    plugins::PluginReading reading;
    for (const kv::ParamInfo& info : instance->params()) {
        const auto requested = std::ranges::find(request.values, plugins::ParamId{info.id},
                                                 &std::pair<plugins::ParamId, double>::first);
        // The text is made for the requested value, or for the default when none was requested;
        // the instance is not asked for its current value.
        const double value = requested != request.values.end() ? requested->second : info.default_value;
        if (auto text = instance->param_string(info.id, value))
            reading.displays.emplace(info.id, std::move(*text));
        plugins::PluginParam param;
        param.id = info.id;
        param.name = info.title;
        param.unit = info.units;
        param.default_value = info.default_value;
        param.value_labels = detail::option_texts(
            info.step_count, [&](double v) { return instance->param_string(info.id, v); });
        param.steps = info.step_count;
        param.automatable = info.can_automate;
        param.is_bypass = info.is_bypass;
        param.read_only = info.read_only;
        reading.params.push_back(std::move(param));
    }
    // The requested values are returned as given, including any that were skipped or refused
    // above.
    reading.values = request.values;
    return reading;
}

namespace detail {

std::vector<std::string> option_texts(std::int32_t steps,
                                      const std::function<std::optional<std::string>(double)>& text) {
    // The list has steps + 1 entries, so 63 steps give 64 texts. Index k stands for the value k /
    // steps, which is why one missing text discards the whole list instead of leaving a gap.
    if (steps < 1 || steps > 63) return {};
    std::vector<std::string> options;
    for (std::int32_t k = 0; k <= steps; ++k) {
        std::optional<std::string> option = text(static_cast<double>(k) / static_cast<double>(steps));
        if (!option) return {};
        options.push_back(std::move(*option));
    }
    return options;
}

std::size_t open_module_count() {
    const std::lock_guard guard(loaded().modules_lock);
    return loaded().modules.size();
}

// Waits for a running inspection, which holds this lock. The mutex is not recursive, so code that
// already holds it must not call this.
std::size_t open_instance_count() {
    const std::lock_guard guard(loaded().instances_lock);
    return loaded().instances.size();
}

}  // namespace detail

}  // namespace velmora::engine::vst3
