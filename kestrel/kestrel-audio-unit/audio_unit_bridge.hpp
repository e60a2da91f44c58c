// The Audio Unit bridge: four-character codes and component triples with their texts, the
// component listing and the hosted instance over the native shim (shim/au_shim.h), with MIDI and
// parameter scheduling, audio and event renders and the captured MIDI output. Components come only
// from the in-process registry under the shim (shim/au_platform.hpp): Linux has no Audio Units, so
// in every program the listing is empty and creating an instance fails with "Audio Units are not
// available on Linux"; tests register in-process units behind the same contract.
//
//   four_cc_text(code), parse_four_cc(text)               text order, first character high.
//   ComponentTriple::parse(type, subtype, manufacturer)   "{label}: {code error}" on the first bad one.
//   list_components()                                     every component, asking again while the
//                                                         count outgrows the room.
//   host::Instance::create(config)                        an active instance; failures name the triple.
//
// Every failure of the shim becomes an AudioUnitError carrying the shim's text (Instance::err).
// Threads: one instance from one thread at a time; the listing from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-audio-unit/load_mode.hpp"
#include "kestrel/kestrel-core/plugin_transport.hpp"

struct au_component_info;
struct au_instance;

namespace kestrel::audio_unit {

// The four characters of a code (code points U+0000 to U+00FF, UTF-8 encoded), first character
// from the most significant byte.
std::string four_cc_text(std::uint32_t code);
// Exactly four characters, each at most U+00FF, else "{quoted text} is not a four-character OSType
// code".
std::expected<std::uint32_t, AudioUnitError> parse_four_cc(std::string_view text);
// The bytes up to the first NUL (all of them without one) as UTF-8, invalid sequences replaced by
// U+FFFD.
std::string fixed_str(std::span<const char> field);

// Type, subtype and manufacturer as four-character codes, first character in the high byte.
struct ComponentTriple {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;

    // Parsed in this order; the first failure reads "{label}: {code error}" with the label
    // "component_type", "component_subtype" or "manufacturer".
    static std::expected<ComponentTriple, AudioUnitError> parse(std::string_view type,
                                                                std::string_view subtype,
                                                                std::string_view manufacturer);
    // "'aufx' 'dely' 'appl'".
    std::string display() const;

    friend bool operator==(const ComponentTriple&, const ComponentTriple&) = default;
};

// One installed component as the listing gives it.
struct ComponentInfo {
    ComponentTriple triple;
    std::string name;
    std::uint32_t version = 0;
    bool is_v3 = false;
    bool can_load_in_process = false;
    bool requires_async = false;

    friend bool operator==(const ComponentInfo&, const ComponentInfo&) = default;
};

// One parameter of a live instance.
struct ParamInfo {
    std::uint64_t address = 0;
    std::string identifier;
    std::string display_name;
    float value = 0.0f;
    float min_value = 0.0f;
    float max_value = 0.0f;
    std::uint32_t unit = 0;
    std::uint32_t flags = 0;
};

// One MIDI event a unit without an audio output produced in an event render.
struct MidiOutputEvent {
    std::uint32_t offset = 0;
    std::uint8_t length = 0;  // 0 to 16
    std::array<std::uint8_t, 16> data{};

    std::span<const std::uint8_t> bytes() const { return std::span(data).first(length); }
};

// Every installed component, in the platform's order; empty in every program.
std::expected<std::vector<ComponentInfo>, AudioUnitError> list_components();

namespace detail {
// The listing over a shim-shaped lister (records, capacity) -> count: asked with room for 512, then
// again with room for count + 32 until the count fits.
using ComponentLister = std::function<std::int32_t(au_component_info* records, std::int32_t capacity)>;
std::vector<ComponentInfo> list_components_through(const ComponentLister& lister);
}  // namespace detail

namespace host {

// What Instance::create needs.
struct InstanceConfig {
    std::chrono::nanoseconds timeout{std::chrono::seconds(20)};
    double sample_rate = 48000.0;
    ComponentTriple triple;
    std::uint32_t channels = 2;
    std::uint32_t max_frames = 512;
    LoadMode load_mode;
};

// Owns one shim instance; used by one thread at a time. Channels are clamped to 16.
class Instance {
public:
    // An active instance, or "{triple display}: {cause}": "Audio Units are not available on Linux"
    // while nothing is registered, else "no Audio Unit is registered for that component triple",
    // "timed out waiting for the unit to instantiate" or the unit's own text.
    static std::expected<std::unique_ptr<Instance>, AudioUnitError> create(const InstanceConfig& config);

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    std::expected<void, AudioUnitError> activate(std::uint32_t channels, std::uint32_t max_frames,
                                                 double sample_rate);
    void deactivate();
    bool is_active() const { return active_; }
    double sample_rate() const { return sample_rate_; }
    std::uint32_t max_frames() const { return max_frames_; }

    std::expected<void, AudioUnitError> set_state(std::span<const std::uint8_t> state);
    // The unit's parameters in the order of its tree; entries the shim refuses are left out.
    std::vector<ParamInfo> params() const;
    // The unit's text for `value` of the parameter at `address`, when it has one.
    std::optional<std::string> query_param_string(std::uint64_t address, float value) const;
    std::uint32_t latency_samples() const;
    bool accepts_midi() const;
    std::uint32_t input_channels() const;
    std::uint32_t output_channels() const;

    // One MIDI message at a frame offset of the next render.
    std::expected<void, AudioUnitError> schedule_midi(std::int32_t offset,
                                                      std::span<const std::uint8_t> message);
    std::expected<void, AudioUnitError> schedule_param(std::uint64_t address, std::int32_t offset,
                                                       float value);

    // "render on an inactive instance"; "a render plane is shorter than the {frames}-frame block";
    // "more than 16 channels on a main bus"; else the shim's render. Allocates nothing.
    std::expected<void, AudioUnitError> render(std::span<const float* const> inputs,
                                               std::span<float* const> outputs, std::uint32_t frames,
                                               const PluginTransport& transport);
    // Planes with their lengths, checked against `frames`.
    std::expected<void, AudioUnitError> render(std::span<const std::span<const float>> inputs,
                                               std::span<const std::span<float>> outputs,
                                               std::uint32_t frames, const PluginTransport& transport);
    // An event render of a unit without an audio output; its events are read afterwards.
    std::expected<void, AudioUnitError> render_events(std::uint32_t frames, const PluginTransport& transport);
    std::uint32_t midi_output_count() const;
    std::uint32_t midi_output_dropped() const;
    std::optional<MidiOutputEvent> query_midi_output(std::uint32_t index) const;

    // The shim's error text.
    AudioUnitError err() const;

private:
    explicit Instance(au_instance* handle, double sample_rate, std::uint32_t max_frames);
    std::expected<void, AudioUnitError> render_planes(std::span<const float* const> inputs,
                                                      std::span<float* const> outputs, std::uint32_t frames,
                                                      const PluginTransport& transport);

    au_instance* handle_ = nullptr;
    double sample_rate_ = 0.0;
    std::uint32_t max_frames_ = 0;
    bool active_ = false;
};

}  // namespace host

}  // namespace kestrel::audio_unit
