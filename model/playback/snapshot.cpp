/*
 * Defines equality, debug text and range-limited settings for the snapshot types. Automation
 * points and plugin states are compared by pointer first and by content only when the pointers
 * differ, so snapshots that share them compare cheaply. The two settings builders bring raw
 * parameter values into the ranges the structs promise.
 */
#include "model/playback/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "model/playback/event_program.hpp"

namespace velmora::playback {

namespace {

template <class T>
std::string list_debug(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += items[i].debug();
    }
    return out + "]";
}

float unit(double v) {
    // std::clamp would pass NaN through, so it is caught first; infinities also give 0, not the
    // nearer bound.
    if (!std::isfinite(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

}  // namespace

bool operator==(const PlaybackAutomation& a, const PlaybackAutomation& b) {
    // Two null lists are equal by pointer; a null one never equals a list, not even an empty one.
    return a.param == b.param && (a.points == b.points || (a.points && b.points && *a.points == *b.points));
}

std::shared_ptr<const std::vector<ResolvedNote>> PlaybackSource::Events::no_notes() {
    return std::make_shared<const std::vector<ResolvedNote>>();
}

std::shared_ptr<const std::vector<ResolvedControl>> PlaybackSource::Events::no_controls() {
    return std::make_shared<const std::vector<ResolvedControl>>();
}

bool operator==(const PlaybackSource::Events& a, const PlaybackSource::Events& b) {
    // Both list pointers must be non-null, which the default empty lists provide. The program is
    // compared by pointer: two programs built separately differ even when their content is equal.
    return *a.notes == *b.notes && *a.controls == *b.controls && a.program == b.program;
}

bool operator==(const HostedSettings& a, const HostedSettings& b) {
    return a.plugin == b.plugin && a.path == b.path && a.params == b.params &&
           (a.state == b.state || (a.state && b.state && *a.state == *b.state));
}

std::string PlaybackSource::debug() const {
    // std::visit needs a call operator for each alternative, so a new one in the variant will not
    // compile until it is handled here.
    struct Visitor {
        std::string operator()(const Media& m) const {
            std::string rate = m.segment.unconverted_rate
                                   ? "Some(" + std::to_string(*m.segment.unconverted_rate) + ")"
                                   : std::string("None");
            return "Media { asset: " + std::to_string(m.asset) +
                   ", segment: SourceSegment { offset: " + std::to_string(m.segment.offset) +
                   ", duration: " + std::to_string(m.segment.duration) + ", unconverted_rate: " + rate +
                   " }, stream: " + std::to_string(m.stream) + " }";
        }
        std::string operator()(const Events& e) const {
            return "Events { notes: " + list_debug(*e.notes) + ", controls: " + list_debug(*e.controls) +
                   ", program: " + (e.program ? "Some(EventProgram)" : "None") + " }";
        }
        std::string operator()(const Generated& g) const {
            return "Generated { domain: " + std::string(devices::name(g.domain)) +
                   ", kind: " + std::to_string(g.kind) + " }";
        }
        std::string operator()(const Live&) const { return "Live"; }
    };
    return std::visit(Visitor{}, value);
}

SamplerSettings SamplerSettings::from_values(const std::array<double, 8>& values,
                                             std::optional<AssetId> sample) {
    SamplerSettings s;
    // Values 0 to 3 go through unit, 4 to 6 become midi and 7 the voice count: 1.0 at index 4
    // gives 127, and 0.0 at index 7 gives one voice.
    for (std::size_t i = 0; i < 4; ++i) s.values[i] = unit(values[i]);
    for (std::size_t i = 0; i < 3; ++i) s.midi[i] = num::round_to<std::uint8_t>(values[4 + i] * 127.0);
    // The addition saturates, so a rounded 255 stays 255 instead of wrapping to 0 voices.
    s.voices = num::saturating_add(num::round_to<std::uint8_t>(values[7] * 31.0), std::uint8_t{1});
    s.sample = sample;
    return s;
}

SynthSettings SynthSettings::make(std::uint8_t waveform, std::uint8_t voices,
                                  const std::array<double, 3>& envelope) {
    SynthSettings s;
    // Out-of-range input is pulled to the nearest bound: waveform 9 becomes 3, and zero voices
    // become 1.
    s.waveform = std::min<std::uint8_t>(waveform, 3);
    s.voices = std::clamp<std::uint8_t>(voices, 1, 32);
    for (std::size_t i = 0; i < 3; ++i) s.envelope[i] = unit(envelope[i]);
    return s;
}

bool carries_automation(AutomationMode mode) { return mode != AutomationMode::Off; }

}  // namespace velmora::playback
