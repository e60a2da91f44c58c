// Plug-in scanning and inspection: what a scan finds, the scanner and inspector contracts, and the composites that merge several.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/devices/device.hpp"
#include "model/plugins/identity.hpp"
#include "model/plugins/state.hpp"

namespace velmora::plugins {

enum class PluginKind : std::uint8_t { Instrument = 0, MidiProcessor = 1, Effect = 2, MusicEffect = 3 };

// One installed plug-in as a scan found it.
struct ScannedPlugin {
    std::optional<std::string> path;  // the VST3 bundle path; none for Audio Units
    std::string name;
    std::string vendor;
    std::string version;
    std::string categories;  // the VST3 subcategories text; empty for Audio Units
    PluginKind kind = PluginKind::Effect;
    PluginId id;

    std::vector<devices::Port> input_ports() const;
    devices::Device build_device(DeviceId id) const;
    // vendor · version · format ("Acme · 1.2 · VST3").
    std::string note() const;

    friend bool operator==(const ScannedPlugin&, const ScannedPlugin&) = default;
};

// One plug-in whose scan failed: what failed (a bundle or component) and why.
struct PluginScanFailure {
    std::string item;
    std::string reason;
    friend bool operator==(const PluginScanFailure&, const PluginScanFailure&) = default;
};

struct PluginScanError {
    enum class Kind : std::uint8_t { NotBuilt, Failed };
    Kind kind = Kind::NotBuilt;
    std::string detail;

    static PluginScanError not_built() { return {Kind::NotBuilt, {}}; }
    static PluginScanError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
    std::string display() const;
    friend bool operator==(const PluginScanError&, const PluginScanError&) = default;
};

struct PluginInspectError {
    enum class Kind : std::uint8_t { NotInstalled, Failed };
    Kind kind = Kind::NotInstalled;
    std::string detail;

    static PluginInspectError not_installed() { return {Kind::NotInstalled, {}}; }
    static PluginInspectError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
    std::string display() const;
    friend bool operator==(const PluginInspectError&, const PluginInspectError&) = default;
};

// Whether a format is covered: covered (no error) or the error that keeps it from being.
struct FormatCoverage {
    PluginFormat format = PluginFormat::Vst3;
    std::optional<PluginScanError> error;  // nothing = covered

    bool covered() const { return !error.has_value(); }
    friend bool operator==(const FormatCoverage&, const FormatCoverage&) = default;
};

// The result of a scan.
struct PluginRegistry {
    std::vector<ScannedPlugin> plugins;
    std::vector<PluginScanFailure> failures;
    std::vector<FormatCoverage> coverage;

    const ScannedPlugin* plugin(const PluginId& id) const;
    friend bool operator==(const PluginRegistry&, const PluginRegistry&) = default;
};

// One parameter of an inspected plug-in.
struct PluginParam {
    ParamId id = 0;
    std::string name;
    std::string unit;
    std::vector<std::string> value_labels;
    std::optional<double> default_value;  // normalized 0..1
    std::int32_t steps = 0;               // 0 or less: continuous; n > 0: the values 0..n
    bool automatable = false;
    bool is_bypass = false;
    bool read_only = false;

    // The value clamped to 0..1: with steps, value × steps rounded; else a
    // percentage. A value that is not a number shows the default's text.
    std::string fallback_display(double normalized) const;
    friend bool operator==(const PluginParam&, const PluginParam&) = default;
};

// What one inspection reads.
struct PluginRequest {
    PluginId id;
    std::optional<std::string> path;
    std::optional<PluginState> state;
    std::vector<std::pair<ParamId, double>> values;  // applied before reading
    DeviceId device = 0;                             // the device the reading is for
};

// The result of an inspection.
struct PluginReading {
    std::vector<PluginParam> params;                 // in the plug-in's order
    std::vector<std::pair<ParamId, double>> values;  // the request's pairs
    std::map<ParamId, std::string> displays;         // current value texts, by parameter

    const PluginParam* param(ParamId id) const;
};

class PluginScanner {
public:
    virtual ~PluginScanner() = default;
    virtual std::expected<PluginRegistry, PluginScanError> scan() const = 0;
    virtual std::vector<PluginFormat> formats() const = 0;
    virtual std::vector<FormatCoverage> readiness() const = 0;
};

class PluginInspector {
public:
    virtual ~PluginInspector() = default;
    virtual std::expected<PluginReading, PluginInspectError> inspect(const PluginRequest& request) const = 0;
};

// Asks every scanner in turn and merges what they found.
class CompositeScanner final : public PluginScanner {
public:
    explicit CompositeScanner(std::vector<std::shared_ptr<const PluginScanner>> scanners);
    static std::shared_ptr<CompositeScanner> make(std::vector<std::shared_ptr<const PluginScanner>> scanners);

    std::expected<PluginRegistry, PluginScanError> scan() const override;
    // The sorted, duplicate-free union of the scanners' formats.
    std::vector<PluginFormat> formats() const override;
    std::vector<FormatCoverage> readiness() const override;

private:
    std::vector<std::shared_ptr<const PluginScanner>> scanners_;
    std::vector<PluginFormat> formats_;
};

// Routes an inspection to the first inspector of the request's format.
class CompositeInspector final : public PluginInspector {
public:
    explicit CompositeInspector(
        std::vector<std::pair<PluginFormat, std::shared_ptr<const PluginInspector>>> inspectors)
        : inspectors_(std::move(inspectors)) {}

    std::expected<PluginReading, PluginInspectError> inspect(const PluginRequest& request) const override;

private:
    std::vector<std::pair<PluginFormat, std::shared_ptr<const PluginInspector>>> inspectors_;
};

}  // namespace velmora::plugins
