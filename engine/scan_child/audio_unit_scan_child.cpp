/*
 * Loads one Audio Unit named by three command line codes, asks it for its parameters, their texts,
 * channels, latency and MIDI support, and prints the answers as one line of JSON. scan_child_main
 * checks the arguments and creates the instance, and probe_report does the asking. The report goes
 * to standard output and error texts to standard error, so a reader of the output never has to
 * tell them apart.
 */
#include "engine/scan_child/audio_unit_scan_child.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/error.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"
#include "engine/scan_child/write_all.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/scan.hpp"

namespace velmora::engine::audio_unit {

namespace {

namespace au = kestrel::audio_unit;

// Parameters in these two units move in whole steps, so each of their values can have a text of
// its own; other units get only the text of their current value.
constexpr std::uint32_t kIndexedUnit = 1;
constexpr std::uint32_t kBooleanUnit = 2;
constexpr std::size_t kTextBytes = 255;

// A unit's text as a fixed 256-byte field keeps it: at most 255 bytes, a cut character replaced.
std::optional<std::string> param_text(const au::host::Instance& instance, std::uint64_t address,
                                      float value) {
    auto text = instance.query_param_string(address, value);
    if (!text) return std::nullopt;
    return text::from_utf8_lossy(std::string_view(*text).substr(0, kTextBytes));
}

// max - min rounded half away from zero (negative or not-a-number as 0), plus 1.
double step_count(const au::ParamInfo& param) {
    const double span = std::round(static_cast<double>(param.max_value - param.min_value));
    return (std::isnan(span) || span < 0.0) ? 1.0 : span + 1.0;
}

std::optional<std::vector<std::string>> step_texts(const au::host::Instance& instance,
                                                   const au::ParamInfo& param) {
    const double steps = step_count(param);
    // Checked before the cast below, which is undefined for a value that size_t cannot hold.
    if (steps > static_cast<double>(kMaxSteps)) return std::nullopt;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < static_cast<std::size_t>(steps); ++i) {
        // Steps are one apart from the minimum: a range of 1 to 4 asks for 1, 2, 3 and 4.
        auto text = param_text(instance, param.address, param.min_value + static_cast<float>(i));
        // One missing text discards the whole list, because a text's place in it is what tells its
        // value.
        if (!text) return std::nullopt;
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace

std::string probe_report(const au::host::Instance& instance) {
    au::scan::ComponentProbe probe;
    probe.params = instance.params();
    for (const au::ParamInfo& param : probe.params) {
        // A parameter without a text is left out of the map, not entered as empty. If an address
        // occurs twice, the later text replaces the earlier one.
        if (auto text = param_text(instance, param.address, param.value))
            probe.value_strings.insert_or_assign(param.address, std::move(*text));
    }
    for (const au::ParamInfo& param : probe.params) {
        if (param.unit != kIndexedUnit && param.unit != kBooleanUnit) continue;
        if (auto texts = step_texts(instance, param))
            probe.step_strings.insert_or_assign(param.address, std::move(*texts));
    }
    probe.input_channels = instance.input_channels();
    probe.output_channels = instance.output_channels();
    probe.latency_samples = instance.latency_samples();
    probe.accepts_midi = instance.accepts_midi();

    json::Writer w;
    w.item(probe);
    // The writer records invalid text instead of throwing it back at the call, so it has to be
    // asked before the string is used.
    invariant(!w.invalid_text().has_value(), "probe report serializes");
    return w.str();
}

// Returns 2 for wrong arguments, 1 when the unit cannot be created or the report cannot be
// written, and 0 once the report is out.
int scan_child_main(int argc, char** argv) {
    if (argc != 4) {
        write_all(STDERR_FILENO, "usage: velmora-au-scan <type> <subtype> <manufacturer>\n");
        return 2;
    }
    auto triple = au::ComponentTriple::parse(argv[1], argv[2], argv[3]);
    if (!triple) {
        write_all(STDERR_FILENO, triple.error().display() + "\n");
        return 2;
    }
    // The channel counts and latency in the report are those of an instance set up this way, in
    // stereo at 48 kHz, and may differ under another setup.
    auto created = au::host::Instance::create(au::host::InstanceConfig{.timeout = std::chrono::seconds(15),
                                                                       .sample_rate = 48000.0,
                                                                       .triple = *triple,
                                                                       .channels = 2,
                                                                       .max_frames = 8192,
                                                                       .load_mode = au::LoadMode::Default});
    if (!created) {
        write_all(STDERR_FILENO, created.error().display() + "\n");
        return 1;
    }
    // Held until the process ends, never released.
    static auto* const kept = new std::unique_ptr<au::host::Instance>(std::move(*created));
    return write_all(STDOUT_FILENO, probe_report(**kept) + "\n") ? 0 : 1;
}

}  // namespace velmora::engine::audio_unit
