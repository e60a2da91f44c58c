/*
 * Turns scan results into devices and texts, and joins several scanners or inspectors behind one
 * interface. A composite scan runs the scanners in order and pools their plug-ins, failures and
 * format coverage, so that one failing scanner does not hide what the others found. An inspection
 * goes to a single inspector, chosen by the format of the requested id.
 */
#include "model/devices/scanning.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora::plugins {

std::string PluginScanError::display() const {
    if (kind == Kind::NotBuilt) return "the plugin scanner isn't built";
    return "couldn't scan plugins: " + detail;
}

std::string PluginInspectError::display() const {
    if (kind == Kind::NotInstalled) return "the plugin isn't installed";
    return "couldn't read the plugin's controls: " + detail;
}

// The first match counts. The pointer leads into the plugins vector and holds as long as that
// vector is neither changed nor destroyed.
const ScannedPlugin* PluginRegistry::plugin(const PluginId& id) const {
    for (const auto& p : plugins)
        if (p.id == id) return &p;
    return nullptr;
}

const PluginParam* PluginReading::param(ParamId id) const {
    for (const auto& p : params)
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<devices::Port> ScannedPlugin::input_ports() const {
    using devices::Domain;
    // Instruments and MIDI processors take events as their main input; effects take audio. A
    // MusicEffect takes both, with the audio port first.
    const bool events_in = kind == PluginKind::Instrument || kind == PluginKind::MidiProcessor;
    std::vector<devices::Port> ports{{"in", events_in ? Domain::Events : Domain::Audio}};
    if (kind == PluginKind::MusicEffect) ports.push_back({"events", Domain::Events});
    return ports;
}

devices::Device ScannedPlugin::build_device(DeviceId device_id) const {
    using devices::Domain;
    devices::HostedPlugin hosted;
    hosted.id = StoredPluginId::known(id);
    hosted.path = path;
    hosted.name = name;
    hosted.vendor = vendor;
    devices::Device d;
    d.id = device_id;
    d.name = name;
    d.kind = std::move(hosted);
    d.inputs = input_ports();
    // An instrument takes events in but gives audio out; a MIDI processor is the one kind whose
    // output carries events.
    d.outputs = {{"out", kind == PluginKind::MidiProcessor ? Domain::Events : Domain::Audio}};
    d.bypassed = false;
    return d;
}

std::string ScannedPlugin::note() const {
    return fmt::format("{} \u00B7 {} \u00B7 {}", vendor, version, display(id.format()));
}

std::string PluginParam::fallback_display(double normalized) const {
    // A value that is not a number stands for the parameter's default (0 when it
    // has none); it never reaches the integer conversion.
    double v = normalized;
    if (std::isnan(v)) v = default_value && !std::isnan(*default_value) ? *default_value : 0.0;
    // Comes after the default is chosen, so a default outside 0..1 is limited too. An infinity
    // ends at 0 or 1.
    v = std::clamp(v, 0.0, 1.0);
    // With 4 steps, 0.7 gives 2.8 and shows "3"; without steps, 0.256 shows "26%".
    if (steps > 0) return fmt::format("{}", num::round_to<std::int64_t>(v * steps));
    return fmt::format("{:.0f}%", v * 100.0);
}

CompositeScanner::CompositeScanner(std::vector<std::shared_ptr<const PluginScanner>> scanners)
    : scanners_(std::move(scanners)) {
    for (const auto& s : scanners_)
        for (auto f : s->formats()) formats_.push_back(f);
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(formats_.begin(), formats_.end());
    formats_.erase(std::unique(formats_.begin(), formats_.end()), formats_.end());
}

std::shared_ptr<CompositeScanner> CompositeScanner::make(
    std::vector<std::shared_ptr<const PluginScanner>> scanners) {
    return std::make_shared<CompositeScanner>(std::move(scanners));
}

std::vector<PluginFormat> CompositeScanner::formats() const { return formats_; }

// Asks the scanners anew on each call. Entries are joined without merging, so a format served by
// two scanners can appear twice.
std::vector<FormatCoverage> CompositeScanner::readiness() const {
    std::vector<FormatCoverage> out;
    for (const auto& s : scanners_)
        for (auto& c : s->readiness()) out.push_back(std::move(c));
    return out;
}

// Fails only when at least one scanner failed and none succeeded, and then returns the last error.
// With one success, the errors of the others survive as coverage entries. With no scanners at all,
// the result is an empty registry.
std::expected<PluginRegistry, PluginScanError> CompositeScanner::scan() const {
    PluginRegistry merged;
    bool any_succeeded = false;
    std::optional<PluginScanError> latest;
    for (const auto& s : scanners_) {
        auto result = s->scan();
        if (result) {
            any_succeeded = true;
            for (auto& p : result->plugins) merged.plugins.push_back(std::move(p));
            for (auto& f : result->failures) merged.failures.push_back(std::move(f));
            if (!result->coverage.empty()) {
                for (auto& c : result->coverage) merged.coverage.push_back(std::move(c));
            } else {
                // A successful scanner that reports no coverage counts as covering its declared
                // formats.
                for (auto f : s->formats()) merged.coverage.push_back(FormatCoverage{f, std::nullopt});
            }
        } else {
            latest = result.error();
            for (auto f : s->formats()) merged.coverage.push_back(FormatCoverage{f, result.error()});
        }
    }
    if (!any_succeeded && latest) return std::unexpected(*latest);
    return merged;
}

// The first inspector of the format settles the outcome: if it fails, its error is returned and no
// later one is tried. A format without an inspector is reported as not installed.
std::expected<PluginReading, PluginInspectError> CompositeInspector::inspect(
    const PluginRequest& request) const {
    const PluginFormat wanted = request.id.format();
    for (const auto& [format, inspector] : inspectors_)
        if (format == wanted) return inspector->inspect(request);
    return std::unexpected(PluginInspectError::not_installed());
}

}  // namespace velmora::plugins
