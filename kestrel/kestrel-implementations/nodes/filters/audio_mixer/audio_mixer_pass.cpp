// The mixer's scaffold hooks: the layout and constant stages at prepare, the output reservation,
// and one mixed block per execute.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-core/mix_passes.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Turns the controls and the pins' declared channel layout into gain stages, then uses them to mix
// the inputs' F32 buffers into one output buffer. do_prepare fixes the layout in cache_ and has
// derive_into work out the stages at time 0. do_reserve sizes the output memory from that layout,
// so it fails when no prepare came first. do_execute copies the cache, re-derives it when the
// control revision has moved, waits until the inputs have produced, and mixes or takes a shortcut
// by classification. Stages flagged as varying are rebuilt per block by assemble_block, while the
// others come from the cache. The result leaves through publish or publish_planar, and both end in
// attach_output.
#define KESTREL_PASS_FN(name) "kestrel_implementations::nodes::filters::audio_mixer::" name

namespace controls = audio_mixer_controls;

namespace {

constexpr std::string_view kAudioMixerPassLogTarget = "kestrel_implementations::nodes::filters::audio_mixer";
// Ties do_reserve to publish: the memory reserved under this tag is looked up under the same tag
// when the interleaved output is written.
constexpr std::string_view kMemoryTag = "memory";
// Serves both as the number of bus lanes to loop over and as the highest position code that counts
// as canonical, because lane i carries the position with code i + 1.
constexpr std::uint32_t kBus = static_cast<std::uint32_t>(kCanonicalBusWidth);

// A publish's outcome as the pass's pending flag: false once published.
KestrelResult<bool> published(KestrelResult<void> outcome) {
    // An error goes on unchanged, so a failed publish ends the execute call as a failure and does
    // not leave the request pending.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return false;
}

// Covers two states: no layout in the cache at all, and a classification other than Silent that
// has no stages to mix with.
KestrelError not_assembled() {
    return make_error(ErrorType::InvalidState, "AudioMixer executed before prepare assembled its cache",
                      KESTREL_PASS_FN("do_execute"));
}

// ---- constant reads at time 0

const Timestamp kTimeZero{0.0, kControlSetTimebase};

// Reads a control at time 0. The fallback stands both for a control that has no value and for one
// whose value is not a float. Callers pass 1.0 for master gains and 0.0 for coefficients, so an
// unset master leaves the level alone and an unset coefficient contributes nothing.
float float_at(const ControlNest& nest, const ControlAddress& address, float fallback) {
    std::optional<EvaluatedValue> value = nest.query_value_at(address, kTimeZero);
    if (!value) return fallback;
    const float* f = value->as_float();
    return f ? *f : fallback;
}

// A missing control, or one holding something other than a bool, reads as false, so an input
// without mute or solo controls is neither muted nor soloed.
bool bool_at(const ControlNest& nest, const ControlAddress& address) {
    std::optional<EvaluatedValue> value = nest.query_value_at(address, kTimeZero);
    if (!value) return false;
    const bool* b = std::get_if<bool>(&value->value);
    return b ? *b : false;
}

// A nest that does not exist counts as constant. The reads at time 0 then give fallbacks, and
// those hold for the whole stream.
bool nest_varies(const ControlNest& root, const ControlNestId& id) {
    const ControlNest* nest = root.query_nest(id);
    return nest != nullptr && nest->has_time_varying();
}

// The ordinal is the input's input_index, not its place in layout.inputs. The two differ once an
// input without a declared channel count is left out of the layout.
ControlNestId input_nest(std::uint32_t ordinal) { return ControlNestId{{controls::kInput, ordinal}}; }

// An empty slot is not canonical, and neither is a code outside 1 to kBus. Canonical slots take
// their lane coefficients from the controls, the others from the lane rows the layout carries.
bool is_canonical(const ChannelPositions::Slot& slot) {
    return slot && code_of(*slot) >= 1 && code_of(*slot) <= kBus;
}

// The highest live output code, the width of the output stage's rows.
std::uint32_t output_width(const ChannelPositions& output) {
    // The width follows the highest code, not the number of live positions, because column o
    // belongs to code o + 1. Live codes 1 and 4 give a width of 4, with columns for codes 2 and 3
    // in between. A layout without live positions gives 0.
    std::uint32_t width = 0;
    for (ChannelPosition p : output.get_live_positions()) width = std::max<std::uint32_t>(width, code_of(p));
    return width;
}

// The lane rows of one input as the controls and the layout give them.
std::vector<std::vector<float>> lane_rows_at_zero(const ControlNest& nest, const MixerInputLayout& input) {
    const auto& slots = input.positions.slots();
    // One row per slot, dead ones included, so that a row's index stays the slot's index. A dead
    // slot keeps an empty row, as does a non-canonical slot for which the layout has no row.
    std::vector<std::vector<float>> rows(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (!slots[s]) continue;
        if (is_canonical(slots[s])) {
            rows[s].resize(kBus);
            for (std::uint32_t j = 0; j < kBus; ++j)
                rows[s][j] = float_at(
                    nest, controls::lane_coefficient(input.input_index, static_cast<std::uint32_t>(s), j),
                    0.0f);
        } else if (s < input.lane_rows.size()) {
            // A position outside the bus has no lane coefficients among the controls, so its row
            // comes from the lane matrix resolved with the layout.
            rows[s] = input.lane_rows[s];
        }
    }
    return rows;
}

// ---- block gains

// One gain over a block: a constant, or segments covering the block.
struct BlockGain {
    // Decides which of the other two fields counts: value while false, segments while true. Code
    // that reads value must test this first, since gain_over leaves value at 0.0 for a varying
    // gain.
    bool varying = false;
    float value = 0.0f;
    std::vector<RampSegment> segments;
};

// Leaves the segment list empty; a constant needs none to cover the block, whatever its length.
BlockGain constant_gain(float value) { return BlockGain{false, value, {}}; }

// The frames of one block on the control time line. The start and step serve the range query on
// the nest, while first, the start as a whole sample number, serves the look-up of segments within
// the conformed points.
struct BlockWindow {
    Timestamp start;
    Timestamp step;
    std::int64_t first = 0;
    std::uint64_t frames = 0;
};

// The segments covering the block, counted first so that the list is allocated once whatever the
// number of points in the block.
std::vector<RampSegment> float_segments(const ConformedControlPoints& points, const BlockWindow& window) {
    std::vector<RampSegment> segments;
    std::size_t count = 0;
    // The first pass only counts and the second one stores. Both walk the same points from the
    // same start, so the count from the first is exactly the room the second needs.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) segments.reserve(count);
        std::uint64_t covered = 0;
        while (covered < window.frames) {
            // Saturates so that a block near the end of the sample range stays at the last sample
            // number and does not wrap to a negative one.
            const std::int64_t at =
                velmora::num::saturating_add(window.first, static_cast<std::int64_t>(covered));
            std::optional<ConformedControlPoints::FloatSegment> segment = points.query_float_segment_at(at);
            if (!segment)
                velmora::invariant_broken("a Float control's conformed points yield a FloatSegment");
            const std::uint64_t left = window.frames - covered;
            // A segment reaches to its own end or to the end of the block, whichever comes first.
            // With 100 frames, a first segment with 30 samples remaining and a second with 500,
            // the lengths are 30 and 70. A remaining count of zero or less still yields 1, because
            // a length of 0 would keep covered from advancing and the loop would not end.
            const std::uint64_t length =
                segment->remaining <= 0
                    ? 1
                    : std::min<std::uint64_t>(static_cast<std::uint64_t>(segment->remaining), left);
            if (pass == 0) {
                ++count;
            } else {
                // The value is the one at this segment's first sample within the block, so a block
                // that begins in the middle of a ramp starts at the ramp's current level.
                segments.push_back(RampSegment{length, segment->value, segment->slope});
            }
            covered += length;
        }
    }
    return segments;
}

// Evaluates one gain over the whole window. A control without a value, a constant that is not a
// float and varying points of another variant all become the constant fallback, which lets the
// callers combine gains without checking for failures.
BlockGain gain_over(const ControlNest& nest, const ControlAddress& address, float fallback,
                    const BlockWindow& window) {
    std::optional<ControlOverRange> range =
        nest.query_range_at(address, window.start, window.step, window.frames);
    if (!range) return constant_gain(fallback);
    // A control can be constant over this window even though its nest holds keyframes elsewhere.
    // Taking it as a constant lets combine fold it into one number.
    if (const EvaluatedValue* constant = range->constant()) {
        const float* f = constant->as_float();
        return constant_gain(f ? *f : fallback);
    }
    const ConformedControlPoints* points = range->varying();
    if (points == nullptr || points->variant() != ControlVariant::Float) return constant_gain(fallback);
    return BlockGain{true, 0.0f, float_segments(*points, window)};
}

std::vector<RampSegment> scaled(std::vector<RampSegment> segments, float k) {
    for (RampSegment& s : segments) {
        s.start *= k;
        s.step *= k;
    }
    return segments;
}

// Multiplies a master gain with a coefficient and keeps the result as simple as it can: two
// constants give a constant, a constant and a ramp give a scaled ramp, and two ramps give a
// product.
VaryingCoeff combine(const BlockGain& master, const BlockGain& coefficient) {
    if (!master.varying && !coefficient.varying) {
        // Zero is tested before multiplying so that the result is exactly +0. The plain product 0
        // × −1 would be −0, and 0 times an infinite gain would be NaN.
        if (master.value == 0.0f || coefficient.value == 0.0f) return VaryingCoeff::constant(0.0f);
        return VaryingCoeff::constant(master.value * coefficient.value);
    }
    if (!master.varying) {
        // A master held at zero silences the coefficient whatever its ramp does, so the ramp is
        // dropped in favour of a constant.
        if (master.value == 0.0f) return VaryingCoeff::constant(0.0f);
        return VaryingCoeff::ramp(scaled(coefficient.segments, master.value));
    }
    if (!coefficient.varying) {
        if (coefficient.value == 0.0f) return VaryingCoeff::constant(0.0f);
        return VaryingCoeff::ramp(scaled(master.segments, coefficient.value));
    }
    // The product of two lines is a curve, which no single start and step can describe, so both
    // segment lists are handed on.
    return VaryingCoeff::product(master.segments, coefficient.segments);
}

// For the canonical stage, which has no master gain to combine with.
VaryingCoeff alone(const BlockGain& gain) {
    return gain.varying ? VaryingCoeff::ramp(gain.segments) : VaryingCoeff::constant(gain.value);
}

// ---- input buffers

KestrelResult<std::span<const float>> interleaved_samples(const IHostAudioBuffer& buffer, std::size_t index) {
    // Plane 0 holds all channels of an interleaved buffer. The returned span points into the
    // buffer's own storage, so the buffer has to be held for as long as the samples are read;
    // do_execute holds it in gather_.buffers. The index only names the input in the error.
    const HostAudioBufferDescriptor descriptor = buffer.get_host_audio_buffer_descriptor();
    if (descriptor.sample_format != AudioSampleFormat::F32) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("AudioMixer input {}: sample format {} is not F32",
                                                      index, debug(descriptor.sample_format)),
                                          KESTREL_PASS_FN("do_execute")));
    }
    const HostAudioPlane plane = buffer.realize_for_read(0);
    return std::span<const float>(reinterpret_cast<const float*>(plane.data.data()),
                                  plane.data.size() / sizeof(float));
}

// The buffer's planes into `planes` (one per plane of the buffer, the planes without storage
// left empty).
KestrelResult<void> planar_samples(const IHostAudioBuffer& buffer, std::size_t index,
                                   std::span<InputPlane> planes) {
    // Entries of planes are written only where the buffer has bytes. The caller must hand them in
    // empty, or views from an earlier buffer would stay behind for planes this one lacks.
    const HostAudioBufferDescriptor descriptor = buffer.get_host_audio_buffer_descriptor();
    if (descriptor.sample_format != AudioSampleFormat::F32) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("AudioMixer input {}: sample format {} is not F32",
                                                      index, debug(descriptor.sample_format)),
                                          KESTREL_PASS_FN("do_execute")));
    }
    // The engine's own buffer shows its planes' bytes without a list made for them.
    constexpr std::size_t kHeldPlanes = 16;
    // The quick way needs a buffer of the engine's own kind and no more planes than the fixed
    // array on the stack can hold. Any other buffer, or one with more than 16 planes, takes the
    // general way below.
    if (const HostAudioBuffer* own = as_engine_buffer(buffer);
        own != nullptr && planes.size() <= kHeldPlanes) {
        std::array<std::span<const std::uint8_t>, kHeldPlanes> held;
        const std::span<std::span<const std::uint8_t>> bytes(held.data(), planes.size());
        own->read_plane_bytes(bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i].empty()) continue;
            planes[i] = std::span<const float>(reinterpret_cast<const float*>(bytes[i].data()),
                                               bytes[i].size() / sizeof(float));
        }
        return {};
    }
    // The planes with storage in one look at the buffer: a canonical input holds few of its ten.
    for (const HostAudioPlane& plane : buffer.get_planes_with_data()) {
        // The plane's index comes from the buffer, so it is checked against the room given before
        // it is used to address an entry.
        if (plane.data.empty() || plane.index >= planes.size()) continue;
        planes[static_cast<std::size_t>(plane.index)] = std::span<const float>(
            reinterpret_cast<const float*>(plane.data.data()), plane.data.size() / sizeof(float));
    }
    return {};
}

// ---- publishing

KestrelResult<void> attach_output(LocalRequest& request, const std::shared_ptr<IHostAudioBuffer>& buffer) {
    // Asked before the reservations are dropped, so that a buffer without this interface leaves
    // the request as it was.
    auto produced = query_interface_from_shared<IResourceReservation>(buffer);
    if (!produced) {
        return std::unexpected(make_error(
            ErrorType::InterfaceError, "AudioMixer: IHostAudioBuffer does not implement IResourceReservation",
            KESTREL_PASS_FN("publish")));
    }
    // The request gives up its reservations and receives the finished buffer in their place. For
    // interleaved output the buffer was initialized with the reserved allocation beforehand, so
    // the memory no longer depends on the request's entry.
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));
    return {};
}

// Copies finished interleaved samples into the memory do_reserve set aside and attaches the buffer
// to the request. The channel count is that of the live output positions; 2048 samples on 2
// channels make 1024 frames.
KestrelResult<void> publish(LocalRequest& request, std::span<const float> samples, std::uint64_t channels,
                            std::uint64_t sample_rate) {
    // An output without live positions has 0 channels and is published with 0 frames, which also
    // avoids dividing by zero.
    const std::uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
    std::shared_ptr<IResourceReservation> memory = request.query_reserved_resource_by_tag(kMemoryTag);
    if (!memory) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "AudioMixer: no memory reservation for the output buffer",
                                          KESTREL_PASS_FN("publish")));
    }
    auto allocation = query_interface_from_shared<IHostHeapAllocation>(memory);
    if (!allocation) {
        return std::unexpected(make_error(
            ErrorType::InternalError, "AudioMixer: output memory reservation is not an IHostHeapAllocation",
            KESTREL_PASS_FN("publish")));
    }
    std::shared_ptr<IHostAudioBuffer> buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    if (!buffer) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "AudioMixer: failed to construct IHostAudioBuffer",
                                          KESTREL_PASS_FN("publish")));
    }
    HostAudioBufferDescriptor descriptor;
    descriptor.presentation_time = request.local_timestamp;
    descriptor.sample_count = frames;
    descriptor.channels = channels;
    descriptor.sample_rate = sample_rate;
    descriptor.sample_format = AudioSampleFormat::F32;
    descriptor.channel_packing = AudioChannelPacking::Interleaved;
    // The storage has to be attached before the plane can be asked for, because the plane is a
    // view of that storage.
    buffer->initialize_host_audio_buffer(descriptor, HostAudioStorage::heap_allocated(std::move(allocation)));
    std::optional<HostAudioPlaneMut> plane = buffer->query_plane_with_data_mut(0);
    const std::size_t bytes = samples.size() * sizeof(float);
    // The size is checked against what is about to be copied, so a reservation smaller than the
    // mixed block becomes an error and not a write past its end.
    if (!plane || plane->data.size() < bytes) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "AudioMixer: output buffer missing plane 0 for PCM write",
                                          KESTREL_PASS_FN("publish")));
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for a length
    // of 0.
    if (bytes != 0) std::memcpy(plane->data.data(), samples.data(), bytes);
    return attach_output(request, buffer);
}

// The live slot indices of a layout, in slot order.
std::vector<std::uint64_t> live_slots(const ChannelPositions& positions) {
    std::vector<std::uint64_t> slots;
    for (std::size_t s = 0; s < positions.slots().size(); ++s)
        if (positions.slots()[s]) slots.push_back(s);
    return slots;
}

// Every live slot gets a plane of zeros; `planes` (live ordinal, samples) are copied in. Only the
// bytes no copy reaches are zeroed.
KestrelResult<void> publish_planar(
    LocalRequest& request, const MixerLayout& layout, std::uint64_t frames, std::uint64_t sample_rate,
    const std::vector<std::pair<std::size_t, std::span<const float>>>& planes) {
    HostAudioBufferDescriptor descriptor;
    descriptor.presentation_time = request.local_timestamp;
    descriptor.sample_count = frames;
    // Counts all slots, dead ones included, unlike the interleaved output, which has channels for
    // live positions only. Planes are addressed by slot index, so the count must reach the last
    // slot.
    descriptor.channels = layout.output_positions.slot_count();
    descriptor.sample_rate = sample_rate;
    descriptor.sample_format = AudioSampleFormat::F32;
    descriptor.channel_packing = AudioChannelPacking::Planar;
    const std::vector<std::uint64_t> live = live_slots(layout.output_positions);
    auto made = allocate_sparse_planar_buffer_for_overwrite(descriptor, live);
    if (!made) return std::unexpected(std::move(made.error()));
    std::shared_ptr<IHostAudioBuffer> buffer = std::move(*made);
    for (std::size_t ordinal = 0; ordinal < live.size(); ++ordinal) {
        // The number of leading samples that the copies below will write to this plane. A plane
        // with 480 frames and a full copy has 1920 bytes written and nothing to clear; one without
        // a copy starts at 0 and is cleared from its first byte.
        std::size_t copied = 0;
        for (const auto& [to, samples] : planes)
            if (to == ordinal) copied = std::max(copied, std::min<std::size_t>(samples.size(), frames));
        std::optional<HostAudioPlaneMut> plane = buffer->query_plane_with_data_mut(live[ordinal]);
        const std::size_t from = copied * sizeof(float);
        if (plane && plane->data.size() > from)
            std::memset(plane->data.data() + from, 0, plane->data.size() - from);
    }
    for (const auto& [ordinal, samples] : planes) {
        // The ordinal counts live positions, so it must be checked before it indexes the list of
        // live slots.
        if (ordinal >= live.size()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format("AudioMixer: live output ordinal {} is beyond the output layout's {} positions",
                            ordinal, live.size()),
                KESTREL_PASS_FN("publish_planar")));
        }
        std::optional<HostAudioPlaneMut> plane = buffer->query_plane_with_data_mut(live[ordinal]);
        // Never more than the block's frames, even when the source holds more samples. A shorter
        // source leaves a tail, which the loop above has already zeroed.
        const std::size_t bytes = std::min<std::size_t>(samples.size(), frames) * sizeof(float);
        if (!plane || plane->data.size() < bytes) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           fmt::format("AudioMixer: sparse-planar output missing live plane {} for PCM write",
                                       live[ordinal]),
                           KESTREL_PASS_FN("publish_planar")));
        }
        if (bytes != 0) std::memcpy(plane->data.data(), samples.data(), bytes);
    }
    return attach_output(request, buffer);
}

// Returns 0 when there is no pin, no such property or no value in it. do_execute takes 0 as
// unknown and then leaves the control time in the timebase it already has.
std::uint64_t output_sample_rate(const IOutputPin* pin) {
    if (pin == nullptr) return 0;
    std::optional<Property> rate = pin->query_property_value(PropertyId::AudioSampleRate);
    if (!rate) return 0;
    const std::uint64_t* value = rate->get<PropertyId::AudioSampleRate>();
    return value ? *value : 0;
}

// The stages of one block for the flags that are set.
struct BlockStages {
    // Filled in layout order with one entry per layout input when the inputs vary, and empty
    // otherwise. Readers go by the inputs_varying flag, whereas the two optional stages below tell
    // by themselves whether they were built.
    std::vector<VaryingLaneMatrix> inputs;
    std::optional<VaryingMixMatrix> canonical;
    std::optional<VaryingMixMatrix> output;
};

// Builds the stages whose flag is set, with gains that follow the keyframes through the window.
// The caller holds the nest's read lock, so the gains of one block come from one state of the
// controls.
BlockStages assemble_block(const ControlNest& nest, const MixerLayout& layout, const MixerCache& cache,
                           const BlockWindow& window) {
    BlockStages block;
    if (cache.inputs_varying) {
        // Solo is looked up for all ordinals up to the highest in the layout, not just for those
        // in it. With layout inputs 0 and 2, a solo on input 1 still counts and silences the other
        // two unless they are soloed as well.
        std::uint32_t highest = 0;
        for (const MixerInputLayout& input : layout.inputs) highest = std::max(highest, input.input_index);
        bool any_solo = false;
        for (std::uint32_t k = 0; !layout.inputs.empty() && k <= highest; ++k)
            any_solo = any_solo || bool_at(nest, controls::input_solo(k));
        for (const MixerInputLayout& input : layout.inputs) {
            VaryingLaneMatrix lanes;
            // Mute and solo are read at time 0, as in derive_into, and hold for the whole block;
            // it is the gains that are followed through the window.
            const bool muted = bool_at(nest, controls::input_mute(input.input_index));
            const bool soloed = bool_at(nest, controls::input_solo(input.input_index));
            if (muted || (any_solo && !soloed)) {
                // A silenced input still gets an entry, one without rows. The mix pairs entry k
                // with layout input k, so leaving it out would shift the gains of the inputs after
                // it.
                block.inputs.push_back(std::move(lanes));
                continue;
            }
            const BlockGain master = gain_over(nest, controls::input_master(input.input_index), 1.0f, window);
            const auto& slots = input.positions.slots();
            lanes.rows.resize(slots.size());
            for (std::size_t s = 0; s < slots.size(); ++s) {
                // A dead slot keeps its empty row, so the rows after it keep their slot's index.
                if (!slots[s]) continue;
                lanes.rows[s].reserve(kBus);
                for (std::uint32_t j = 0; j < kBus; ++j) {
                    BlockGain coefficient;
                    if (is_canonical(slots[s])) {
                        coefficient = gain_over(
                            nest,
                            controls::lane_coefficient(input.input_index, static_cast<std::uint32_t>(s), j),
                            0.0f, window);
                    } else {
                        float v = 0.0f;
                        // A row that is missing or shorter than the bus counts as zero for the
                        // lanes it does not reach.
                        if (s < input.lane_rows.size() && j < input.lane_rows[s].size())
                            v = input.lane_rows[s][j];
                        coefficient = constant_gain(v);
                    }
                    lanes.rows[s].push_back(combine(master, coefficient));
                }
            }
            block.inputs.push_back(std::move(lanes));
        }
    }
    if (cache.canonical_varying) {
        VaryingMixMatrix matrix;
        for (std::uint32_t i = 0; i < kBus; ++i) {
            std::vector<VaryingCoeff> row;
            row.reserve(kBus);
            for (std::uint32_t j = 0; j < kBus; ++j)
                row.push_back(alone(gain_over(nest, controls::canonical_coefficient(i, j), 0.0f, window)));
            // Position codes begin at 1 and bus indices at 0, so the row for index 0 belongs to
            // the position with code 1.
            matrix.rows.emplace_back(position_from_code(static_cast<std::uint8_t>(i + 1)), std::move(row));
        }
        block.canonical = std::move(matrix);
    }
    if (cache.output_varying) {
        const bool muted = bool_at(nest, controls::output_mute());
        // A muted output becomes a constant master of 0, which combine turns into a constant 0 for
        // all coefficients, including those with ramps.
        const BlockGain master =
            muted ? constant_gain(0.0f) : gain_over(nest, controls::output_master(), 1.0f, window);
        const std::uint32_t width = output_width(layout.output_positions);
        VaryingMixMatrix matrix;
        for (std::uint32_t i = 0; i < kBus; ++i) {
            std::vector<VaryingCoeff> row;
            row.reserve(width);
            for (std::uint32_t o = 0; o < width; ++o)
                row.push_back(
                    combine(master, gain_over(nest, controls::output_coefficient(i, o), 0.0f, window)));
            matrix.rows.emplace_back(position_from_code(static_cast<std::uint8_t>(i + 1)), std::move(row));
        }
        block.output = std::move(matrix);
    }
    return block;
}

}  // namespace

// ------------------------------------------------------------------ derivation

KestrelResult<void> AudioMixer::derive_into(MixerCache& cache, std::uint64_t generation) const {
    // Without a layout there is nothing to derive for. The cache keeps derived as it was, so a
    // later prepare can still do the work.
    if (!cache.layout) return {};
    // Recorded before the attempt, so a generation whose derivation fails is not tried again on
    // each execute; the next control write is what brings a new attempt. The maximum keeps a pass
    // that read an older revision from setting the mark back.
    cache.derived_generation = std::max(cache.derived_generation, generation);
    ++cache.derivation_count;
    const MixerLayout& layout = *cache.layout;

    // Results are gathered here and moved into the cache only when all steps have succeeded. A
    // failure part way thus leaves the earlier stages, flags and classification in force together.
    struct Derived {
        bool inputs_varying = false;
        bool canonical_varying = false;
        bool output_varying = false;
        std::optional<EffectiveStages> stages;
        MixClassification classification = MixClassification::Silent;
        std::size_t passthrough_index = 0;
    };
    // One read lock spans all the reads, so no control write can fall between two stages and mix
    // old gains with new ones.
    auto derived = controls_.with_read([&](const ControlNest& nest) -> KestrelResult<Derived> {
        Derived d;
        for (const MixerInputLayout& input : layout.inputs)
            d.inputs_varying = d.inputs_varying || nest_varies(nest, input_nest(input.input_index));
        d.canonical_varying = nest_varies(nest, ControlNestId{{controls::kCanonical, 0}});
        d.output_varying = nest_varies(nest, ControlNestId{{controls::kOutput, 0}});

        // Output stage.
        const float output_gain =
            bool_at(nest, controls::output_mute()) ? 0.0f : float_at(nest, controls::output_master(), 1.0f);
        const std::uint32_t width = output_width(layout.output_positions);
        std::vector<ChannelMixMatrix::Row> output_rows;
        for (std::uint32_t i = 0; i < kBus; ++i) {
            std::vector<float> row(width, 0.0f);
            for (std::uint32_t o = 0; o < width; ++o)
                row[o] = float_at(nest, controls::output_coefficient(i, o), 0.0f);
            output_rows.emplace_back(position_from_code(static_cast<std::uint8_t>(i + 1)), std::move(row));
        }
        auto output_matrix = ChannelMixMatrix::create(std::move(output_rows));
        if (!output_matrix) return std::unexpected(std::move(output_matrix.error()));
        auto output = effective_output_matrix(std::move(*output_matrix), {},
                                              layout.output_positions.get_live_positions(), output_gain);
        if (!output) return std::unexpected(std::move(output.error()));
        // A silent output makes the rest needless, and the result stays Silent without stages.
        // This holds only for constant controls: an output gain keyframed from 0 at time 0 up to 1
        // looks silent here yet becomes audible later, so a varying stage goes on.
        if (output->kind == EffectiveStage::Kind::Silent && !d.output_varying) return d;

        // Canonical stage.
        std::vector<ChannelMixMatrix::Row> canonical_rows;
        for (std::uint32_t i = 0; i < kBus; ++i) {
            std::vector<float> row(kBus, 0.0f);
            for (std::uint32_t j = 0; j < kBus; ++j)
                row[j] = float_at(nest, controls::canonical_coefficient(i, j), 0.0f);
            canonical_rows.emplace_back(position_from_code(static_cast<std::uint8_t>(i + 1)), std::move(row));
        }
        auto canonical_matrix = ChannelMixMatrix::create(std::move(canonical_rows));
        if (!canonical_matrix) return std::unexpected(std::move(canonical_matrix.error()));
        auto canonical = effective_canonical_matrix(std::move(*canonical_matrix), {});
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        // The same reasoning as for the output: a bus matrix that passes nothing at time 0 ends
        // the work only when none of its controls can change over time.
        if (canonical->kind == EffectiveStage::Kind::Silent && !d.canonical_varying) return d;

        // Input stages.
        std::uint32_t highest = 0;
        // Uses the same range of ordinals for solo as assemble_block, so an input is silenced
        // alike whether its stage comes from the cache or is built per block.
        for (const MixerInputLayout& input : layout.inputs) highest = std::max(highest, input.input_index);
        bool any_solo = false;
        for (std::uint32_t k = 0; !layout.inputs.empty() && k <= highest; ++k)
            any_solo = any_solo || bool_at(nest, controls::input_solo(k));
        std::vector<EffectiveInputStage> inputs;
        inputs.reserve(layout.inputs.size());
        for (const MixerInputLayout& input : layout.inputs) {
            auto lanes = LaneMixMatrix::create(lane_rows_at_zero(nest, input));
            if (!lanes) return std::unexpected(std::move(lanes.error()));
            auto stage = effective_input_lanes(
                *lanes, bool_at(nest, controls::input_mute(input.input_index)),
                bool_at(nest, controls::input_solo(input.input_index)), any_solo, input.positions,
                float_at(nest, controls::input_master(input.input_index), 1.0f));
            if (!stage) return std::unexpected(std::move(stage.error()));
            inputs.push_back(std::move(*stage));
        }
        const bool all_silent = std::ranges::all_of(
            inputs, [](const EffectiveInputStage& s) { return s.kind == EffectiveInputStage::Kind::Silent; });
        // A layout without inputs is silent whatever the flags say. With inputs, silence at time 0
        // counts only while their controls are constant.
        if (inputs.empty() || (all_silent && !d.inputs_varying)) return d;

        // Passthrough is settled once for all blocks, so it is not considered when gains move: a
        // gain that is 1 at time 0 says nothing about later blocks.
        if (d.inputs_varying || d.canonical_varying || d.output_varying) {
            d.classification = MixClassification::Mix;
        } else {
            // Finds the one input that is heard. The index is meaningful only when the count is 1,
            // which is why the test below checks the count before it reads through audible.
            std::optional<std::size_t> audible;
            std::size_t count = 0;
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                if (inputs[k].kind == EffectiveInputStage::Kind::Silent) continue;
                ++count;
                audible = k;
            }
            // Copying the input is right only if nothing would alter it: a single audible input,
            // the same live positions in the same order, and all three stages leaving the signal
            // as it is. With two audible inputs the samples must be summed even if both have unit
            // gain.
            const bool passthrough = count == 1 &&
                                     inputs[*audible].kind == EffectiveInputStage::Kind::Passthrough &&
                                     layout.inputs[*audible].positions.get_live_positions() ==
                                         layout.output_positions.get_live_positions() &&
                                     canonical->kind == EffectiveStage::Kind::Passthrough &&
                                     output->kind == EffectiveStage::Kind::Passthrough;
            d.classification = passthrough ? MixClassification::Passthrough : MixClassification::Mix;
            if (passthrough) d.passthrough_index = *audible;
        }
        // The stages are stored for a Passthrough as well, because do_execute falls back to mixing
        // when the input's size does not fit the block.
        d.stages = EffectiveStages{std::move(*output), std::move(*canonical), std::move(inputs)};
        return d;
    });
    if (!derived) return std::unexpected(std::move(derived.error()));
    cache.inputs_varying = derived->inputs_varying;
    cache.canonical_varying = derived->canonical_varying;
    cache.output_varying = derived->output_varying;
    // Null stages go with the Silent classification. do_execute must therefore handle Silent
    // before it touches the stages.
    cache.stages =
        derived->stages ? std::make_shared<const EffectiveStages>(std::move(*derived->stages)) : nullptr;
    cache.classification = derived->classification;
    cache.passthrough_index = derived->passthrough_index;
    cache.derived = true;
    return {};
}

// ------------------------------------------------------------------ hooks

KestrelResult<void> AudioMixer::do_prepare(ScaffoldContext& context) {
    const std::vector<std::shared_ptr<IInputPin>>& pins = context.handles.input_pins;
    const std::shared_ptr<IOutputPin> output =
        context.handles.output_pins.empty() ? nullptr : context.handles.output_pins.front();
    // Pins that answer from their memos, unchanged since the cached layout's source was read from
    // them, declare that source again: only the output pin is asked.
    const bool memo_answers = base_pin_memo_answers(get_node_state());
    if (memo_answers && output) {
        MixerLayoutSource declared;
        // The output pin is read on this path too, since the stamps cover the input pins alone and
        // say nothing of a change to the output.
        declared.read_output(*output);
        std::lock_guard lock(cache_mutex_);
        // The same pins under the same identifiers, each memo where it was.
        const auto stands = [&] {
            // The stamps and the source's inputs are walked with one index below, so both lists
            // must be as long as the pins.
            if (!layout_inputs_stamped_ || layout_inputs_.size() != pins.size() ||
                layout_source_->inputs.size() != pins.size())
                return false;
            for (std::size_t k = 0; k < pins.size(); ++k) {
                const StampedInput& input = layout_inputs_[k];
                // The pin's address is compared first. Only when it matches one of the pins held
                // by this call is the stored base pointer known to refer to a living object, so
                // the order of these tests must stay. The identifier is compared as well, since a
                // new pin can take the address of one that is gone.
                if (input.pin != pins[k].get() ||
                    input.base->upstream_resolution_generation() != input.generation ||
                    pins[k]->get_pin_id() != layout_source_->inputs[k].pin_id)
                    return false;
            }
            return true;
        };
        // The order matters: the lambda reads through layout_source_, so it may be called only
        // once that is known to be set.
        if (cache_.layout && layout_source_ && layout_source_->output_resolves_like(declared) && stands()) {
            // A kept layout needs stages only if none were ever derived, for instance after a
            // failed first attempt. Control writes since then are noticed by do_execute through
            // the revision.
            if (!cache_.derived) return derive_into(cache_, controls_.revision());
            return {};
        }
    }
    // The generations are taken before the pins are read: a memo that changes during the read
    // leaves them behind, and the next prepare reads again.
    std::vector<StampedInput> stamped;
    bool stampable = memo_answers;
    if (stampable) {
        stamped.reserve(pins.size());
        for (const std::shared_ptr<IInputPin>& pin : pins) {
            // Only this base class offers the generation a stamp needs. A single pin of another
            // kind makes the whole set unusable, and each prepare then reads all the pins.
            const auto* base = dynamic_cast<const BaseInputPin*>(pin.get());
            if (base == nullptr) {
                stampable = false;
                break;
            }
            stamped.push_back({pin.get(), base, base->upstream_resolution_generation()});
        }
    }
    auto source = read_layout_source(pins, output);
    if (!source) return std::unexpected(std::move(source.error()));
    // Must run under the cache mutex and at most once per call, as it moves the list away. When
    // stamping was not possible it clears the old stamps, so they cannot vouch for a source they
    // were not taken with.
    const auto keep_stamp = [&] {
        layout_inputs_stamped_ = stampable;
        layout_inputs_ = stampable ? std::move(stamped) : std::vector<StampedInput>{};
    };
    {
        // Pins that declare what the cached layout was resolved from resolve to that layout again.
        std::lock_guard lock(cache_mutex_);
        // Keeping the same layout object has a use beyond saving work: do_execute compares the
        // layout pointer to decide whether its list of awaited pins still stands.
        if (cache_.layout && layout_source_ && layout_source_->resolves_like(*source)) {
            keep_stamp();
            if (!cache_.derived) return derive_into(cache_, controls_.revision());
            return {};
        }
    }
    // Resolved before the cache mutex is taken. Pins whose declarations do not resolve make the
    // prepare fail, and the cached layout and its source stay as they were.
    auto layout = resolve_layout(*source);
    if (!layout) return std::unexpected(std::move(layout.error()));
    std::lock_guard lock(cache_mutex_);
    cache_.layout = std::make_shared<const MixerLayout>(std::move(*layout));
    layout_source_ = std::move(*source);
    keep_stamp();
    if (!cache_.derived) return derive_into(cache_, controls_.revision());
    return {};
}

KestrelResult<void> AudioMixer::do_reserve(ScaffoldContext& context) {
    std::uint64_t live = 0;
    {
        std::lock_guard lock(cache_mutex_);
        if (!cache_.layout) {
            return std::unexpected(make_error(ErrorType::InvalidState,
                                              "AudioMixer reserve before prepare fixed the layout",
                                              KESTREL_PASS_FN("do_reserve")));
        }
        live = cache_.layout->output_positions.live_count();
    }
    namespace num = velmora::num;
    const std::uint64_t frames = context.request.duration();
    // Four bytes for each F32 sample of the live positions: 1024 frames on 2 positions take 8192
    // bytes. The saturating product stays at the largest value on overflow, where a wrapped one
    // would ask for too little memory.
    const std::uint64_t bytes = num::saturating_mul(num::saturating_mul(frames, live), std::uint64_t{4});
    std::shared_ptr<IHostHeapAllocatorDomain> heap = detail_.read()->heap_domain;
    context.request.try_reserve(kMemoryTag, *heap, bytes);
    return {};
}

KestrelResult<bool> AudioMixer::do_execute(ScaffoldContext& context) {
    LocalRequest& request = context.request;
    const std::uint64_t frames = request.duration();
    const RequestId request_id = request.request_id();
    // Read before the cache is locked. A write that lands between here and the derivation may
    // already be included, but it is recorded under the older number, so the next call derives
    // once more and misses nothing.
    const std::uint64_t generation = controls_.revision();

    // The cache, re-derived when the controls moved since the last derivation.
    MixerCache cache;
    {
        std::lock_guard lock(cache_mutex_);
        // Only refreshes stages that exist; the first derivation belongs to prepare, which can
        // report its failure to the caller. Here a failure is logged and the pass goes on with the
        // previous gains.
        if (cache_.derived && generation != cache_.derived_generation) {
            if (auto derived = derive_into(cache_, generation); !derived) {
                if (cache_.warned_generation != generation) {
                    cache_.warned_generation = generation;
                    VELMORA_WARN(kAudioMixerPassLogTarget,
                                 "AudioMixer: control change not applied, keeping the previous gains: {}",
                                 derived.error().message());
                }
            }
        }
        if (!cache_.layout) return std::unexpected(not_assembled());
        // Taken under the mutex so that layout, stages and flags belong together. The rest of the
        // call works on this copy, and a derivation in another thread cannot change it.
        cache.layout = cache_.layout;
        cache.stages = cache_.stages;
        cache.classification = cache_.classification;
        cache.passthrough_index = cache_.passthrough_index;
        cache.inputs_varying = cache_.inputs_varying;
        cache.canonical_varying = cache_.canonical_varying;
        cache.output_varying = cache_.output_varying;
    }
    const MixerLayout& layout = *cache.layout;

    // The pins as the hook's snapshot of the core holds them: read in place, not copied per call.
    const std::vector<std::shared_ptr<IInputPin>>& pins = context.handles.input_pins;
    IOutputPin* output =
        context.handles.output_pins.empty() ? nullptr : context.handles.output_pins.front().get();
    const Timestamp slice_offset = detail_.read()->slice_offset;
    // Each layout input's pin (the layout's ordinal is the pin's place in attach order), then the
    // first produced resource of each that is an audio buffer. The pins are asked in layout order
    // and the walk stops at the first whose child has produced nothing: a request waiting on its
    // inputs looks up, pass after pass, only the pins not yet heard from.
    // The pins are held by the snapshot for the whole call, so they are named here, not shared.
    std::lock_guard gather_lock(gather_mutex_);
    // Clears the buffers on all ways out of the function, errors and early returns included. It is
    // declared after the gather lock and so destroyed before it, which means the clearing still
    // happens under the mutex.
    struct Emptied {
        InputGather& gather;
        ~Emptied() {
            gather.buffers.clear();
            gather.planes.clear();
            gather.written.clear();
        }
    } emptied{gather_};
    std::vector<PerInputChildRequests::WaitedPin>& wanted = gather_.wanted;
    // The handles snapshot kept below holds the pins `wanted` was made for: a snapshot never
    // changes, and while it is kept no other can take its address.
    const bool kept_handles =
        gather_.wanted_handles != nullptr && gather_.wanted_handles.get() == &context.handles;
    // The layout pointer can be compared by address because the old layout is kept alive here, so
    // a new one cannot appear in its place. The pins are compared one by one only when the handles
    // snapshot is a different one.
    if (gather_.wanted_layout != cache.layout || (!kept_handles && gather_.wanted_pins != pins)) {
        wanted.clear();
        // What the list was made for is forgotten before it is rebuilt. If a pin is not found and
        // the call returns early, the next call sees no match and builds the list again.
        gather_.wanted_layout.reset();
        gather_.wanted_pins.clear();
        gather_.wanted_handles.reset();
        for (const MixerInputLayout& input : layout.inputs) {
            std::size_t index = input.input_index;
            // The input's index is the pin's place at the time the layout was resolved. If pins
            // have changed places since, the identifier finds the right one, and if it is gone the
            // request stays pending until a new layout is prepared.
            if (index >= pins.size() || pins[index]->get_pin_id() != input.pin_id) {
                index = 0;
                while (index < pins.size() && pins[index]->get_pin_id() != input.pin_id) ++index;
            }
            if (index >= pins.size()) {
                wanted.clear();
                return true;
            }
            wanted.push_back({pins[index].get(), input.pin_id});
        }
        gather_.wanted_layout = cache.layout;
        gather_.wanted_pins = pins;
        // Notes that requests took of the earlier list no longer apply, since a count of pins
        // heard from means something only for the list it was counted on.
        ++gather_.wanted_generation;
    }
    if (!kept_handles) {
        // The node's snapshot is kept when it is the one this call reads; other handles are
        // compared pin by pin on every call.
        std::shared_ptr<const NodeCoreHandles> snapshot = shared_core_handles();
        gather_.wanted_handles = snapshot.get() == &context.handles ? std::move(snapshot) : nullptr;
    }
    // Whether every input has produced is asked first, with nothing cast: a request still waiting
    // goes without its inputs' buffers, and only one that is about to mix looks them up. What an
    // input produced stays with the request, so the pins heard from on an earlier call are not
    // asked again: the request notes how far that call got. The look-up of every buffer below
    // starts from the first pin and has the last word.
    NodeNote& note = request.node_note;
    std::size_t heard = 0;
    // The note is taken up only if this node wrote it for the present list; otherwise the walk
    // starts from the first pin. With three inputs of which two had produced, heard is 2 and the
    // walk resumes at the third.
    if (note.subject == this && note.stamp == gather_.wanted_generation)
        heard = std::min(static_cast<std::size_t>(note.value), wanted.size());
    auto all_produced = children_.visit_produced_until_waiting(
        request_id, wanted, [&](std::size_t index, std::span<const ResourceEntry>) { heard = index + 1; },
        heard);
    if (!all_produced) return std::unexpected(std::move(all_produced.error()));
    // Stored before the pending return, as it is the waiting request that profits from it on its
    // next pass.
    note.stamp = gather_.wanted_generation;
    note.value = static_cast<std::int64_t>(heard);
    note.subject = this;
    if (!*all_produced) return true;
    std::vector<std::shared_ptr<IHostAudioBuffer>>& buffers = gather_.buffers;
    buffers.resize(wanted.size());
    auto visited = children_.visit_produced_until_waiting(
        request_id, wanted, [&](std::size_t index, std::span<const ResourceEntry> entries) {
            for (const ResourceEntry& entry : entries) {
                if ((buffers[index] = host_audio_buffer_of(entry.resource))) break;
            }
        });
    if (!visited) return std::unexpected(std::move(visited.error()));
    // An input that has produced resources but no audio buffer among them also leaves the request
    // pending, so the code below can rely on all buffers being set.
    if (!*visited || std::ranges::any_of(buffers, [](const auto& buffer) { return !buffer; })) return true;

    const std::uint64_t rate = output_sample_rate(output);
    const std::uint64_t live = layout.output_positions.live_count();
    const bool varying = cache.inputs_varying || cache.canonical_varying || cache.output_varying;
    std::optional<BlockStages> block;
    auto assemble = [&] {
        BlockWindow window;
        // Controls are looked up at the request's local time plus the node's slice offset, while
        // the published buffer is stamped with the local time alone.
        window.start = request.local_timestamp + slice_offset;
        if (rate != 0)
            window.start = window.start.convert_to_timebase(Timebase{1, static_cast<std::uint32_t>(rate)});
        // One tick of the start's timebase, which is one frame once the start has been converted
        // to the sample rate. At 48000 Hz a start of half a second becomes sample 24000, and 480
        // frames cover samples 24000 to 24479.
        window.step = Timestamp{1.0, window.start.timebase};
        window.first = window.start.whole_samples();
        window.frames = frames;
        block = controls_.with_read(
            [&](const ControlNest& nest) { return assemble_block(nest, layout, cache, window); });
    };
    auto check_stage_count = [&] {
        // The mix pairs stages with layout inputs by index, so a different count would put gains
        // on the wrong input. Checked builds stop here; other builds go on with the shorter of the
        // two lists.
        if (is_checked_build() && cache.stages->inputs.size() != layout.inputs.size()) {
            velmora::invariant_broken(
                fmt::format("AudioMixer cached stages ({}) diverge from the layout ({})",
                            cache.stages->inputs.size(), layout.inputs.size()));
        }
    };
    const std::size_t samples = static_cast<std::size_t>(frames);

    if (layout.planar) {
        // Comes before the stages are looked at, because a Silent classification has none. With no
        // planes to copy, publish_planar fills all live planes with zeros.
        if (cache.classification == MixClassification::Silent)
            return published(publish_planar(request, layout, frames, rate, {}));
        if (!cache.stages) return std::unexpected(not_assembled());
        check_stage_count();
        // Every input's planes end to end in the gather's storage, kept from call to call: input
        // k's are [plane_starts[k], plane_starts[k + 1]).
        std::vector<InputPlane>& flat = gather_.planes;
        std::vector<std::size_t>& starts = gather_.plane_starts;
        starts.clear();
        starts.push_back(0);
        // The sizes are summed before any plane is viewed, as the flat list must have its final
        // length before spans into it are handed out. Buffers with 10 and 2 planes give starts of
        // 0, 10 and 12.
        for (const std::shared_ptr<IHostAudioBuffer>& buffer : buffers)
            starts.push_back(starts.back() + static_cast<std::size_t>(buffer->get_planes_count()));
        // Resets all views to empty, which planar_samples relies on for planes without storage.
        flat.assign(starts.back(), InputPlane{});
        const auto planes = [&](std::size_t k) {
            return std::span<InputPlane>(flat).subspan(starts[k], starts[k + 1] - starts[k]);
        };
        for (std::size_t k = 0; k < buffers.size(); ++k) {
            if (is_checked_build() &&
                buffers[k]->get_host_audio_buffer_descriptor().channel_packing != AudioChannelPacking::Planar)
                velmora::invariant_broken("AudioMixer planar path received a non-planar input buffer");
            auto input = planar_samples(*buffers[k], k, planes(k));
            if (!input) return std::unexpected(std::move(input.error()));
        }
        const std::size_t pairs = std::min(buffers.size(), cache.stages->inputs.size());
        std::lock_guard lock(scratch_mutex_);
        KestrelResult<void> mixed;
        if (varying) {
            assemble();
            std::vector<VaryingPlanarMixInput> inputs;
            for (std::size_t k = 0; k < pairs; ++k) {
                // Each stage is chosen on its own: the block's version where the flag is set, the
                // cached one otherwise. A keyframed output gain therefore leaves constant inputs
                // on their cached stages.
                InputStageGains gains = cache.inputs_varying ? InputStageGains(block->inputs[k])
                                                             : InputStageGains(cache.stages->inputs[k]);
                inputs.push_back(VaryingPlanarMixInput{layout.inputs[k].positions, gains, planes(k)});
            }
            const StageGains canonical =
                block->canonical ? StageGains(*block->canonical) : StageGains(cache.stages->canonical);
            const StageGains out =
                block->output ? StageGains(*block->output) : StageGains(cache.stages->output);
            mixed =
                mix_varying_planar_into(scratch_, inputs, canonical, layout.output_positions, out, samples);
        } else {
            std::vector<PlanarMixInput>& inputs = gather_.planar_inputs;
            inputs.clear();
            for (std::size_t k = 0; k < pairs; ++k)
                inputs.push_back(
                    PlanarMixInput{layout.inputs[k].positions, cache.stages->inputs[k], planes(k)});
            mixed = mix_planar_into(scratch_, inputs, cache.stages->canonical, layout.output_positions,
                                    cache.stages->output, samples);
        }
        if (!mixed) return std::unexpected(std::move(mixed.error()));
        std::vector<std::pair<std::size_t, std::span<const float>>>& written = gather_.written;
        written.clear();
        for (std::size_t o = 0; o < scratch_.written.size() && o < scratch_.output_planes.size(); ++o) {
            // An output plane the mix did not write may hold samples from an earlier call, so it
            // is left out here and publish_planar supplies zeros for it.
            if (!scratch_.written[o]) continue;
            written.emplace_back(o,
                                 std::span<const float>(scratch_.output_planes[o].data(),
                                                        std::min(samples, scratch_.output_planes[o].size())));
        }
        return published(publish_planar(request, layout, frames, rate, written));
    }

    if (cache.classification == MixClassification::Passthrough && cache.passthrough_index < buffers.size()) {
        auto input = interleaved_samples(*buffers[cache.passthrough_index], cache.passthrough_index);
        if (!input) return std::unexpected(std::move(input.error()));
        // The copy is made only when the input holds exactly one sample per live position and
        // frame. Any other size falls through to the mix, which uses the stages kept for this
        // case.
        if (input->size() == velmora::num::saturating_mul(live, frames))
            return published(publish(request, *input, live, rate));
    }
    if (cache.classification == MixClassification::Silent) {
        // Held until publish has returned, since the samples it copies lie in the shared scratch
        // storage.
        std::lock_guard lock(scratch_mutex_);
        scratch_.interleaved_output.assign(static_cast<std::size_t>(live) * samples, 0.0f);
        return published(publish(request, scratch_.interleaved_output, live, rate));
    }
    if (!cache.stages) return std::unexpected(not_assembled());
    check_stage_count();
    std::vector<std::span<const float>> samples_in;
    // All inputs are read, including silent ones, so that samples_in keeps the layout's order and
    // a buffer in another sample format is reported whatever its gain.
    for (std::size_t k = 0; k < buffers.size(); ++k) {
        auto input = interleaved_samples(*buffers[k], k);
        if (!input) return std::unexpected(std::move(input.error()));
        samples_in.push_back(*input);
    }
    const std::size_t pairs = std::min(samples_in.size(), cache.stages->inputs.size());
    std::lock_guard lock(scratch_mutex_);
    KestrelResult<void> mixed;
    if (varying) {
        assemble();
        std::vector<VaryingMixInput> inputs;
        for (std::size_t k = 0; k < pairs; ++k) {
            // The same choice per stage as on the planar path, with each input's interleaved
            // samples in place of its planes.
            InputStageGains gains = cache.inputs_varying ? InputStageGains(block->inputs[k])
                                                         : InputStageGains(cache.stages->inputs[k]);
            inputs.push_back(VaryingMixInput{layout.inputs[k].positions, gains, samples_in[k]});
        }
        const StageGains canonical =
            block->canonical ? StageGains(*block->canonical) : StageGains(cache.stages->canonical);
        const StageGains out = block->output ? StageGains(*block->output) : StageGains(cache.stages->output);
        mixed = mix_varying_into(scratch_, inputs, canonical, layout.output_positions, out, samples);
    } else {
        std::vector<MixInput> inputs;
        for (std::size_t k = 0; k < pairs; ++k)
            inputs.push_back(MixInput{layout.inputs[k].positions, cache.stages->inputs[k], samples_in[k]});
        mixed = mix_into(scratch_, inputs, cache.stages->canonical, layout.output_positions,
                         cache.stages->output, samples);
    }
    if (!mixed) return std::unexpected(std::move(mixed.error()));
    // Publishes no more than one block's worth: the scratch vector may be longer than live
    // positions times frames, and the span is cut to the smaller of the two.
    return published(publish(request,
                             std::span<const float>(scratch_.interleaved_output.data(),
                                                    std::min(scratch_.interleaved_output.size(),
                                                             static_cast<std::size_t>(live) * samples)),
                             live, rate));
}

}  // namespace kestrel
