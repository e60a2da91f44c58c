// The Audio Unit hosting layer the shim drives: a process-wide component registry (description,
// version, name, flags) whose instantiation completes on any thread, late or never; units with
// buses whose formats they may refuse, a render call with a pull callback, MIDI blocks taking bytes
// or a one-packet list of universal-packet words, a parameter tree, full state as bytes, and the
// transport, musical-context and MIDI output callbacks a host installs on them.
//
// Linux has no Audio Units: the registry is empty in every program and only tests fill it, with
// in-process units that derive from Unit.
//
//   register_component(component)     listed and instantiable (an earlier registration of the
//                                      same description is replaced in place).
//   components(), find_component(d)    the registry in registration order; the first exact match.
//   immediately(factory)               an instantiation that completes on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::audio_unit::platform {

inline constexpr std::uint32_t kFlagIsV3AudioUnit = 4;
inline constexpr std::uint32_t kFlagRequiresAsyncInstantiation = 8;
inline constexpr std::uint32_t kFlagCanLoadInProcess = 16;

inline constexpr std::uint32_t kInstantiationLoadOutOfProcess = 1;
inline constexpr std::uint32_t kInstantiationLoadInProcess = 2;

inline constexpr std::int32_t kStatusParamError = -50;
inline constexpr std::int32_t kStatusTooManyFramesToProcess = -10874;

// Event times at or above this are sample times; below it, offsets from it.
inline constexpr std::int64_t kEventSampleTimeImmediate = -4294967296LL;
inline constexpr std::uint32_t kTimeStampSampleTimeValid = 1;
inline constexpr std::uint32_t kTransportStateMoving = 2;
inline constexpr std::uint32_t kParameterFlagValuesHaveStrings = 0x200000;
inline constexpr std::size_t kMaxBuffers = 16;

struct ComponentDescription {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;
    friend bool operator==(const ComponentDescription&, const ComponentDescription&) = default;
};

// Deinterleaved 32-bit float channels at a rate.
struct Format {
    double sample_rate = 0.0;
    std::uint32_t channels = 0;
};

// The standard format, or nothing for a rate that is not positive and finite or a channel count
// outside 1 to 16.
std::optional<Format> standard_format(double sample_rate, std::uint32_t channels);

enum class Direction : std::uint8_t { Input, Output };

struct AudioBuffer {
    std::uint32_t channels = 1;
    std::uint32_t byte_size = 0;
    void* data = nullptr;
};

struct AudioBufferList {
    std::uint32_t count = kMaxBuffers;
    AudioBuffer buffers[kMaxBuffers];
};

struct TimeStamp {
    double sample_time = 0.0;
    std::uint32_t flags = 0;
};

// The unit asks its host for input: flags, time, frames, bus, the list to fill; a status.
using PullInput =
    std::function<std::int32_t(std::uint32_t& flags, const TimeStamp& time, std::uint32_t frames,
                               std::int64_t bus, AudioBufferList* buffers)>;

// One packet of universal MIDI packet words; the whole list is 276 bytes.
struct MidiEventPacket {
    std::uint64_t time = 0;
    std::uint32_t word_count = 0;
    std::uint32_t words[64] = {};
};

inline constexpr std::uint32_t kMidiProtocol1 = 1;

struct MidiEventList {
    std::uint32_t protocol = 0;
    std::uint32_t packet_count = 0;
    MidiEventPacket packet;
};

// Empties the list for a protocol and gives its packet.
MidiEventPacket* event_list_init(MidiEventList& list, std::uint32_t protocol);
// Adds words at a time as the list's only packet; nothing when they do not fit `list_bytes`.
MidiEventPacket* event_list_add(MidiEventList& list, std::size_t list_bytes, MidiEventPacket* current,
                                std::uint64_t time, std::span<const std::uint32_t> words);

struct TransportState {
    std::uint32_t flags = 0;
    double sample_position = 0.0;
    double cycle_start = 0.0;
    double cycle_end = 0.0;
};

struct MusicalContext {
    double tempo = 0.0;
    double numerator = 0.0;
    std::int64_t denominator = 0;
    double beat_position = 0.0;
    std::int64_t sample_offset_to_next_beat = 0;
    double measure_downbeat = 0.0;
};

using TransportStateBlock = std::function<bool(TransportState&)>;
using MusicalContextBlock = std::function<bool(MusicalContext&)>;
// Event time, cable, length, bytes; a status.
using MidiOutputBlock = std::function<std::int32_t(std::int64_t time, std::uint8_t cable, std::int64_t length,
                                                   const std::uint8_t*)>;

struct Parameter {
    std::uint64_t address = 0;
    std::string identifier;
    std::string display_name;
    float value = 0.0f;
    float min_value = 0.0f;
    float max_value = 1.0f;
    std::uint32_t unit = 0;
    std::uint32_t flags = 0;
    std::vector<std::string> value_strings;
    // Asked when the flags have kParameterFlagValuesHaveStrings and there are no value strings.
    std::function<std::optional<std::string>(float)> string_from_value;
};

struct ParameterTree {
    std::vector<Parameter> all_parameters;
    Parameter* parameter_with_address(std::uint64_t address);
};

// One instantiated unit. The defaults describe an effect with one input and one output bus that
// accepts every format, takes no MIDI and has no parameter tree.
class Unit {
public:
    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    virtual ~Unit() = default;

    virtual std::uint32_t bus_count(Direction direction) const;
    // The unit may refuse a format with its own text.
    virtual std::expected<void, std::string> set_bus_format(Direction direction, std::uint32_t bus,
                                                            const Format& format);
    virtual void set_bus_enabled(Direction, std::uint32_t, bool) {}
    std::uint32_t bus_channels(Direction direction) const;

    std::uint32_t maximum_frames_to_render = 512;

    virtual std::expected<void, std::string> allocate_render_resources() { return {}; }
    virtual void deallocate_render_resources() {}

    // Which blocks the unit offers once its resources are allocated.
    virtual bool has_render_block() const { return true; }
    virtual bool has_midi_event_block() const { return false; }
    virtual bool has_midi_event_list_block() const { return false; }
    virtual bool has_parameter_block() const { return false; }

    virtual std::int32_t render(std::uint32_t& flags, const TimeStamp& time, std::uint32_t frames,
                                std::int64_t bus, AudioBufferList& buffers, const PullInput* pull) = 0;
    virtual std::int32_t schedule_midi_event(std::int64_t, std::uint8_t, std::span<const std::uint8_t>) {
        return kStatusParamError;
    }
    virtual std::int32_t schedule_midi_event_list(std::int64_t, std::uint8_t, const MidiEventList&) {
        return kStatusParamError;
    }
    virtual void schedule_parameter(std::int64_t, std::uint32_t, std::uint64_t, float) {}

    virtual ParameterTree* parameter_tree() { return nullptr; }
    // Refusals are the unit's text.
    virtual std::expected<void, std::string> set_full_state(std::span<const std::uint8_t>) { return {}; }
    virtual double latency_seconds() const { return 0.0; }

    // Installed by the host; empty when none is.
    TransportStateBlock transport_state_block;
    MusicalContextBlock musical_context_block;
    MidiOutputBlock midi_output_block;

private:
    Format formats_[2] = {};
};

// Delivers the unit or the failure text; may be called on any thread, late or never.
using Completion = std::function<void(std::unique_ptr<Unit> unit, std::optional<std::string> error)>;
using Instantiate = std::function<void(std::uint32_t options, Completion done)>;
using UnitFactory = std::function<std::expected<std::unique_ptr<Unit>, std::string>(std::uint32_t options)>;

struct Component {
    ComponentDescription description;
    std::uint32_t version = 0;
    std::string name;
    std::uint32_t flags = kFlagIsV3AudioUnit;
    Instantiate instantiate;
};

void register_component(Component component);
std::vector<Component> components();
std::optional<Component> find_component(const ComponentDescription& description);
// Empties the registry (tests that need it empty again).
void clear_components();

Instantiate immediately(UnitFactory factory);

}  // namespace kestrel::audio_unit::platform
