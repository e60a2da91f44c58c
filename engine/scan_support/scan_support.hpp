// What the VST3 and Audio Unit scanners share: finding a scan program, the one lock of a scan cache
// file, the byte-wise ordering of a registry and the reason text of a failed scan.
//
//   find_scan_program(variable, name)   the variable's path when it is set (an existing regular
//                                        file, else nothing: no fallback), else `name` beside the
//                                        running executable when that is a regular file.
//   cache_file_lock(path)                one mutex per cache file for the whole process, so every
//                                        scanner writing that file (and its temporary) scans alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/devices/scanning.hpp"

namespace velmora::engine::scan_support {

std::optional<std::filesystem::path> find_scan_program(const char* variable, std::string_view name);

std::shared_ptr<std::mutex> cache_file_lock(const std::filesystem::path& cache_file);

// "hung during scan", "crashed during scan ({text})" or the failure text as it is.
enum class FailureKind : std::uint8_t { Failed, TimedOut, Crashed };
std::string failure_reason(FailureKind kind, const std::string& text);

// Plug-ins by name and failures by subject, byte-wise, equal ones in their order.
void sort_registry(plugins::PluginRegistry& registry);

// What the scanners of the two formats share: one format, a scan program looked up anew at every
// question, and the cache file with its process-wide lock.
class FormatScanner : public plugins::PluginScanner {
public:
    using FindProgram = std::optional<std::filesystem::path> (*)();

    FormatScanner(plugins::PluginFormat format, FindProgram find, std::filesystem::path cache_path);

    std::vector<plugins::PluginFormat> formats() const override { return {format_}; }
    // Ready when the scan program is found, else the scanner isn't built.
    std::vector<plugins::FormatCoverage> readiness() const override;

    const std::filesystem::path& cache_path() const { return cache_path_; }

protected:
    std::mutex& scan_lock() const { return *scan_lock_; }

private:
    plugins::PluginFormat format_;
    FindProgram find_;
    std::filesystem::path cache_path_;
    std::shared_ptr<std::mutex> scan_lock_;
};

}  // namespace velmora::engine::scan_support
