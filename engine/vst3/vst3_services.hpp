// The VST3 scanner and inspector of the workstation's plug-in services.
//
//   Vst3Scanner::scan()        finds the installed bundles, runs the scan program on each one the
//                              cache lacks or holds with another identity, and turns the saved
//                              cache into a registry. A cached failure is kept until the bundle
//                              changes.
//   Vst3Inspector::inspect()   loads the requested class in this process (only a bundle that the
//                              bridge's loading rule allows) and reads its parameters with their
//                              value texts; modules and instances stay loaded for later inspections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/scan_support/scan_support.hpp"
#include "model/devices/scanning.hpp"

namespace kestrel::vst3::scan {
struct ScanCache;
}  // namespace kestrel::vst3::scan

namespace velmora::engine::vst3 {

class Vst3Scanner final : public scan_support::FormatScanner {
public:
    Vst3Scanner();

    std::expected<plugins::PluginRegistry, plugins::PluginScanError> scan() const override;

    // KESTREL_VST3_SCANNER when set (an existing file, else nothing), else "velmora-vst3-scan"
    // beside the running executable; looked up anew at every call.
    static std::optional<std::filesystem::path> scanner_binary();
};

class Vst3Inspector final : public plugins::PluginInspector {
public:
    std::expected<plugins::PluginReading, plugins::PluginInspectError> inspect(
        const plugins::PluginRequest& request) const override;
};

plugins::PluginRegistry registry_from_cache(const kestrel::vst3::scan::ScanCache& cache);

namespace detail {
// The option texts of a parameter with `steps` steps: the texts of k / steps for k = 0 ... steps;
// none for 0 steps, more than 63, or when a text is missing.
std::vector<std::string> option_texts(std::int32_t steps,
                                      const std::function<std::optional<std::string>(double)>& text);
// How many modules and instances the inspector holds open.
std::size_t open_module_count();
std::size_t open_instance_count();
}  // namespace detail

}  // namespace velmora::engine::vst3
