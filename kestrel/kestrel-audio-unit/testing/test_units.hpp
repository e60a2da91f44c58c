// In-process Audio Units for tests: a scripted unit whose buses, blocks, refusals, parameters and
// render are plain fields, and the registration of units under a triple in the registry under the
// shim. The unit records the MIDI, parameters and states it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"

namespace kestrel::audio_unit::testing {

namespace platform = kestrel::audio_unit::platform;

class ScriptedUnit : public platform::Unit {
public:
    using Render =
        std::function<std::int32_t(ScriptedUnit& unit, std::uint32_t frames,
                                   platform::AudioBufferList& buffers, const platform::PullInput* pull)>;

    std::uint32_t input_buses = 1;
    std::uint32_t output_buses = 1;
    std::optional<std::string> refuse_format;      // every bus format is refused with it
    std::optional<std::string> refuse_allocation;  // render resources are refused with it
    std::optional<std::string> refuse_state;       // every full state is refused with it
    bool render_block = true;
    bool midi_event_block = false;
    bool midi_event_list_block = false;
    bool parameter_block = false;
    std::optional<platform::ParameterTree> tree;
    double latency = 0.0;
    // Without one, the unit pulls its input into the output list and scales it by `gain`.
    Render on_render;
    float gain = 1.0f;

    // What the unit received.
    struct Event {
        std::int64_t time = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> words;  // event lists
        friend bool operator==(const Event&, const Event&) = default;
    };
    std::vector<Event> midi;
    std::vector<std::pair<std::uint64_t, float>> scheduled_params;
    std::vector<std::size_t> states;
    std::vector<std::uint32_t> allocations;  // maximum frames at each allocation
    platform::TimeStamp last_time;
    bool* destroyed = nullptr;

    ~ScriptedUnit() override;

    std::uint32_t bus_count(platform::Direction direction) const override;
    std::expected<void, std::string> set_bus_format(platform::Direction direction, std::uint32_t bus,
                                                    const platform::Format& format) override;
    std::expected<void, std::string> allocate_render_resources() override;
    bool has_render_block() const override { return render_block; }
    bool has_midi_event_block() const override { return midi_event_block; }
    bool has_midi_event_list_block() const override { return midi_event_list_block; }
    bool has_parameter_block() const override { return parameter_block; }
    std::int32_t render(std::uint32_t& flags, const platform::TimeStamp& time, std::uint32_t frames,
                        std::int64_t bus, platform::AudioBufferList& buffers,
                        const platform::PullInput* pull) override;
    std::int32_t schedule_midi_event(std::int64_t time, std::uint8_t cable,
                                     std::span<const std::uint8_t> bytes) override;
    std::int32_t schedule_midi_event_list(std::int64_t time, std::uint8_t cable,
                                          const platform::MidiEventList& list) override;
    void schedule_parameter(std::int64_t time, std::uint32_t ramp, std::uint64_t address,
                            float value) override;
    platform::ParameterTree* parameter_tree() override { return tree ? &*tree : nullptr; }
    std::expected<void, std::string> set_full_state(std::span<const std::uint8_t> state) override;
    double latency_seconds() const override { return latency; }
};

// Registers `make` under the triple, instantiated at once on the calling thread.
void register_unit(const ComponentTriple& triple, std::function<std::unique_ptr<platform::Unit>()> make,
                   std::string name = "", std::uint32_t version = 0);

ComponentTriple triple(const char* type, const char* subtype, const char* manufacturer);

// A parameter at `address` from `min` to `max`.
platform::Parameter parameter(std::uint64_t address, float value, float min, float max,
                              std::uint32_t unit = 0);

}  // namespace kestrel::audio_unit::testing
