// The Audio Unit bridge: four-character codes and component triples with their texts, the
// component listing and the hosted instance with its MIDI and parameter scheduling. Components come
// only from an in-process registry: Linux has no Audio Units, so in every program the listing is
// empty and creating an instance fails with "Audio Units are not available on Linux"; tests
// register in-process units behind the same contract.
//
//   four_cc_text(code), parse_four_cc(text)               text order, first character high.
//   ComponentTriple::parse(type, subtype, manufacturer)   "{label}: {code error}" on the first bad one.
//   list_components()                                     the registered components, in order.
//   host::Instance::create(...)                           the registered factory's instance.
//
// Threads: one instance from one thread at a time; the registry from any thread.
#pragma once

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

// Every registered component, in registration order; empty in every program.
std::expected<std::vector<ComponentInfo>, AudioUnitError> list_components();

namespace host {

class Instance {
public:
    virtual ~Instance() = default;

    // Channels are clamped to 16. Failures read "{triple display}: {cause}": "Audio Units are not
    // available on Linux" while nothing is registered, else "no Audio Unit is registered for that
    // component triple" or the unit's own text.
    static std::expected<std::unique_ptr<Instance>, AudioUnitError> create(
        std::chrono::milliseconds timeout, double sample_rate, const ComponentTriple& component,
        std::uint32_t channels, std::uint32_t max_frames, LoadMode mode);

    virtual std::expected<void, AudioUnitError> activate(std::uint32_t channels,
                                                         std::uint32_t max_block_frames,
                                                         double sample_rate) = 0;
    virtual void deactivate() = 0;
    virtual bool is_active() const = 0;
    virtual std::uint32_t input_channels() const = 0;
    virtual std::uint32_t output_channels() const = 0;
    virtual bool accepts_midi() const = 0;
    virtual std::expected<void, AudioUnitError> render(std::span<const float* const> inputs,
                                                       std::span<float* const> outputs, std::uint32_t frames,
                                                       const PluginTransport& transport) = 0;
    // One MIDI 1.0 message at a sample offset of the next render.
    virtual std::expected<void, AudioUnitError> schedule_midi(std::uint32_t sample_offset,
                                                              std::span<const std::uint8_t> message) = 0;
    virtual std::expected<void, AudioUnitError> schedule_param(std::uint64_t address,
                                                               std::uint32_t sample_offset, float value) = 0;
    virtual std::expected<void, AudioUnitError> set_state(std::span<const std::uint8_t> state) = 0;
    // The unit's parameters in the order of its tree; none by default.
    virtual std::vector<ParamInfo> params() const { return {}; }
    // The unit's text for `value` of the parameter at `address`, when it has one.
    virtual std::optional<std::string> query_param_string(std::uint64_t, float) const { return std::nullopt; }
    virtual std::uint32_t latency_samples() const { return 0; }
};

// What a registered component builds: the instance for (rate, channels, max frames, mode).
using ComponentFactory = std::function<std::expected<std::unique_ptr<Instance>, AudioUnitError>(
    double sample_rate, std::uint32_t channels, std::uint32_t max_frames, LoadMode mode)>;

// Makes a component listed and available to Instance::create (replacing an earlier registration
// of its triple, in place).
void register_component(const ComponentInfo& info, ComponentFactory factory);
void register_component(const ComponentTriple& component, ComponentFactory factory);

}  // namespace host

}  // namespace kestrel::audio_unit
