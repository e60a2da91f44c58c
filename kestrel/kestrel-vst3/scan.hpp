// Finding and scanning installed VST3 bundles: one scan program run per bundle, its outcome kept
// in the scan cache file, and the rule for which bundles this process may open.
//
//   default_search_paths()       $HOME/.vst3 (left out when HOME is unset, empty or relative),
//                                /usr/local/lib/vst3, /usr/lib/vst3: those that are folders.
//   find_bundles(folders)        the entries named "*.vst3" (case-sensitive, folder or not)
//                                directly in the folders, sorted by path; unreadable folders
//                                and entries are skipped.
//   identity(bundle)             (modification seconds, size) of the first entry of
//                                "Contents/x86_64-linux" by name, else of the bundle itself;
//                                nothing when unreadable or before the epoch.
//   scan_one(program, bundle, limit)
//                                runs the scan program on the bundle: Classes from its report;
//                                Failed "scanner did not start: {}", "unreadable scan report:
//                                {}", its trimmed error output or "scan exited with {status}";
//                                TimedOut past the limit (the process group is killed); Crashed
//                                with the signal status.
//   ScanCache::load / save       vst3-scan.json; load never fails (unreadable: empty); save
//                                writes "<name>.json.tmp" and renames it over the file.
//   default_cache_path()         the user cache folder + "vst3-scan.json" (./.cache/velmora
//                                when HOME is unset).
//   check_loadable(path, cache)  whether this process may open the bundle: it must be installed
//                                and not blocked by its last scan while its identity is
//                                unchanged. "{} is not an installed VST3 bundle — only bundles
//                                in the VST3 plug-in folders are loaded", "{} is blocked by its
//                                last scan: {}".
//
// Records are kept in path order; a path that is not valid UTF-8 is stored with replacement
// characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace kestrel::vst3::scan {

struct ScanOutcome {
    enum class Kind : std::uint8_t { Classes, Failed, TimedOut, Crashed };
    Kind kind = Kind::Failed;
    std::vector<ClassInfo> classes;  // Classes
    std::string text;                // Failed, Crashed

    static ScanOutcome of_classes(std::vector<ClassInfo> classes);
    static ScanOutcome failed(std::string text);
    static ScanOutcome timed_out();
    static ScanOutcome crashed(std::string text);

    friend bool operator==(const ScanOutcome&, const ScanOutcome&) = default;
};

// Why a bundle with this outcome is not offered, as the plug-in registry words it: the Failed
// text, "hung during scan", "crashed during scan ({})".
std::string blocked_reason(const ScanOutcome& outcome);

struct Identity {
    std::uint64_t mtime_secs = 0;
    std::uint64_t file_size = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct ScanRecord {
    std::string path;
    std::uint64_t mtime_secs = 0;
    std::uint64_t file_size = 0;
    ScanOutcome outcome;

    friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};

// Orders bundle paths component by component.
struct PathOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::filesystem::path(a) < std::filesystem::path(b);
    }
};

struct ScanCache {
    std::map<std::string, ScanRecord, PathOrder> records;

    static ScanCache load(const std::filesystem::path& cache_path);
    std::expected<void, std::error_code> save(const std::filesystem::path& cache_path) const;
    // The records whose outcome is not Classes.
    std::vector<ScanRecord> blocked() const;
    // Every (bundle path, class) of the records whose outcome is Classes.
    std::vector<std::pair<std::string, ClassInfo>> available() const;
    // Adds or replaces the record of its path (stored as text with invalid UTF-8 replaced).
    void put(ScanRecord record);

    friend bool operator==(const ScanCache&, const ScanCache&) = default;
};

std::vector<std::filesystem::path> default_search_paths();
std::vector<std::filesystem::path> find_bundles(std::span<const std::filesystem::path> folders);
std::optional<Identity> identity(const std::filesystem::path& bundle);
ScanOutcome scan_one(const std::filesystem::path& program, const std::filesystem::path& bundle,
                     std::chrono::milliseconds time_limit);
std::filesystem::path default_cache_path();
std::expected<void, Vst3Error> check_loadable(const std::filesystem::path& bundle,
                                              const std::filesystem::path& cache_path);

}  // namespace kestrel::vst3::scan
