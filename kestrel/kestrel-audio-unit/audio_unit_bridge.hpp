// The Audio Unit bridge's contract: component triples, load modes, and the hosted instance with its
// MIDI and parameter scheduling. Components are found in an in-process registry; Linux has none of
// its own, so creating an instance of an unregistered component fails with a text saying that
// Audio Units are not available on Linux. Tests register components behind the same contract.
//
//   ComponentTriple::parse(type, subtype, manufacturer)   three four-character codes.
//   parse_load_mode(text)                                  "", "in_process", "out_of_process".
//   host::Instance::create(...)                            the registered factory's instance.
//
// Threads: one instance from one thread at a time; the registry from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/kestrel-core/plugin_transport.hpp"

namespace kestrel::audio_unit {

struct AudioUnitError {
    std::string text;
    const std::string& display() const noexcept { return text; }
};

// Type, subtype and manufacturer as four-character codes, first character in the high byte.
struct ComponentTriple {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;

    // Each text exactly four printable ASCII characters, else "component {field} code must be four
    // printable ASCII characters, got '{text}'".
    static std::expected<ComponentTriple, AudioUnitError> parse(std::string_view type,
                                                                std::string_view subtype,
                                                                std::string_view manufacturer);
    // "aufx:dely:appl".
    std::string display() const;

    friend bool operator==(const ComponentTriple&, const ComponentTriple&) = default;
};

enum class LoadMode : std::uint8_t { Automatic, InProcess, OutOfProcess };

// "unknown load mode '{text}' (expected in_process or out_of_process)" for anything else.
std::expected<LoadMode, AudioUnitError> parse_load_mode(std::string_view text);

namespace host {

class Instance {
public:
    virtual ~Instance() = default;

    // Channels are clamped to 16.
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
};

// What a registered component builds: the instance for (rate, channels, max frames, mode).
using ComponentFactory = std::function<std::expected<std::unique_ptr<Instance>, AudioUnitError>(
    double sample_rate, std::uint32_t channels, std::uint32_t max_frames, LoadMode mode)>;

// Makes `component` available to Instance::create (replacing an earlier registration).
void register_component(const ComponentTriple& component, ComponentFactory factory);

}  // namespace host

}  // namespace kestrel::audio_unit
