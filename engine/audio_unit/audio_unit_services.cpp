/*
 * Turns installed Audio Unit components and their cached probe results into the workstation's
 * plug-in records, and stored normalized values back into native parameter text. The scanner lists
 * the components, keeps the supported types, lets scan_components fill in the cache, saves it and
 * builds the registry from it. The inspector reads that same cache file, so a unit has an answer
 * only once a scan has written its record. Identities pass between packed 32-bit codes and
 * four-byte arrays in both directions, which is how a plug-in id leads back to its probe.
 */
#include "engine/audio_unit/audio_unit_services.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/float_text.hpp"
#include "base/log.hpp"
#include "base/user_folders.hpp"
#include "engine/scan_support/scan_support.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/scan.hpp"

namespace velmora::engine::audio_unit {

namespace fs = std::filesystem;
using plugins::PluginInspectError;
using plugins::PluginKind;
using Outcome = au::scan::ScanOutcome::Kind;

namespace {

constexpr std::string_view kAudioUnitServicesTarget = "velmora_engine::audio_unit";

// Packs four characters with the first in the top byte, so "aumu" becomes 0x61756D75. The array
// length of 5 includes the terminating null, so a literal of another length doesn't compile. Going
// through unsigned char keeps a negative char from spreading its sign over the higher bytes.
constexpr std::uint32_t code(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// Decides which component types are handled at all: scan() drops the others before probing, and
// registry_from_cache asks again for each probed record it reads.
std::optional<PluginKind> supported_kind(std::uint32_t type) {
    switch (type) {
        case code("aumu"): return PluginKind::Instrument;
        case code("aumi"): return PluginKind::MidiProcessor;
        case code("aufx"): return PluginKind::Effect;
        case code("aumf"): return PluginKind::MusicEffect;
        default: return std::nullopt;
    }
}

// Splits the code with the most significant byte first. code_of must use the same order, or an id
// would not lead back to the triple it was made from.
plugins::OsType os_type(std::uint32_t value) {
    return plugins::OsType{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

std::uint32_t code_of(const plugins::OsType& type) {
    return static_cast<std::uint32_t>(type.bytes[0]) << 24 | static_cast<std::uint32_t>(type.bytes[1]) << 16 |
           static_cast<std::uint32_t>(type.bytes[2]) << 8 | static_cast<std::uint32_t>(type.bytes[3]);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // A character outside the set exists at this point, so the second search can't fail and the
    // length is at least 1.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The major number takes the upper 16 bits and the other two take 8 bits each: 0x00010203 reads
// "1.2.3". Zero counts as no version and shows a dash.
std::string version_text(std::uint32_t version) {
    if (version == 0) return "—";
    return fmt::format("{}.{}.{}", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

// Units without a suffix give an empty string, among them 1 and 2, which described_param turns
// into step counts instead.
std::string_view unit_text(std::uint32_t unit) {
    switch (unit) {
        case 3: return "%";
        case 4: return "s";
        case 7: return "x";
        case 8: return "Hz";
        case 9: return "cents";
        case 10: return "semitones";
        case 11: return "note";
        case 13: return "dB";
        case 15: return "°";
        case 19: return "m";
        case 20: return "cents";
        case 21: return "oct";
        case 22: return "BPM";
        case 23: return "beats";
        case 24: return "ms";
        case 25: return ":1";
        default: return "";
    }
}

// Splits a component name at its first ": ", so "Maker: Delay: Wide" gives the vendor "Maker" and
// the name "Delay: Wide".
plugins::ScannedPlugin scanned_plugin(const au::ComponentInfo& component, PluginKind kind) {
    plugins::ScannedPlugin plugin;
    plugin.id = plugin_id(component.triple);
    plugin.kind = kind;
    const std::string_view name = component.name;
    const auto split = name.find(": ");
    const std::string_view vendor =
        split == std::string_view::npos ? std::string_view{} : trimmed(name.substr(0, split));
    const std::string_view rest =
        split == std::string_view::npos ? std::string_view{} : trimmed(name.substr(split + 2));
    // Both sides need at least one character. ": Delay" (split at 0) and "Maker: " (5 + 2 equals
    // the length 7) keep the whole name and take the manufacturer code as the vendor.
    if (split != std::string_view::npos && split > 0 && split + 2 < name.size()) {
        plugin.vendor = vendor;
        plugin.name = rest;
    } else {
        plugin.vendor = os_type(component.triple.manufacturer).as_ascii().value_or("—");
        plugin.name = component.name;
    }
    plugin.version = version_text(component.version);
    return plugin;
}

// Receives only unsuccessful outcomes, because registry_from_cache deals with Probed first; what
// is neither a timeout nor a crash counts as a plain failure.
scan_support::FailureKind failure_kind(Outcome kind) {
    switch (kind) {
        case Outcome::TimedOut: return scan_support::FailureKind::TimedOut;
        case Outcome::Crashed: return scan_support::FailureKind::Crashed;
        default: return scan_support::FailureKind::Failed;
    }
}

}  // namespace

std::optional<double> usable_range(const au::ParamInfo& param) {
    // Each bound is widened before the subtraction, so two large single-precision bounds of
    // opposite sign don't overflow.
    const double range = static_cast<double>(param.max_value) - static_cast<double>(param.min_value);
    // Infinite or NaN bounds fail the first test, equal or reversed ones the second, so callers
    // can divide by the result without checking for zero.
    if (!std::isfinite(range) || range <= 0.0) return std::nullopt;
    return range;
}

fs::path cache_dir() { return user_folders::cache_dir(fs::path(".")); }

plugins::PluginId plugin_id(const au::ComponentTriple& triple) {
    return plugins::PluginId::audio_unit(os_type(triple.type), os_type(triple.subtype),
                                         os_type(triple.manufacturer));
}

// Yields nothing when the id carries no Audio Unit component, which is how inspect and
// native_params turn away ids of other formats.
std::optional<au::ComponentTriple> component_triple(const plugins::PluginId& id) {
    const plugins::AudioUnitComponent* component = id.audio_unit_component();
    if (component == nullptr) return std::nullopt;
    return au::ComponentTriple{code_of(component->kind), code_of(component->subtype),
                               code_of(component->manufacturer)};
}

// ---- scanner ----

AudioUnitScanner::AudioUnitScanner()
    : FormatScanner(plugins::PluginFormat::AudioUnit, &AudioUnitScanner::scanner_binary,
                    cache_dir() / "au-scan.json") {}

std::optional<fs::path> AudioUnitScanner::scanner_binary() {
    return scan_support::find_scan_program("KESTREL_AU_SCANNER", "velmora-au-scan");
}

std::expected<plugins::PluginRegistry, plugins::PluginScanError> AudioUnitScanner::scan() const {
    // Held from before the cache is loaded until after it is saved, so scans sharing this lock
    // can't overwrite each other's new records.
    const std::lock_guard guard(scan_lock());
    const std::optional<fs::path> program = scanner_binary();
    if (!program) return std::unexpected(plugins::PluginScanError::not_built());
    auto listed = au::list_components();
    if (!listed)
        return std::unexpected(plugins::PluginScanError::failed(
            fmt::format("the component registry refused: {}", listed.error().text)));
    std::vector<au::ComponentInfo> components;
    // Filtering comes before probing, so the scan program is never started for a type the registry
    // would leave out.
    for (auto& component : *listed)
        if (supported_kind(component.triple.type)) components.push_back(std::move(component));

    au::scan::ScanCache cache = au::scan::scan_components(
        components, au::scan::ScanCache::load(cache_path()), *program, false,
        [](std::size_t position, std::size_t count, const au::ComponentInfo& component) {
            VELMORA_INFO(kAudioUnitServicesTarget, "au scan {}/{}: {}", position, count, component.name);
        });
    // A failed save doesn't fail the scan, since the registry comes from the cache in memory. The
    // inspector reads the file, however, and won't see these results until a later save succeeds.
    if (auto saved = cache.save(cache_path()); !saved)
        VELMORA_WARN(kAudioUnitServicesTarget, "au scan cache not saved: {}", saved.error().message());
    return registry_from_cache(cache);
}

// A probed record becomes a plug-in, or is left out if its type isn't supported; a record with
// another outcome becomes a failure entry with its reason.
plugins::PluginRegistry registry_from_cache(const au::scan::ScanCache& cache) {
    plugins::PluginRegistry registry;
    for (const au::scan::ScanRecord& record : cache.records) {
        if (record.outcome.kind == Outcome::Probed) {
            if (const auto kind = supported_kind(record.component.triple.type))
                registry.plugins.push_back(scanned_plugin(record.component, *kind));
            continue;
        }
        registry.failures.push_back(plugins::PluginScanFailure{
            failure_subject(record),
            scan_support::failure_reason(failure_kind(record.outcome.kind), record.outcome.text)});
    }
    scan_support::sort_registry(registry);
    registry.coverage.push_back(plugins::FormatCoverage{plugins::PluginFormat::AudioUnit, std::nullopt});
    return registry;
}

std::string failure_subject(const au::scan::ScanRecord& record) {
    const au::ComponentTriple& t = record.component.triple;
    return fmt::format("{} ('{}' '{}' '{}')", record.component.name, au::four_cc_text(t.type),
                       au::four_cc_text(t.subtype), au::four_cc_text(t.manufacturer));
}

plugins::PluginParam described_param(const au::ParamInfo& param, std::span<const std::string> step_names) {
    constexpr std::uint32_t kWritable = 0x80000000u;
    constexpr std::uint32_t kNonRealTime = 0x01000000u;
    constexpr std::uint32_t kMeterReadOnly = 0x00008000u;
    plugins::PluginParam out;
    out.id = param.address;
    out.name = param.display_name;
    out.unit = unit_text(param.unit);
    out.value_labels.assign(step_names.begin(), step_names.end());
    const std::optional<double> range = usable_range(param);
    // The probed value, mapped to 0..1, becomes the default: -24 in a range of -60 to 12 gives 36
    // / 72 = 0.5. The clamp catches a value outside its own bounds. Without a usable range the
    // default isn't set here, which also avoids the division.
    if (range)
        out.default_value = std::clamp(
            (static_cast<double>(param.value) - static_cast<double>(param.min_value)) / *range, 0.0, 1.0);
    if (param.unit == 1) {
        const double steps =
            std::round(static_cast<double>(param.max_value) - static_cast<double>(param.min_value));
        // Steps are the distance between the bounds, so 0 to 4 gives 4 steps and five positions. A
        // NaN fails both comparisons and gives 0 like any count outside 1 to 32767, so the cast
        // only sees values that fit.
        out.steps = steps >= 1.0 && steps <= 32767.0 ? static_cast<std::int32_t>(steps) : 0;
    } else if (param.unit == 2) {
        // One step means two positions, whatever bounds the unit reports.
        out.steps = 1;
    }
    const bool writable = (param.flags & kWritable) != 0;
    // The non-real-time flag rules out automation but does not by itself make the parameter
    // read-only.
    out.automatable = writable && (param.flags & kNonRealTime) == 0;
    out.read_only = !writable || (param.flags & kMeterReadOnly) != 0;
    return out;
}

// ---- inspector ----

struct AudioUnitInspector::Held {
    // Compared for inequality, not for being newer, so putting an older cache file in place also
    // causes a reload.
    fs::file_time_type modified;
    au::scan::ScanCache cache;
};

AudioUnitInspector::AudioUnitInspector() : AudioUnitInspector(cache_dir() / "au-scan.json") {}
AudioUnitInspector::AudioUnitInspector(fs::path cache_path) : cache_path_(std::move(cache_path)) {}
AudioUnitInspector::~AudioUnitInspector() = default;

std::expected<au::scan::ComponentProbe, PluginInspectError> AudioUnitInspector::probe(
    const au::ComponentTriple& triple) const {
    std::error_code ec;
    // The error_code form doesn't throw when the file can't be queried; that case, normal before
    // the first scan, is reported as not installed.
    const fs::file_time_type modified = fs::last_write_time(cache_path_, ec);
    if (ec) return std::unexpected(PluginInspectError::not_installed());
    // Covers the lookup and the copy of the result too: the record points into the held cache,
    // which a reload on another thread would destroy.
    const std::lock_guard guard(mutex_);
    // The time was read before the load. If the file is replaced in between, the next call finds a
    // different time and loads again.
    if (!held_ || held_->modified != modified)
        held_ = std::make_unique<Held>(Held{modified, au::scan::ScanCache::load(cache_path_)});
    const au::scan::ScanRecord* record = held_->cache.query_record(triple);
    if (record == nullptr) return std::unexpected(PluginInspectError::not_installed());
    switch (record->outcome.kind) {
        case Outcome::Probed: return record->outcome.probe;
        case Outcome::TimedOut: return std::unexpected(PluginInspectError::failed("the unit hung"));
        case Outcome::Crashed:
            return std::unexpected(
                PluginInspectError::failed(fmt::format("the unit crashed: {}", record->outcome.text)));
        case Outcome::Failed: break;
    }
    return std::unexpected(PluginInspectError::failed(record->outcome.text));
}

std::expected<plugins::PluginReading, PluginInspectError> AudioUnitInspector::inspect(
    const plugins::PluginRequest& request) const {
    const std::optional<au::ComponentTriple> triple = component_triple(request.id);
    if (!triple) return std::unexpected(PluginInspectError::not_installed());
    auto probed = probe(*triple);
    if (!probed) return std::unexpected(std::move(probed.error()));
    plugins::PluginReading reading;
    for (const au::ParamInfo& param : probed->params) {
        // A parameter without step names gets an empty span and therefore no value labels.
        const auto steps = probed->step_strings.find(param.address);
        reading.params.push_back(described_param(param, steps == probed->step_strings.end()
                                                            ? std::span<const std::string>{}
                                                            : std::span(steps->second)));
    }
    reading.values = request.values;
    // These texts come from the cached probe, not from the requested values, so an address that
    // the request supplies a value for gets no text.
    for (const auto& [address, text] : probed->value_strings) {
        const bool requested =
            std::ranges::any_of(request.values, [&](const auto& v) { return v.first == address; });
        if (!requested) reading.displays.emplace(address, text);
    }
    return reading;
}

// Initialization of the local static is thread-safe, and the object is never deleted, so it stays
// usable while other statics are destroyed at exit.
const AudioUnitInspector& shared_probe() {
    static const AudioUnitInspector* const probe = new AudioUnitInspector();
    return *probe;
}

std::optional<std::string> native_params(const plugins::PluginId& id,
                                         std::span<const std::pair<plugins::ParamId, double>> values) {
    return native_params(shared_probe(), id, values);
}

std::optional<std::string> native_params(const AudioUnitInspector& probe, const plugins::PluginId& id,
                                         std::span<const std::pair<plugins::ParamId, double>> values) {
    const std::optional<au::ComponentTriple> triple = component_triple(id);
    if (!triple || values.empty()) return std::nullopt;
    const auto probed = probe.probe(*triple);
    if (!probed) return std::nullopt;
    std::string text;
    // Entries keep the order of the input. One whose address the probe doesn't know, or whose
    // parameter has no usable range, is skipped without failing the others.
    for (const auto& [address, normalized] : values) {
        const auto param = std::ranges::find(probed->params, address, &au::ParamInfo::address);
        if (param == probed->params.end()) continue;
        const std::optional<double> range = usable_range(*param);
        if (!range) continue;
        // Reverses the mapping of described_param: 0.5 in a range of -60 to 12 gives -60 + 72 *
        // 0.5 = -24. Input outside 0..1 is clamped to the nearest bound.
        const double value =
            static_cast<double>(param->min_value) + *range * std::clamp(normalized, 0.0, 1.0);
        // Testing the text rather than the index means a skipped first entry leaves no leading
        // separator.
        if (!text.empty()) text += ';';
        text += fmt::format("{}={}", address, float_text::display(value));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace velmora::engine::audio_unit
