/*
 * Gives the tests a unit that follows a script: each call records what arrived, then refuses,
 * hands over to a callback or does a small default job. A test sets the fields before the host
 * sees the unit and reads the records back through a raw pointer after driving the bridge.
 * Registration wraps a factory as an immediate instantiation, so a unit built here is reached
 * through the same registry lookup as any other component.
 */
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

#include <algorithm>
#include <utility>

namespace kestrel::audio_unit::testing {

// Reports destruction through a flag outside the unit, since the unit's own fields cannot be read
// once it is gone. The flag must outlive the unit.
ScriptedUnit::~ScriptedUnit() {
    if (destroyed != nullptr) *destroyed = true;
}

std::uint32_t ScriptedUnit::bus_count(platform::Direction direction) const {
    return direction == platform::Direction::Input ? input_buses : output_buses;
}

std::expected<void, std::string> ScriptedUnit::set_bus_format(platform::Direction direction,
                                                              std::uint32_t bus,
                                                              const platform::Format& format) {
    // Refusing before the base call means a refused format never reaches the base class.
    if (refuse_format) return std::unexpected(*refuse_format);
    return Unit::set_bus_format(direction, bus, format);
}

std::expected<void, std::string> ScriptedUnit::allocate_render_resources() {
    if (refuse_allocation) return std::unexpected(*refuse_allocation);
    // Only successful allocations are recorded, so a refused one leaves no entry.
    allocations.push_back(maximum_frames_to_render);
    return {};
}

std::int32_t ScriptedUnit::render(std::uint32_t& flags, const platform::TimeStamp& time, std::uint32_t frames,
                                  std::int64_t bus, platform::AudioBufferList& buffers,
                                  const platform::PullInput* pull) {
    // Stored ahead of the callback, so a test can tell from this field whether the unit was
    // reached, whichever path renders.
    last_time = time;
    if (on_render) return on_render(*this, frames, buffers, pull);
    // The pull writes into the output list itself, so the gain below works in place. A nonzero
    // status ends the render with the samples left unscaled.
    if (pull != nullptr) {
        if (const std::int32_t status = (*pull)(flags, time, frames, bus, &buffers); status != 0)
            return status;
    }
    // With nothing to pull from, planes are zeroed so that stale samples do not pass for output.
    // Planes without memory are skipped.
    for (std::uint32_t c = 0; c < buffers.count; ++c) {
        auto* samples = static_cast<float*>(buffers.buffers[c].data);
        if (samples == nullptr) continue;
        if (pull == nullptr) {
            std::fill_n(samples, frames, 0.0f);
        } else if (gain != 1.0f) {
            for (std::uint32_t i = 0; i < frames; ++i) samples[i] *= gain;
        }
    }
    return 0;
}

std::int32_t ScriptedUnit::schedule_midi_event(std::int64_t time, std::uint8_t,
                                               std::span<const std::uint8_t> bytes) {
    // Bytes fill the second field and event lists fill the third, so the empty one tells which
    // entry point was used.
    midi.push_back(Event{time, {bytes.begin(), bytes.end()}, {}});
    return 0;
}

std::int32_t ScriptedUnit::schedule_midi_event_list(std::int64_t time, std::uint8_t,
                                                    const platform::MidiEventList& list) {
    midi.push_back(Event{time, {}, {list.packet.words, list.packet.words + list.packet.word_count}});
    return 0;
}

void ScriptedUnit::schedule_parameter(std::int64_t, std::uint32_t, std::uint64_t address, float value) {
    // Time and ramp length are dropped; only the address and value can be checked.
    scheduled_params.emplace_back(address, value);
}

std::expected<void, std::string> ScriptedUnit::set_full_state(std::span<const std::uint8_t> state) {
    if (refuse_state) return std::unexpected(*refuse_state);
    // Just the size is kept, not the content.
    states.push_back(state.size());
    return {};
}

void register_unit(const ComponentTriple& triple, std::function<std::unique_ptr<platform::Unit>()> make,
                   std::string name, std::uint32_t version) {
    // The factory runs again for each instantiation, so it must be callable repeatedly and return
    // a new unit each time.
    platform::register_component(platform::Component{
        .description = {triple.type, triple.subtype, triple.manufacturer},
        .version = version,
        .name = std::move(name),
        .instantiate = platform::immediately(
            [make = std::move(make)](std::uint32_t)
                -> std::expected<std::unique_ptr<platform::Unit>, std::string> { return make(); }),
    });
}

ComponentTriple triple(const char* type, const char* subtype, const char* manufacturer) {
    // A malformed code yields the default triple instead of an error.
    return ComponentTriple::parse(type, subtype, manufacturer).value_or(ComponentTriple{});
}

platform::Parameter parameter(std::uint64_t address, float value, float min, float max, std::uint32_t unit) {
    platform::Parameter param;
    param.address = address;
    param.identifier = "id" + std::to_string(address);
    param.display_name = "P";
    param.value = value;
    param.min_value = min;
    param.max_value = max;
    param.unit = unit;
    return param;
}

}  // namespace kestrel::audio_unit::testing
