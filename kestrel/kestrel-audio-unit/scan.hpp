// Scanning Audio Units: one run of the Audio Unit scan program per component, its report read as a
// ComponentProbe, and every outcome kept in the scan cache so later scans probe only what changed.
//
//   scan_components(listed, cache, program, force, progress)
//                                       drops records of unlisted triples, then per component
//                                       (progress(position, count, component) first) keeps a
//                                       record keyed TripleOnly or by the same non-zero version
//                                       unless forced, else probes it (kProbeTimeout) and puts
//                                       the record in place or at the end.
//   ScanCache::load / save              never fails / writes "<name>.json.tmp" (folders made as
//                                       needed) and renames it over the file. Pretty JSON,
//                                       "version" 1; any other version, or a file that does not
//                                       read whole, loads as an empty cache.
//   probe_one(program, triple, limit)   starts the program with the triple's three codes and
//                                       standard input from /dev/null: Probed with its report;
//                                       Failed "scanner did not start: {}", "unreadable probe
//                                       report: {}", its trimmed error output or "probe exited
//                                       with {status}"; TimedOut past the limit (the process
//                                       group is killed); Crashed with the signal status
//                                       ("signal: 11 (SIGSEGV)").
//
// JSON of ComponentTriple, ComponentInfo, ParamInfo and ComponentProbe: objects with their keys in declaration order, every key
// required on reading, others ignored; "value_strings" and "step_strings" are keyed by the
// parameter address in decimal, in ascending order.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

namespace kestrel::audio_unit {

// A four-character code in JSON: written as its text, read back through parse_four_cc; a string
// that does not parse fails the read with the parser's message.
namespace four_cc_json {
void write(velmora::json::Writer& w, std::uint32_t code);
std::expected<std::uint32_t, velmora::json::Error> read(const velmora::json::Value& v);
}  // namespace four_cc_json

}  // namespace kestrel::audio_unit

namespace kestrel::audio_unit::scan {

struct ComponentProbe {
    std::uint32_t input_channels = 0;
    std::uint32_t output_channels = 0;
    std::uint32_t latency_samples = 0;
    bool accepts_midi = false;
    std::vector<ParamInfo> params;
    std::map<std::uint64_t, std::string> value_strings;
    std::map<std::uint64_t, std::vector<std::string>> step_strings;
};

struct ScanOutcome {
    enum class Kind : std::uint8_t { Probed, Failed, TimedOut, Crashed };
    Kind kind = Kind::Failed;
    ComponentProbe probe;  // Probed
    std::string text;      // Failed, Crashed
};

// Version when the component had a non-zero one at probe time, else only its triple (TripleOnly).
struct ScanKey {
    std::optional<std::uint32_t> version;
};

struct ScanRecord {
    ComponentInfo component;
    ScanKey key;
    ScanOutcome outcome;
};

struct ScanCache {
    std::uint32_t version = 1;
    std::vector<ScanRecord> records;

    static ScanCache load(const std::filesystem::path& path);
    std::expected<void, std::error_code> save(const std::filesystem::path& path) const;
    // The first record of the triple.
    const ScanRecord* query_record(const ComponentTriple& triple) const;
};

using ScanProgress =
    std::function<void(std::size_t position, std::size_t count, const ComponentInfo& component)>;

// The standard time-out of one probe.
inline constexpr std::chrono::seconds kProbeTimeout{20};

ScanOutcome probe_one(const std::filesystem::path& program, const ComponentTriple& triple,
                      std::chrono::milliseconds time_limit);

ScanCache scan_components(const std::vector<ComponentInfo>& components, ScanCache cache,
                          const std::filesystem::path& program, bool force, const ScanProgress& progress);

}  // namespace kestrel::audio_unit::scan

namespace velmora::json {

template <>
struct Codec<kestrel::audio_unit::ComponentTriple> {
    static std::expected<kestrel::audio_unit::ComponentTriple, Error> read(const Value& v);
    static void write(Writer& w, const kestrel::audio_unit::ComponentTriple& x);
};

template <>
struct Codec<kestrel::audio_unit::ComponentInfo> {
    static std::expected<kestrel::audio_unit::ComponentInfo, Error> read(const Value& v);
    static void write(Writer& w, const kestrel::audio_unit::ComponentInfo& x);
};

template <>
struct Codec<kestrel::audio_unit::ParamInfo> {
    static std::expected<kestrel::audio_unit::ParamInfo, Error> read(const Value& v);
    static void write(Writer& w, const kestrel::audio_unit::ParamInfo& x);
};

template <>
struct Codec<kestrel::audio_unit::scan::ComponentProbe> {
    static std::expected<kestrel::audio_unit::scan::ComponentProbe, Error> read(const Value& v);
    static void write(Writer& w, const kestrel::audio_unit::scan::ComponentProbe& x);
};

}  // namespace velmora::json
