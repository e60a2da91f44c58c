// The Audio Unit scanner and inspector of the workstation's plug-in services, and the native
// parameter text of a hosted unit's stored values.
//
//   AudioUnitScanner::scan()       lists the installed components of the four supported types,
//                                   probes what the cache lacks through the scan program and turns
//                                   the saved cache into a registry.
//   AudioUnitInspector::inspect()   a unit's parameters and value texts from the same cache, without
//                                   loading the unit; the file is read again only when its
//                                   modification time changes.
//   native_params(id, values)       "7=0;9=1": addresses with native values for the plug-in host.
//   cache_dir()                     the user cache folder ("./.cache/velmora" without a home).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/scan_support/scan_support.hpp"
#include "model/devices/scanning.hpp"

namespace kestrel::audio_unit {
struct ComponentTriple;
struct ParamInfo;
}  // namespace kestrel::audio_unit

namespace kestrel::audio_unit::scan {
struct ComponentProbe;
struct ScanCache;
struct ScanRecord;
}  // namespace kestrel::audio_unit::scan

namespace velmora::engine::audio_unit {

namespace au = kestrel::audio_unit;

std::filesystem::path cache_dir();

class AudioUnitScanner final : public scan_support::FormatScanner {
public:
    AudioUnitScanner();

    std::expected<plugins::PluginRegistry, plugins::PluginScanError> scan() const override;

    // KESTREL_AU_SCANNER when set (an existing file, else nothing), else "velmora-au-scan" beside
    // the running executable; looked up anew at every call.
    static std::optional<std::filesystem::path> scanner_binary();
};

class AudioUnitInspector final : public plugins::PluginInspector {
public:
    AudioUnitInspector();
    explicit AudioUnitInspector(std::filesystem::path cache_path);
    ~AudioUnitInspector() override;

    std::expected<plugins::PluginReading, plugins::PluginInspectError> inspect(
        const plugins::PluginRequest& request) const override;
    // The cached probe of one unit: "the plugin isn't installed" before any scan or without a
    // record; "the unit hung", "the unit crashed: {}" or the failure text for a failed record.
    std::expected<au::scan::ComponentProbe, plugins::PluginInspectError> probe(
        const au::ComponentTriple& triple) const;

private:
    struct Held;
    std::filesystem::path cache_path_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Held> held_;
};

// The one inspector of the process over the user's cache file, made on first use.
const AudioUnitInspector& shared_probe();

plugins::PluginRegistry registry_from_cache(const au::scan::ScanCache& cache);
plugins::PluginParam described_param(const au::ParamInfo& param, std::span<const std::string> step_names);
// "{name} ('{type}' '{subtype}' '{manufacturer}')".
std::string failure_subject(const au::scan::ScanRecord& record);

// The native parameter text through the shared probe; nothing for another format, no values, a
// unit the cache cannot answer for or nothing to write.
std::optional<std::string> native_params(const plugins::PluginId& id,
                                         std::span<const std::pair<plugins::ParamId, double>> values);
std::optional<std::string> native_params(const AudioUnitInspector& probe, const plugins::PluginId& id,
                                         std::span<const std::pair<plugins::ParamId, double>> values);

// maximum - minimum of a unit's parameter, in 64 bits, when it is a positive finite number.
std::optional<double> usable_range(const au::ParamInfo& param);

// The plug-in identity of a component triple and back.
plugins::PluginId plugin_id(const au::ComponentTriple& triple);
std::optional<au::ComponentTriple> component_triple(const plugins::PluginId& id);

}  // namespace velmora::engine::audio_unit
