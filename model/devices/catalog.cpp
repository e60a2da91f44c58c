/*
 * Holds the fixed table of built-in devices and turns its entries into Device values. A lookup by
 * position or name yields a DeviceSpec, whose build copies the texts and ports and picks the kind
 * through kind_for. Categories are not stored in the table but derived from a device's ports, so
 * built devices and table entries are classified by the same rules.
 */
#include "model/devices/catalog.hpp"

namespace velmora::devices {
namespace {

constexpr PortSpec kEventsIn[] = {{"in", Domain::Events}};
constexpr PortSpec kEventsOut[] = {{"out", Domain::Events}};
constexpr PortSpec kAudioIn[] = {{"in", Domain::Audio}};
constexpr PortSpec kAudioOut[] = {{"out", Domain::Audio}};
constexpr PortSpec kRackOut[] = {{"out", Domain::Audio}, {"pad", Domain::Audio}};

constexpr std::string_view kArpParams[] = {"rate", "octaves", "gate", "pattern"};
constexpr std::string_view kQuantizeParams[] = {"grid", "strength", "swing"};
constexpr std::string_view kTransposeParams[] = {"semitones", "scale"};
constexpr std::string_view kSamplerParams[] = {"start", "loop", "filter", "amp env"};
constexpr std::string_view kSynthParams[] = {"osc", "cutoff", "resonance", "amp env"};
constexpr std::string_view kMacroParams[] = {"macro 1", "macro 2", "macro 3", "macro 4"};

}  // namespace

// The names double as keys: kind_for compares them literally, so a renamed entry must be renamed
// there too. Reordering the rows changes what catalog_entry returns for a position.
const std::array<DeviceSpec, 7> CATALOG = {{
    {"arpeggiator", kEventsIn, kEventsOut, kArpParams, false},
    {"quantize", kEventsIn, kEventsOut, kQuantizeParams, false},
    {"transpose", kEventsIn, kEventsOut, kTransposeParams, false},
    {"sampler", kEventsIn, kAudioOut, kSamplerParams, false},
    {"synth", kEventsIn, kAudioOut, kSynthParams, false},
    {"audio rack", kAudioIn, kAudioOut, kMacroParams, true},
    {"instrument rack", kEventsIn, kRackOut, kMacroParams, true},
}};

namespace {

// Indexed by the numeric value of DeviceCategory in `label`, so the order must follow the
// enumerators and a new category needs a text here.
constexpr std::string_view kCategoryLabels[] = {"event processor", "instrument", "audio effect",
                                                "modulator",       "container",  "unknown"};

std::vector<Port> ports(std::span<const PortSpec> specs) {
    std::vector<Port> out;
    for (const auto& p : specs) out.push_back(Port{std::string(p.name), p.domain});
    return out;
}

// The container flag is tested before the names, so both racks start with a single slot called
// "chain 1". A name that matches nothing falls through to NativeKind without an error.
DeviceKind kind_for(const DeviceSpec& spec) {
    if (spec.container) {
        ChainSlot slot;
        slot.name = "chain 1";
        return ContainerKind{{std::move(slot)}};
    }
    if (spec.name == "synth") return NativeSynth{};
    if (spec.name == "sampler") return NativeSampler{};
    if (spec.name == "quantize") return NativeEventProcessor::quantizer();
    if (spec.name == "transpose") return NativeEventProcessor::transposer();
    if (spec.name == "arpeggiator") return NativeEventProcessor::arpeggiator();
    return NativeKind{};
}

}  // namespace

Device DeviceSpec::build(DeviceId id) const {
    Device d;
    d.id = id;
    d.name = std::string(name);
    d.kind = kind_for(*this);
    d.inputs = ports(inputs);
    d.outputs = ports(outputs);
    for (auto p : params) d.params.push_back(Param{std::string(p)});
    d.bypassed = false;
    return d;
}

std::string_view label(DeviceCategory category) {
    return kCategoryLabels[static_cast<std::size_t>(category)];
}

// Containers are answered first because their ports would otherwise decide: the instrument rack
// takes events and puts out audio, which would read as an instrument.
DeviceCategory category(const Device& d) {
    if (d.is_container()) return DeviceCategory::Container;
    const auto out = d.first_output();
    if (!out) return DeviceCategory::Unknown;
    // A device without inputs matches neither comparison below, so with an events or audio output
    // it ends up Unknown.
    const auto in = d.first_input();
    switch (*out) {
        case Domain::Events:
            return in == Domain::Events ? DeviceCategory::EventProcessor : DeviceCategory::Unknown;
        case Domain::Audio:
            if (in == Domain::Events) return DeviceCategory::Instrument;
            if (in == Domain::Audio) return DeviceCategory::AudioEffect;
            return DeviceCategory::Unknown;
        // A control output makes a modulator whatever the input is.
        case Domain::Control: return DeviceCategory::Modulator;
        case Domain::Picture: return DeviceCategory::Unknown;
    }
    return DeviceCategory::Unknown;
}

// Builds a throwaway device to reuse the port rules; the id 0 plays no part in the result. For
// "transpose", events in and events out give EventProcessor.
DeviceCategory DeviceSpec::category() const { return devices::category(build(0)); }

// The pointer refers into the static table, so the caller must not free it; a position of 7 or
// more gives null.
const DeviceSpec* catalog_entry(std::size_t position) {
    return position < CATALOG.size() ? &CATALOG[position] : nullptr;
}

// The match is exact, including case: "synth" is found, "Synth" gives null.
const DeviceSpec* spec_named(std::string_view name) {
    for (const DeviceSpec& spec : CATALOG)
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace velmora::devices
