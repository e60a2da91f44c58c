/*
 * Puts a C interface over the hosting layer, with each hosted unit behind an au_instance handle.
 * Creation finds the component, waits for its instantiation up to a deadline, installs the host
 * callbacks and activates the unit; rendering and MIDI capture work only after an activation has
 * succeeded. The caller sets the transport, schedules events and then renders, and during the
 * render the unit calls back into the same handle for input, transport and MIDI output. Most
 * failures return -1 and leave their text in the handle. The handle has no lock of its own, so
 * calls on one instance must not overlap.
 */
#include "kestrel/kestrel-audio-unit/shim/au_shim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"

namespace p = kestrel::audio_unit::platform;

namespace {

constexpr std::int32_t kMaxChannels = 16;
// Capacity of the capture array, which is allocated at activation so that collecting events during
// a render needs no allocation.
constexpr std::int32_t kCaptureEvents = 4096;
// Bounds the copy into an event's data field, so that field must hold at least this many bytes.
constexpr std::size_t kMaxEventBytes = 16;
constexpr std::int64_t kTwoTo32 = 4294967296LL;

}  // namespace

// The unit's callbacks and the pull function capture this object's address, so it must stay where
// it was allocated until au_instance_release has cleared them.
struct au_instance {
    std::unique_ptr<p::Unit> unit;
    // The four flags hold what the unit offered at the last activation; drop_blocks clears them,
    // and render_block is the gate both render calls check.
    bool render_block = false;
    bool midi_event_block = false;
    bool midi_event_list_block = false;
    bool parameter_block = false;
    p::PullInput pull;
    // Text of the latest failure. A later success does not clear it, so it means something only
    // after a call has reported an error.
    std::string error;
    std::int32_t input_channels = 0;
    std::int32_t output_channels = 0;
    double sample_rate = 0.0;
    std::int32_t max_frames = 0;
    // The caller's input planes, borrowed for the length of one au_render call and null or zero at
    // other times.
    const float* const* current_inputs = nullptr;
    std::int32_t current_input_count = 0;
    std::int32_t current_frames = 0;
    // One list reused by every render, so no list is allocated per block.
    std::unique_ptr<p::AudioBufferList> buffers;
    // A zeroed plane of max_frames floats, handed to the unit for input channels the caller did
    // not supply.
    std::unique_ptr<float[]> silent;
    std::unique_ptr<au_midi_output_event[]> capture;
    std::int32_t capture_count = 0;
    std::int32_t dropped_count = 0;
    bool overflow = false;
    // Block length while au_render_events runs and 0 otherwise; it limits the offsets given to
    // captured events.
    std::int32_t event_frames = 0;
    au_transport transport{};
};

namespace {

std::int32_t fail(au_instance& instance, std::string_view text) {
    instance.error.assign(text);
    return -1;
}

bool usable(const au_instance* instance) { return instance != nullptr && instance->unit != nullptr; }

// Both callbacks read the transport when the unit asks, so they report whatever au_set_transport
// stored last. They hold a raw pointer to the instance and must be cleared before it is freed.
void install_host_blocks(au_instance& instance) {
    au_instance* self = &instance;
    instance.unit->transport_state_block = [self](p::TransportState& state) {
        state.flags = self->transport.playing != 0 ? p::kTransportStateMoving : 0;
        state.sample_position = static_cast<double>(self->transport.position);
        state.cycle_start = 0.0;
        state.cycle_end = 0.0;
        return true;
    };
    instance.unit->musical_context_block = [self](p::MusicalContext& context) {
        const au_transport& t = self->transport;
        // At position 36000, 48000 Hz and 120 beats per minute this gives 0.75 seconds, beat 1.5
        // and 24000 samples per beat. A rate or tempo of zero gives zeros instead of a division by
        // zero.
        const double seconds = t.sample_rate > 0.0 ? static_cast<double>(t.position) / t.sample_rate : 0.0;
        const double beat = seconds * t.tempo / 60.0;
        const double samples_per_beat = t.tempo > 0.0 ? t.sample_rate * 60.0 / t.tempo : 0.0;
        // Measure length in quarter-note beats: 6/8 gives 6 * 4 / 8 = 3. A denominator below 1
        // falls back to 4.
        const double beats_per_measure =
            t.denominator >= 1 ? static_cast<double>(t.numerator) * 4.0 / t.denominator : 4.0;
        context.tempo = t.tempo;
        context.numerator = t.numerator;
        context.denominator = t.denominator;
        context.beat_position = beat;
        // Beat 1.5 at 24000 samples per beat gives (1 - 1.5 + 1) * 24000 = 12000. Exactly on a
        // beat the result is a whole beat, not 0.
        context.sample_offset_to_next_beat =
            static_cast<std::int64_t>((std::floor(beat) - beat + 1.0) * samples_per_beat);
        // The start of the measure that holds the beat: with 3 beats per measure, beat 7.5 gives 3
        // * floor(2.5) = 6.
        context.measure_downbeat =
            beats_per_measure > 0.0 ? beats_per_measure * std::floor(beat / beats_per_measure) : 0.0;
        return true;
    };
}

// Runs inside the unit's render call and appends to the capture array, which
// au_midi_output_event_at reads afterwards.
std::int32_t capture_midi_output(au_instance& instance, std::int64_t time, std::int64_t length,
                                 const std::uint8_t* bytes) {
    if (length < 1 || bytes == nullptr) return p::kStatusParamError;
    // An overlong message is counted and reported to the unit as accepted, so one of them does not
    // fail the whole render.
    if (length > static_cast<std::int64_t>(kMaxEventBytes)) {
        ++instance.dropped_count;
        return 0;
    }
    // Unlike an overlong message, a full array sets a flag that makes au_render_events fail once
    // the unit returns.
    if (instance.capture_count >= kCaptureEvents) {
        instance.overflow = true;
        return p::kStatusTooManyFramesToProcess;
    }
    au_midi_output_event& event = instance.capture[static_cast<std::size_t>(instance.capture_count++)];
    // A negative time is an offset from -4294967296, so -4294967286 means frame 10. Any other time
    // is absolute: 48010 with the transport at 48000 is also frame 10.
    const std::int64_t offset = time < 0 ? time + kTwoTo32 : time - instance.transport.position;
    // Offsets are held inside the block, so in a block of 512 frames the last one is 511. With no
    // event render running, event_frames is 0 and the offset becomes 0.
    const std::int64_t last = instance.event_frames > 0 ? instance.event_frames - 1 : 0;
    event.offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, last));
    event.length = static_cast<std::uint32_t>(length);
    // Clearing the whole field first keeps bytes of an earlier, longer event in this slot from
    // showing behind a shorter one.
    std::memset(event.data, 0, sizeof event.data);
    std::memcpy(event.data, bytes, static_cast<std::size_t>(length));
    return 0;
}

// Copies `count` bytes of `source` (silence when it is null) into `buffer` and zeroes the rest.
void fill(p::AudioBuffer& buffer, const float* source, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer.data);
    // The buffer's own size limits the copy, so a unit that passes a short buffer gets fewer
    // samples rather than an overrun.
    const std::size_t copied = std::min<std::size_t>(count, buffer.byte_size);
    if (source != nullptr) {
        std::memcpy(out, source, copied);
    } else {
        std::memset(out, 0, copied);
    }
    std::memset(out + copied, 0, buffer.byte_size - copied);
}

// The unit asks for input: the caller's planes of the render in progress, silence past them.
std::int32_t pull_input(au_instance& instance, std::uint32_t requested, p::AudioBufferList* list) {
    if (list == nullptr) return p::kStatusParamError;
    // Zero when no au_render is running, so a pull made then finds no input and can only have its
    // own buffers zeroed.
    const auto current = static_cast<std::uint32_t>(std::max(instance.current_frames, 0));
    const std::size_t bytes = static_cast<std::size_t>(std::min(current, requested)) * sizeof(float);
    // The count comes from the unit, while the buffers array has a fixed length.
    const std::uint32_t count = std::min<std::uint32_t>(list->count, p::kMaxBuffers);
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool published =
            instance.current_inputs != nullptr && static_cast<std::int32_t>(i) < instance.current_input_count;
        const float* source = published ? instance.current_inputs[i] : instance.silent.get();
        p::AudioBuffer& buffer = list->buffers[i];
        // The planes are shorter than the request, so they cannot be lent and the unit must bring
        // memory. With 256 frames in progress and 512 requested, 1024 bytes are copied and the
        // rest of the buffer is zeroed.
        if (requested > current) {
            if (buffer.data == nullptr) return p::kStatusTooManyFramesToProcess;
            fill(buffer, source, bytes);
        } else if (buffer.data != nullptr) {
            fill(buffer, source, bytes);
        } else {
            // With no buffer from the unit, the plane itself is lent without a copy. The request
            // is no longer than the current block here, and a block is at most max_frames, so the
            // silent plane is long enough too. The pointer is good only until the render returns.
            buffer.data = const_cast<float*>(source);
            buffer.channels = 1;
            buffer.byte_size = requested * static_cast<std::uint32_t>(sizeof(float));
        }
    }
    return 0;
}

p::TimeStamp time_stamp(const au_instance& instance) {
    return p::TimeStamp{static_cast<double>(instance.transport.position), p::kTimeStampSampleTimeValid};
}

// After this both render calls refuse to run until au_instance_activate succeeds again.
void drop_blocks(au_instance& instance) {
    instance.render_block = false;
    instance.midi_event_block = false;
    instance.midi_event_list_block = false;
    instance.parameter_block = false;
    instance.pull = nullptr;
}

// Modes other than 1 and 2 pass no option bits.
std::uint32_t load_options(std::int32_t load_mode) {
    switch (load_mode) {
        case 1: return p::kInstantiationLoadInProcess;
        case 2: return p::kInstantiationLoadOutOfProcess;
        default: return 0;
    }
}

// What the instantiation's completion hands over; it outlives a waiter that gave up.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    // Set by a waiter that timed out; a completion that sees it leaves the unit to be destroyed
    // with its own argument.
    bool abandoned = false;
    std::unique_ptr<p::Unit> unit;
    std::optional<std::string> error;
};

std::chrono::steady_clock::time_point deadline_after(double seconds) {
    const auto now = std::chrono::steady_clock::now();
    // Written as a negated comparison so that NaN, like zero and negative values, means not
    // waiting at all.
    if (!(seconds > 0.0)) return now;
    // The cap of ten million seconds keeps an infinite or huge timeout from overflowing the
    // clock's integer duration in the cast below.
    const double capped = std::min(seconds, 1.0e7);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(capped));
}

// At most size - 1 bytes of the text, the buffer's last byte zero.
void copy_text(char* buffer, std::size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return;
    // One byte is kept for the terminator: "Compressor" into 8 bytes stores "Compres" and a zero.
    const std::size_t n = std::min(text.size(), size - 1);
    // An empty view may have no data at all: nothing is copied from it.
    if (n != 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // The bytes between the terminator and the last byte are not written, so a caller that wants a
    // clean field clears it beforehand.
    buffer[size - 1] = '\0';
}

}  // namespace

extern "C" {

// A null text is stored as an empty string.
void copy_fixed(char* destination, size_t length, const char* text) {
    copy_text(destination, length, text != nullptr ? std::string_view(text) : std::string_view());
}

// Returns the number of registered components, not the number written, so a call with a null array
// tells how large it must be. The registry may change between two calls, and the second count can
// then exceed the capacity.
int32_t au_component_list(au_component_info* out, int32_t capacity) {
    std::int32_t count = 0;
    for (const p::Component& component : p::components()) {
        if (out != nullptr && count < capacity) {
            au_component_info& info = out[count];
            info.type = component.description.type;
            info.subtype = component.description.subtype;
            info.manufacturer = component.description.manufacturer;
            info.version = component.version;
            copy_fixed(info.name, sizeof info.name, component.name.c_str());
            info.is_v3 = (component.flags & p::kFlagIsV3AudioUnit) != 0 ? 1 : 0;
            info.can_load_in_process = (component.flags & p::kFlagCanLoadInProcess) != 0 ? 1 : 0;
            info.requires_async = (component.flags & p::kFlagRequiresAsyncInstantiation) != 0 ? 1 : 0;
        }
        ++count;
    }
    return count;
}

// Returns a handle the caller must give to au_instance_release, or null with the reason in the
// caller's error buffer, since there is no instance to ask for it.
au_instance* au_instance_create(uint32_t type, uint32_t subtype, uint32_t manufacturer, int32_t load_mode,
                                int32_t channels, int32_t max_frames, char* error, size_t error_size,
                                double sample_rate, double timeout_seconds) {
    const auto refuse = [&](std::string_view text) -> au_instance* {
        copy_text(error, error_size, text);
        return nullptr;
    };
    const std::optional<p::Component> component = p::find_component({type, subtype, manufacturer});
    if (!component) {
        // An empty registry and an unknown triple get different texts, so a caller can tell a
        // platform without units from a wrong identifier.
        return refuse(p::components().empty() ? "Audio Units are not available on Linux"
                                              : "no Audio Unit is registered for that component triple");
    }

    auto pending = std::make_shared<Pending>();
    // Taken before instantiate is called, so time spent inside that call counts against the
    // timeout.
    const auto deadline = deadline_after(timeout_seconds);
    // The mutex must not be held here, because a component built with immediately runs the
    // completion inside this call and the completion locks it.
    component->instantiate(load_options(load_mode),
                           [pending](std::unique_ptr<p::Unit> unit, std::optional<std::string> failure) {
                               std::unique_lock lock(pending->mutex);
                               // Only the first completion counts; one that comes later, or after
                               // the waiter gave up, changes nothing.
                               if (pending->abandoned || pending->done) {
                                   lock.unlock();
                                   return;  // `unit` goes with this call: nothing is left behind.
                               }
                               pending->unit = std::move(unit);
                               pending->error = std::move(failure);
                               pending->done = true;
                               pending->done_changed.notify_all();
                           });
    std::unique_ptr<p::Unit> unit;
    {
        std::unique_lock lock(pending->mutex);
        // The predicate is checked before waiting, so a completion that ran inside instantiate is
        // seen at once, even with a deadline already past.
        if (!pending->done_changed.wait_until(lock, deadline, [&] { return pending->done; })) {
            // Set while the lock is still held, so a completion either delivered before this point
            // or will see the flag; a unit cannot be stored with nobody left to take it.
            pending->abandoned = true;
            return refuse("timed out waiting for the unit to instantiate");
        }
        unit = std::move(pending->unit);
        // A completion with neither a unit nor an error still ends in a text for the caller.
        if (!unit) return refuse(pending->error ? *pending->error : "instantiation returned no unit");
    }

    // The nothrow form turns a failed allocation into a refusal with a text instead of an
    // exception.
    std::unique_ptr<au_instance> instance(new (std::nothrow) au_instance());
    if (!instance) return refuse("could not allocate the instance");
    instance->unit = std::move(unit);
    instance->buffers.reset(new (std::nothrow) p::AudioBufferList());
    if (!instance->buffers) return refuse("could not allocate the render buffer list");
    // Installed ahead of activation, so a unit that asks for the transport while allocating its
    // resources gets an answer, with the zeroed values the instance starts with.
    install_host_blocks(*instance);
    if (au_instance_activate(instance.get(), channels, max_frames, sample_rate) != 0) {
        // The text is copied first because releasing the instance destroys the string it lives in.
        const std::string text = instance->error;
        au_instance_release(instance.release());
        return refuse(text);
    }
    return instance.release();
}

// Can be called again on a live instance to change channels, block size or rate. Old resources are
// released first, so bus formats and the frame limit are set while nothing is allocated. After a
// failure the instance stays valid but refuses to render, and activation may be tried again.
int32_t au_instance_activate(au_instance* instance, int32_t channels, int32_t max_frames,
                             double sample_rate) {
    if (!usable(instance)) return -1;
    p::Unit& unit = *instance->unit;
    unit.deallocate_render_resources();
    drop_blocks(*instance);
    if (max_frames < 1) return fail(*instance, "maximumFramesToRender must be positive");
    // Channels are clamped, so 0 asks for one channel and 20 for sixteen; what standard_format can
    // still refuse is the sample rate.
    const auto format =
        p::standard_format(sample_rate, static_cast<std::uint32_t>(std::clamp(channels, 1, kMaxChannels)));
    if (!format) return fail(*instance, "unsupported sample rate or channel count");
    if (unit.bus_count(p::Direction::Input) > 0) {
        unit.set_bus_enabled(p::Direction::Input, 0, true);
        if (auto set = unit.set_bus_format(p::Direction::Input, 0, *format); !set)
            return fail(*instance, "input bus rejected the canonical format: " + set.error());
    }
    if (unit.bus_count(p::Direction::Output) > 0) {
        unit.set_bus_enabled(p::Direction::Output, 0, true);
        if (auto set = unit.set_bus_format(p::Direction::Output, 0, *format); !set)
            return fail(*instance, "output bus rejected the canonical format: " + set.error());
    }
    // Must be set before the resources are allocated, since the unit may size its buffers from it.
    unit.maximum_frames_to_render = static_cast<std::uint32_t>(max_frames);
    // A unit without an output bus is treated as a MIDI producer. Its capture array is kept across
    // activations, and the output callback is in place before the unit allocates.
    if (unit.bus_count(p::Direction::Output) == 0) {
        if (!instance->capture) {
            instance->capture.reset(new (std::nothrow) au_midi_output_event[kCaptureEvents]());
            if (!instance->capture)
                return fail(*instance, "could not allocate the MIDI output capture buffer");
        }
        unit.midi_output_block = [instance](std::int64_t time, std::uint8_t, std::int64_t length,
                                            const std::uint8_t* bytes) {
            return capture_midi_output(*instance, time, length, bytes);
        };
    }
    if (auto allocated = unit.allocate_render_resources(); !allocated)
        return fail(*instance, "allocateRenderResources failed: " + allocated.error());
    // Asked only now because a unit states which blocks it offers once its resources exist.
    if (!unit.has_render_block()) return fail(*instance, "unit provided no render block");
    instance->render_block = true;
    instance->midi_event_block = unit.has_midi_event_block();
    instance->parameter_block = unit.has_parameter_block();
    instance->midi_event_list_block = unit.has_midi_event_list_block();
    // Channel counts are read back from the unit rather than taken from the request. The input
    // count decides whether au_render offers a pull function, and an output count of 0 is what
    // au_render_events requires.
    instance->input_channels = unit.bus_count(p::Direction::Input) > 0
                                   ? static_cast<std::int32_t>(unit.bus_channels(p::Direction::Input))
                                   : 0;
    instance->output_channels = unit.bus_count(p::Direction::Output) > 0
                                    ? static_cast<std::int32_t>(unit.bus_channels(p::Direction::Output))
                                    : 0;
    instance->sample_rate = sample_rate;
    // A repeated activation with the same block size keeps the existing plane.
    if (!instance->silent || instance->max_frames != max_frames) {
        instance->silent.reset(new (std::nothrow) float[static_cast<std::size_t>(max_frames)]());
        // If the allocation failed, a limit of 0 makes both render calls reject every block size,
        // even though render_block is already set.
        instance->max_frames = instance->silent ? max_frames : 0;
        if (!instance->silent) return fail(*instance, "could not allocate the silent input plane");
    }
    instance->pull = [instance](std::uint32_t&, const p::TimeStamp&, std::uint32_t frames, std::int64_t,
                                p::AudioBufferList* list) { return pull_input(*instance, frames, list); };
    return 0;
}

// Keeps the unit and the instance's buffers, so a later au_instance_activate can start it again.
// Captured events are no longer readable after this.
int32_t au_instance_deactivate(au_instance* instance) {
    if (!usable(instance)) return -1;
    instance->unit->deallocate_render_resources();
    drop_blocks(*instance);
    instance->unit->midi_output_block = nullptr;
    instance->capture_count = 0;
    instance->dropped_count = 0;
    instance->overflow = false;
    instance->event_frames = 0;
    return 0;
}

void au_instance_release(au_instance* instance) {
    if (instance == nullptr) return;
    // The callbacks point into the instance, so they are removed before anything is torn down, and
    // the unit's destructor cannot call back through them.
    if (instance->unit) {
        instance->unit->transport_state_block = nullptr;
        instance->unit->musical_context_block = nullptr;
        instance->unit->midi_output_block = nullptr;
    }
    drop_blocks(*instance);
    // The unit goes first, explicitly: as the first member it would otherwise be destroyed last,
    // after the buffers and planes it may still refer to.
    instance->unit.reset();
    delete instance;
}

// The pointer belongs to the instance and holds until its next failure or its release. It is an
// empty string if nothing has failed.
const char* au_instance_error(au_instance* instance) {
    return instance == nullptr ? "null instance" : instance->error.c_str();
}

// Any nonzero direction means input and zero means output, the reverse of the order in the
// Direction enum.
int32_t au_instance_bus_channels(au_instance* instance, int32_t direction) {
    if (instance == nullptr) return 0;
    return direction != 0 ? instance->input_channels : instance->output_channels;
}

int32_t au_instance_accepts_midi(au_instance* instance) {
    if (!usable(instance)) return 0;
    return instance->midi_event_block || instance->midi_event_list_block ? 1 : 0;
}

int32_t au_instance_param_count(au_instance* instance) {
    if (!usable(instance)) return 0;
    const p::ParameterTree* tree = instance->unit->parameter_tree();
    return tree != nullptr ? static_cast<std::int32_t>(tree->all_parameters.size()) : 0;
}

// Indexes run from 0 to au_instance_param_count - 1 in tree order, while scheduling and value
// texts go by the address returned here.
int32_t au_instance_param_info(au_instance* instance, int32_t index, au_param_info* out) {
    if (!usable(instance) || out == nullptr) return -1;
    const p::ParameterTree* tree = instance->unit->parameter_tree();
    if (tree == nullptr) return fail(*instance, "unit has no parameter tree");
    if (index < 0 || static_cast<std::size_t>(index) >= tree->all_parameters.size())
        return fail(*instance, "parameter index out of range");
    const p::Parameter& param = tree->all_parameters[static_cast<std::size_t>(index)];
    *out = au_param_info{};
    // The record was zeroed just above, so the fixed-size text fields have no stale bytes behind
    // their terminators.
    out->address = param.address;
    copy_fixed(out->identifier, sizeof out->identifier, param.identifier.c_str());
    copy_fixed(out->display_name, sizeof out->display_name, param.display_name.c_str());
    out->value = param.value;
    out->min_value = param.min_value;
    out->max_value = param.max_value;
    out->unit = param.unit;
    out->flags = param.flags;
    return 0;
}

// Returns 0 with the text, -1 for a failed call, or -2 when the parameter has no text for this
// value, in which case the error text is left alone.
int32_t au_instance_param_string(au_instance* instance, uint64_t address, char* out, size_t length,
                                 float value) {
    if (!usable(instance) || out == nullptr || length == 0) return -1;
    // Emptied first, so each later failing return leaves a valid empty string.
    copy_fixed(out, length, "");
    p::ParameterTree* tree = instance->unit->parameter_tree();
    if (tree == nullptr) return fail(*instance, "unit has no parameter tree");
    const p::Parameter* param = tree->parameter_with_address(address);
    if (param == nullptr) return fail(*instance, fmt::format("no parameter at address {}", address));
    if (!param->value_strings.empty()) {
        // The string list starts at the minimum value: with a minimum of 1, the value 2.6 rounds
        // to index 2, the third string.
        const double index = std::round(static_cast<double>(value) - static_cast<double>(param->min_value));
        // The negated comparison also turns away NaN, which must not reach the cast to an index.
        if (!(index >= 0.0) || index >= static_cast<double>(param->value_strings.size())) return -2;
        copy_fixed(out, length, param->value_strings[static_cast<std::size_t>(index)].c_str());
        return 0;
    }
    if ((param->flags & p::kParameterFlagValuesHaveStrings) != 0 && param->string_from_value) {
        const std::optional<std::string> text = param->string_from_value(value);
        if (!text) return -2;
        copy_fixed(out, length, text->c_str());
        return 0;
    }
    return -2;
}

int32_t au_instance_latency_samples(au_instance* instance) {
    if (!usable(instance)) return 0;
    const double rate = instance->sample_rate > 0.0 ? instance->sample_rate : 48000.0;
    const double samples = instance->unit->latency_seconds() * rate;
    // Covers NaN as well as zero and negative latencies.
    if (!(samples > 0.0)) return 0;
    // Checked before the cast, because converting a double outside the integer's range is
    // undefined. Below the limit the result is rounded, so 72.6 samples become 73.
    if (samples >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(samples + 0.5);
}

int32_t au_instance_set_state(au_instance* instance, const uint8_t* bytes, uint64_t length) {
    if (!usable(instance)) return -1;
    // An absent or empty blob counts as success and leaves the unit's state as it is.
    if (bytes == nullptr || length == 0) return 0;
    auto restored = instance->unit->set_full_state(std::span(bytes, static_cast<std::size_t>(length)));
    if (!restored) {
        return fail(*instance,
                    "state blob is not a property-list dictionary: " +
                        (restored.error().empty() ? std::string("unknown error") : restored.error()));
    }
    return 0;
}

// The transport is copied and the shim does not advance it, so the caller sets the new position
// before each block. It supplies the render time stamp, the answers to the unit's callbacks and
// the base for absolute MIDI event times.
void au_set_transport(au_instance* instance, const au_transport* transport) {
    if (instance != nullptr && transport != nullptr) instance->transport = *transport;
}

// Renders one block into the caller's planes, each of which must hold the given number of frames.
// Units without an output bus go through au_render_events instead.
int32_t au_render(au_instance* instance, const float* const* inputs, int32_t input_count,
                  float* const* outputs, int32_t output_count, int32_t frames) {
    if (!usable(instance)) return -1;
    if (!instance->render_block)
        return fail(*instance, "render on an instance with no allocated render resources");
    if (outputs == nullptr || output_count < 1 || output_count > kMaxChannels)
        return fail(*instance, "output channel count out of range");
    if (input_count > kMaxChannels) return fail(*instance, "input channel count out of range");
    // Besides the unit's own limit, this keeps the silent plane long enough for any pull during
    // the block.
    if (frames < 1 || frames > instance->max_frames)
        return fail(*instance, "block size exceeds maximumFramesToRender");

    const auto plane_bytes = static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(sizeof(float));
    p::AudioBufferList& list = *instance->buffers;
    list.count = static_cast<std::uint32_t>(output_count);
    // The unit is offered the caller's planes to write into directly; it may also point the list
    // at memory of its own, which the loop after the render handles.
    for (std::int32_t c = 0; c < output_count; ++c)
        list.buffers[c] = p::AudioBuffer{1, plane_bytes, outputs[c]};
    const p::TimeStamp stamp = time_stamp(*instance);
    // Published just for the duration of the render call, during which pull_input reads them.
    instance->current_inputs = inputs;
    instance->current_input_count = inputs != nullptr ? std::max(input_count, 0) : 0;
    instance->current_frames = frames;
    std::uint32_t flags = 0;
    // A unit without an input bus gets a null pull function.
    const p::PullInput* pull = instance->input_channels > 0 ? &instance->pull : nullptr;
    const std::int32_t status =
        instance->unit->render(flags, stamp, static_cast<std::uint32_t>(frames), 0, list, pull);
    // Withdrawn before the status is checked, so a failed render does not leave pointers to the
    // caller's memory behind either.
    instance->current_inputs = nullptr;
    instance->current_input_count = 0;
    instance->current_frames = 0;
    if (status != 0) return fail(*instance, fmt::format("renderBlock failed with status {}", status));

    for (std::int32_t c = 0; c < output_count; ++c) {
        p::AudioBuffer& buffer = list.buffers[c];
        // A plane the unit wrote in place needs no copy, and a null buffer has nothing to copy
        // from.
        if (buffer.data == nullptr || buffer.data == outputs[c]) continue;
        // For 256 frames the plane is 1024 bytes; if the unit reports only 512, those are copied
        // and the other 512 zeroed.
        const std::size_t copied = std::min<std::size_t>(buffer.byte_size, plane_bytes);
        std::memcpy(outputs[c], buffer.data, copied);
        std::memset(reinterpret_cast<unsigned char*>(outputs[c]) + copied, 0, plane_bytes - copied);
    }
    return 0;
}

// Runs the unit for its MIDI output alone, with no buffers and no input. The events stay readable
// until the next event render or deactivation.
int32_t au_render_events(au_instance* instance, int32_t frames) {
    if (!usable(instance) || !instance->render_block) return -1;
    if (instance->output_channels != 0 || !instance->capture)
        return fail(*instance, "event-only render requires a unit with no audio output bus");
    if (frames < 1 || frames > instance->max_frames)
        return fail(*instance, "block size exceeds maximumFramesToRender");
    const p::TimeStamp stamp = time_stamp(*instance);
    p::AudioBufferList& list = *instance->buffers;
    list.count = 0;
    // The previous block's events are discarded here, so they must have been read by now.
    instance->capture_count = 0;
    instance->dropped_count = 0;
    instance->overflow = false;
    // Set before the unit runs, because capture_midi_output clamps each offset to this length.
    instance->event_frames = frames;
    std::uint32_t flags = 0;
    const std::int32_t status =
        instance->unit->render(flags, stamp, static_cast<std::uint32_t>(frames), 0, list, nullptr);
    instance->event_frames = 0;
    if (status != 0) return fail(*instance, fmt::format("event renderBlock failed with status {}", status));
    // Checked even when the unit reported success, as it may ignore the status its output callback
    // returned. The first 4096 events remain readable.
    if (instance->overflow) return fail(*instance, "MIDI output exceeded the fixed render buffer");
    return 0;
}

int32_t au_midi_output_count(au_instance* instance) {
    return instance != nullptr ? instance->capture_count : 0;
}

// Number of messages longer than 16 bytes left out of the last event render; the render itself
// does not fail because of them.
int32_t au_midi_output_dropped(au_instance* instance) {
    return instance != nullptr ? instance->dropped_count : 0;
}

int32_t au_midi_output_event_at(au_instance* instance, int32_t index, au_midi_output_event* out,
                                uint64_t width) {
    if (instance == nullptr || out == nullptr || index < 0 || index >= instance->capture_count) return -1;
    // The caller passes its own size of the record, so a build with a different layout is refused
    // before anything is written to its memory.
    if (width != sizeof(au_midi_output_event))
        return fail(*instance, "au_midi_output_event width disagrees across the boundary");
    *out = instance->capture[static_cast<std::size_t>(index)];
    return 0;
}

// The offset is in frames and is encoded relative to kEventSampleTimeImmediate, not to the
// transport position. Raw bytes are preferred when the unit takes them; the packet list is the
// fallback.
int32_t au_schedule_midi(au_instance* instance, int32_t offset, const uint8_t* bytes, int32_t length) {
    if (!usable(instance)) return -1;
    if (bytes == nullptr || length < 1) return fail(*instance, "empty MIDI message");
    const std::int64_t time = p::kEventSampleTimeImmediate + offset;
    if (instance->midi_event_block) {
        instance->unit->schedule_midi_event(time, 0, std::span(bytes, static_cast<std::size_t>(length)));
        return 0;
    }
    if (!instance->midi_event_list_block) return fail(*instance, "unit accepts no MIDI events");
    const std::uint8_t status = bytes[0];
    // System messages, from 0xF0 up, and a leading data byte are refused on this path only; the
    // byte path above passes them on.
    if (status < 0x80 || status > 0xEF)
        return fail(*instance, "only channel-voice messages have a universal-packet form here");
    const std::uint32_t data1 = length > 1 ? bytes[1] : 0;
    const std::uint32_t data2 = length > 2 ? bytes[2] : 0;
    // Builds a MIDI 1.0 channel-voice packet in group 0: the bytes 90 3C 64 become 0x20903C64. A
    // missing data byte counts as 0, so C0 05 becomes 0x20C00500.
    const std::uint32_t word =
        0x20000000u | static_cast<std::uint32_t>(status) << 16 | (data1 & 0x7F) << 8 | (data2 & 0x7F);
    p::MidiEventList list;
    p::MidiEventPacket* packet = p::event_list_init(list, p::kMidiProtocol1);
    // The packet's own time stays 0, since the event time goes with the schedule call.
    packet = p::event_list_add(list, sizeof list, packet, 0, std::span(&word, 1));
    if (packet == nullptr) return fail(*instance, "could not build the MIDI event list");
    const std::int32_t result = instance->unit->schedule_midi_event_list(time, 0, list);
    if (result != 0)
        return fail(*instance, fmt::format("scheduleMIDIEventListBlock failed with status {}", result));
    return 0;
}

int32_t au_schedule_param(au_instance* instance, uint64_t address, int32_t offset, float value) {
    if (!usable(instance)) return -1;
    p::ParameterTree* tree = instance->unit->parameter_tree();
    if (tree == nullptr) return fail(*instance, "unit has no parameter tree");
    p::Parameter* param = tree->parameter_with_address(address);
    if (param == nullptr) return fail(*instance, fmt::format("no parameter at address {}", address));
    // The value is held to the parameter's range, so 1.5 on a range of 0 to 1 is sent as 1.
    const float clamped = std::min(std::max(value, param->min_value), param->max_value);
    if (instance->parameter_block) {
        instance->unit->schedule_parameter(p::kEventSampleTimeImmediate + offset, 0, address, clamped);
    } else {
        // Without a parameter block the value is written to the tree at once and the offset has no
        // effect.
        param->value = clamped;
    }
    return 0;
}

}  // extern "C"
