// Devices and device chains: ports, parameters, built-in and hosted kinds, and the chain's regions and edits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/devices/domain.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/events/resolved.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"
#include "model/plugins/state.hpp"

namespace velmora::devices {

using effects::NativeEventProcessor;
using effects::NativeParam;
using plugins::ParamId;
using velmora::AssetId;
using velmora::DeviceId;

// One input or output of a device.
struct Port {
    std::string name;
    Domain domain = Domain::Audio;
    friend bool operator==(const Port&, const Port&) = default;
};

// A recorded connection of one device port.
struct Edge {
    DeviceId device = 0;
    std::uint64_t port = 0;
    bool input = false;
    std::string peer;
    friend bool operator==(const Edge&, const Edge&) = default;
};

// One named parameter in a device's list.
struct Param {
    std::string name;
    friend bool operator==(const Param&, const Param&) = default;
};

// One stored parameter value of a hosted plug-in.
struct ParamValue {
    ParamId id = 0;
    double normalized = 0.0;
    friend bool operator==(const ParamValue&, const ParamValue&) = default;
};

// Inclusive 8-bit bounds of a slot zone.
struct Range {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

struct ZoneFade {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    friend bool operator==(const ZoneFade&, const ZoneFade&) = default;
};

enum class ChainRegion : std::uint8_t { EventProcessors = 0, Instrument = 1, AudioEffects = 2 };

// A half-open range of spine positions.
struct SpineRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start >= end; }
    friend bool operator==(const SpineRange&, const SpineRange&) = default;
};

struct Device;
struct HostedPlugin;

// The automated level of a device parameter at a time, or nothing when the
// parameter is not automated there.
using ChainLookup = std::function<std::optional<Level>(DeviceId device, ParamId param, Samples time)>;

// A track's device chain: the devices in signal order and the recorded port
// connections of spine devices.
struct Chain {
    std::vector<Device> spine;
    std::vector<Edge> edges;

    Chain();
    Chain(std::vector<Device> spine, std::vector<Edge> edges);
    Chain(const Chain&);
    Chain(Chain&&) noexcept;
    Chain& operator=(const Chain&);
    Chain& operator=(Chain&&) noexcept;
    ~Chain();

    // Typing rule and placement (spine only).
    bool accepts_at(const Device& device, std::size_t position, Domain source) const;
    bool accepts_instead_of(const Device& device, std::size_t position, Domain source) const;
    std::optional<std::size_t> insertion_for(const Device& device, std::size_t wanted, Domain source) const;

    // Structural edits (spine only).
    void insert(std::size_t position, Device device);
    std::optional<std::pair<std::size_t, Device>> remove(DeviceId id);
    std::optional<Device> replace(std::size_t position, Device device);
    void push_edge(Edge edge);

    // Searches by id, depth-first into container slots; the first device whose id
    // matches ends the search, whatever its kind.
    const Device* device(DeviceId id) const;
    Device* device_mut(DeviceId id);
    HostedPlugin* hosted_mut(DeviceId id);
    std::optional<bool> set_bypassed(DeviceId id, bool bypassed);
    std::vector<const Device*> all_devices() const;
    // Gives every device a fresh id (from `fresh`, in search order) and re-points
    // the edges at the new ids.
    void reassign_ids(const std::function<DeviceId()>& fresh);

    // The chain's instrument: the first spine device whose first output carries
    // audio and all of whose (at least one) inputs carry events.
    const Device* instrument() const;
    std::optional<std::size_t> instrument_position() const;

    // Regions as the device-chain panel shows them.
    SpineRange segment(ChainRegion region, Domain source) const;
    std::optional<std::string> segment_note(ChainRegion region, Domain source) const;
    bool draws(ChainRegion region, Domain source) const;
    bool takes(ChainRegion region, Domain source) const;

    // Built-in parameter setters reached by device id (search order as above).
    // Result: (previous value, value read back after the change).
    std::optional<std::pair<double, double>> set_native_param(DeviceId id, std::uint64_t param,
                                                              std::optional<double> value);
    // Result: the sampler's previous source (itself optional), or nothing when the
    // id names no sampler.
    std::optional<std::optional<AssetId>> set_sampler_source(DeviceId id, std::optional<AssetId> source);

    // Event processing.
    // The settings of every built-in note effect met in search order, bypassed
    // devices (and everything inside a bypassed container) skipped.
    std::vector<NativeEventProcessor> live_event_processors() const;
    // Runs one window of resolved events through the spine: note effects rewrite
    // them, containers with an events input split the notes among their slots by
    // zone; other devices pass the events on.
    ResolvedEvents process_events_automated(ResolvedEvents events, std::uint64_t window_length, double tempo,
                                            std::uint32_t sample_rate, const ChainLookup& lookup) const;
    // Whether the chain's event stages hold a hosted plug-in; `projectable` says
    // whether the playback contract can project a hosted device (all can when not given).
    bool has_hosted_event_processor(const std::function<bool(const Device&)>& projectable = {}) const;

    friend bool operator==(const Chain&, const Chain&);
};

// One sub-chain of a container device.
struct ChainSlot {
    std::string name;
    Chain chain;
    std::optional<Range> key;
    std::optional<Range> vel;
    std::optional<Range> sel;
    ZoneFade fade;
    friend bool operator==(const ChainSlot&, const ChainSlot&) = default;
};

// Settings of the built-in synthesizer.
struct NativeSynth {
    std::uint8_t osc = 0;
    double cutoff = 1.0;
    double resonance = 0.0;
    double amp_env = 0.0;
    std::uint8_t voices = 16;

    std::vector<NativeParam> params() const;
    std::optional<double> set_param(std::uint64_t id, std::optional<double> value);
    friend bool operator==(const NativeSynth&, const NativeSynth&) = default;
};

// Settings of the built-in sampler.
struct NativeSampler {
    std::optional<AssetId> source;
    double start = 0.0;
    double loop_point = 0.5;
    double filter = 1.0;
    double amp_env = 0.35;
    std::uint8_t key_low = 0;
    std::uint8_t key_high = 127;
    std::uint8_t root = 60;
    std::uint8_t voices = 8;

    std::vector<NativeParam> params() const;
    std::optional<double> set_param(std::uint64_t id, std::optional<double> value);
    friend bool operator==(const NativeSampler&, const NativeSampler&) = default;
};

// A hosted Audio Unit or VST3 plug-in inside a chain.
struct HostedPlugin {
    plugins::StoredPluginId id;
    std::optional<std::string> path;
    std::string name;
    std::string vendor;
    std::optional<plugins::PluginState> state;
    std::vector<ParamValue> params;  // sorted by id, at most one per id

    // No value (or a value that is not a finite number) removes the stored value.
    // Result: the previous stored value, or nothing when there was none.
    std::optional<double> set_param(ParamId id, std::optional<double> value);
    const ParamValue* stored(ParamId id) const;
    friend bool operator==(const HostedPlugin&, const HostedPlugin&);  // in chain.cpp, as the device's
};

// A device without stored settings.
struct NativeKind {
    friend bool operator==(const NativeKind&, const NativeKind&) = default;
};

struct ContainerKind {
    std::vector<ChainSlot> slots;
    friend bool operator==(const ContainerKind&, const ContainerKind&) = default;
};

// What a device is, with its settings; the alternatives are in the variant order
// Native, NativeSampler, NativeSynth, NativeEventProcessor, Hosted, Container.
// A variant in all but name: its copies, moves and destruction are made once in
// chain.cpp, since made inline they were made again in every file that copies or
// drops a device.
struct DeviceKind : std::variant<NativeKind, NativeSampler, NativeSynth, NativeEventProcessor, HostedPlugin,
                                 ContainerKind> {
    using variant::variant;
    using variant::operator=;

    DeviceKind();
    DeviceKind(const DeviceKind& other);
    DeviceKind(DeviceKind&& other) noexcept;
    DeviceKind& operator=(const DeviceKind& other);
    DeviceKind& operator=(DeviceKind&& other) noexcept;
    ~DeviceKind();
};

inline constexpr std::array<std::string_view, 6> kDeviceKindNames{
    "Native", "NativeSampler", "NativeSynth", "NativeEventProcessor", "Hosted", "Container"};

struct Device {
    DeviceId id = 0;
    std::string name;
    DeviceKind kind;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    std::vector<Param> params;
    bool bypassed = false;

    bool is_hosted() const;
    bool is_container() const;
    const HostedPlugin* hosted() const;
    const ContainerKind* container() const;
    ContainerKind* container_mut();
    const NativeEventProcessor* event_processor() const;
    std::optional<Domain> first_input() const;
    std::optional<Domain> first_output() const;

    // The conversion from the document form: a `Native` device whose name, or whose
    // ports and parameter names, match a built-in device becomes that built-in
    // kind with factory settings; every other device is kept as it is.
    static Device from(Device wire);

    // Nesting depth: 1 for a plain device or an empty container.
    std::size_t depth() const;
    std::optional<NativeParam> native_param(std::uint64_t id) const;
    std::optional<NativeParam> preview_native_param(std::uint64_t id, double value) const;

    // Compared in chain.cpp, with the kind's variant, made once instead of in every file that
    // compares devices.
    friend bool operator==(const Device&, const Device&);
};

}  // namespace velmora::devices
