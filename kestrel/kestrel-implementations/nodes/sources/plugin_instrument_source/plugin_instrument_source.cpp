/*
 * Renders audio requests through a hosted instrument plug-in, with one template body serving both
 * the VST3 and the Audio Unit kind. fill_audio copies the note feed under the detail lock, then
 * takes mutex_, readies the slot, lets render_block fill the scratch planes and publishes them in
 * the buffer's packing. Configuration arrives separately: control changes mark the slot dirty, and
 * the next render picks them up. The detail lock and mutex_ are taken one after the other, never
 * nested, and new code must keep it so. Plug-in failures turn into silence; fill_audio returns an
 * error only when the output buffer lacks a large enough plane.
 */
#include "kestrel/kestrel-implementations/nodes/sources/plugin_instrument_source/plugin_instrument_source.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

// Works by joining adjacent literals, so the argument must itself be a string literal.
#define KESTREL_INSTRUMENT_FN(name) \
    "kestrel_implementations::nodes::sources::plugin_instrument_source::PluginInstrumentSource::" name

namespace {

constexpr std::string_view kPluginInstrumentSourceLogTarget =
    "kestrel_implementations::nodes::sources::plugin_instrument_source";
constexpr std::string_view kFallback = "rendering silence";
constexpr std::string_view kNoMidi = "the unit accepts no MIDI and cannot be an instrument";

// get_supported_interface_ids returns a span over this array, so it needs static storage to
// outlive the call. The size is spelled out: an added interface needs a higher count, and a count
// set too high would leave null pointers at the end.
template <class Kind>
constexpr std::array<const InterfaceId*, 8> kPluginInstrumentSourceSupported{&Kind::Interface::IID,
                                                                             &IID_ISource,
                                                                             &IID_INode,
                                                                             &IID_IRequestProcessor,
                                                                             &IID_IRequestMapper,
                                                                             &IID_IControllable,
                                                                             &IID_INodePropertyPolicy,
                                                                             &IID_INodeHashInvalidation};

template <class Kind>
constexpr bool kIsVst3 = std::is_same_v<typename Kind::Format, Vst3Plugin>;

// Shared by push_live_note and live_note_consumed, which both report InvalidState while the feed
// is a note sequence; the function argument tells the two apart.
template <class Kind>
KestrelError no_live_feed(const char* function) {
    return make_error(ErrorType::InvalidState,
                      fmt::format("{}: live notes require a live note feed", Kind::kName), function);
}

}  // namespace

template <class Kind>
PluginInstrumentSource<Kind>::PluginInstrumentSource(std::shared_ptr<IHostHeapAllocatorDomain> heap)
    : SourceNode(Kind::kName,
                 [&] {
                     // The detail is assembled in a lambda because SourceNode takes it as a
                     // constructor argument, and the node id and heap domain must already be set
                     // by then.
                     auto detail = std::make_unique<PluginInstrumentDetail>();
                     detail->core.node_id = new_v4_uuid();
                     detail->heap_domain = std::move(heap);
                     return detail;
                 }()),
      PluginControllable(
          ControlRootId{kIsVst3<Kind> ? plugin_controls::kVst3Root : plugin_controls::kAudioUnitRoot}),
      state_{NoteCursor{},
             PluginSlot<Format>(Kind::kName, kFallback, Kind::kLoadElsewhere),
             LiveNoteState{},
             {},
             {},
             {},
             {}} {
    // Seeding in the constructor puts the root's controls in place before read_plugin_config or
    // hash_request_inputs can look at them.
    const SeedRecipe recipe =
        kIsVst3<Kind> ? vst3_instrument_seed_recipe() : audio_unit_instrument_seed_recipe();
    controls_.with_write([&](ControlNest& nest) { nest.seed_with(controls_.get_root_control_id(), recipe); });
}

template <class Kind>
std::shared_ptr<IUnknown> PluginInstrumentSource<Kind>::construct() {
    // A missing heap domain stops the program, while a pin that cannot be built further down only
    // logs a warning and yields null, so callers must expect null.
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto node = std::make_shared<PluginInstrumentSource>(std::move(heap));
    install_executor(node, {MediaType::Audio});
    OutputPinSpec pin = OutputPinSpec::audio();
    // Narrows the sample format offer to F32 before the pin is built, because fill_audio writes
    // floats straight into the buffer. The pin's other offers stay as they were.
    for (auto& [id, offer] : pin.offers) {
        if (id == PropertyId::AudioSampleFormat)
            offer = AvailablePropertyValues::values(
                {Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32)});
    }
    auto pins = node->build_pins({std::move(pin)});
    if (!pins) {
        VELMORA_WARN(kPluginInstrumentSourceLogTarget, "{} construction failed: {}", Kind::kName,
                     pins.error().display());
        return nullptr;
    }
    // One spec went into build_pins, so index 0 is the audio pin.
    Write(*node)->audio_pin_id = (*pins)[0];
    node->after_build();
    return std::static_pointer_cast<typename Kind::Interface>(node);
}

template <class Kind>
std::span<const InterfaceId* const> PluginInstrumentSource<Kind>::get_supported_interface_ids() const {
    return kPluginInstrumentSourceSupported<Kind>;
}

// ------------------------------------------------------------------ notes and configuration

template <class Kind>
void PluginInstrumentSource<Kind>::set_note_sequence(std::vector<MidiNote> notes) {
    // Declared before the write lock so that it is destroyed after it: the old feed, possibly a
    // long note list, is freed once the lock is gone. The cursor is left alone, so it still knows
    // which notes of the old sequence are sounding.
    NoteFeed released;
    Write detail(*this);
    released = std::exchange(detail->feed, NoteFeed{std::move(notes)});
}

template <class Kind>
void PluginInstrumentSource<Kind>::set_live_note_feed() {
    {
        // The inner scope releases the detail lock before mutex_ is requested. A render can hold
        // mutex_ for a long time, and waiting for it with the detail locked would hold up readers
        // of the detail too.
        Write detail(*this);
        (void)detail->feed.set_live();
    }
    std::lock_guard lock(mutex_);
    // Forgets the sequence position and its sounding notes, so that a later return to a note
    // sequence starts afresh and not from a stale position.
    state_.cursor.expected_next.reset();
    state_.cursor.sounding.clear();
}

template <class Kind>
KestrelResult<std::uint64_t> PluginInstrumentSource<Kind>::push_live_note(const LiveNoteEvent& event) {
    // The queue is copied out under the read lock and pushed to after that lock is released.
    // mutex_ is not touched, so a push does not wait for a render in progress.
    std::optional<LiveNoteQueue> queue;
    {
        Read detail(*this);
        if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source)) queue = *live;
    }
    if (!queue) return std::unexpected(no_live_feed<Kind>(KESTREL_INSTRUMENT_FN("push_live_note")));
    const LiveNoteQueue::Pushed pushed = queue->push(event);
    // A full queue costs the event and logs a warning but is not an error: the caller still
    // receives the sequence number that push returned.
    if (!pushed.accepted)
        VELMORA_WARN(kPluginInstrumentSourceLogTarget, "{}: live note queue full; dropping event",
                     Kind::kName);
    return pushed.sequence;
}

template <class Kind>
KestrelResult<bool> PluginInstrumentSource<Kind>::live_note_consumed(std::uint64_t ticket) {
    Read detail(*this);
    const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source);
    if (!live) return std::unexpected(no_live_feed<Kind>(KESTREL_INSTRUMENT_FN("live_note_consumed")));
    return live->consumed(ticket);
}

template <class Kind>
std::optional<std::string> PluginInstrumentSource<Kind>::query_plugin_error() const {
    // Rendering keeps mutex_ for the whole block, so this call, has_instance and mark_plugin_dirty
    // may wait that long.
    std::lock_guard lock(mutex_);
    return state_.slot.last_error();
}

template <class Kind>
bool PluginInstrumentSource<Kind>::has_instance() const {
    std::lock_guard lock(mutex_);
    return state_.slot.plugin() != nullptr;
}

template <class Kind>
PluginConfig<typename PluginInstrumentSource<Kind>::Identity>
PluginInstrumentSource<Kind>::read_plugin_config() {
    // Takes no lock on mutex_: fill_audio passes this node to the slot's ensure with mutex_
    // already held, and locking a std::mutex twice on one thread is undefined.
    if constexpr (kIsVst3<Kind>)
        return read_vst3_config(controls_);
    else
        return read_audio_unit_config(controls_);
}

template <class Kind>
void PluginInstrumentSource<Kind>::mark_plugin_dirty() {
    // Under mutex_ the mark cannot land in the middle of a render; the block in progress finishes
    // with the instance it started with.
    std::lock_guard lock(mutex_);
    state_.slot.mark_dirty();
}

template <class Kind>
KestrelResult<void> PluginInstrumentSource<Kind>::check_output_property(const Property& value) const {
    // get yields null when the property is not a sample format, so other properties pass here
    // unchecked.
    if (const AudioSampleFormat* format = value.get<PropertyId::AudioSampleFormat>();
        format && *format != AudioSampleFormat::F32) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("{}: cannot render sample format {} (F32 only)", Kind::kName, debug(*format)),
            KESTREL_INSTRUMENT_FN("set_output_property_value")));
    }
    return {};
}

// ------------------------------------------------------------------ requests

template <class Kind>
void PluginInstrumentSource<Kind>::hash_request_inputs(KEHasher& hasher) const {
    {
        Read detail(*this);
        // A live feed is represented by its last pushed sequence number, so new events change the
        // hash without the queue being read. A note sequence is hashed by content, with its length
        // first.
        if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source)) {
            hasher.write_u64(live->last_pushed());
        } else {
            const auto& notes = std::get<std::vector<MidiNote>>(detail->feed.source);
            hasher.write_u64(notes.size());
            for (const MidiNote& note : notes) note.hash(hasher);
        }
        hasher.write_i64(detail->start_offset.whole_samples());
        detail->start_offset.timebase.hash(hasher);
    }
    const std::vector<std::string> texts =
        kIsVst3<Kind> ? vst3_config_texts(controls_) : audio_unit_config_texts(controls_);
    for (const std::string& text : texts) {
        hasher.write(text.data(), text.size());
        // The separator keeps text boundaries in the hash. Without it "ab", "c" and "a", "bc"
        // would feed the same bytes.
        hasher.write_u8(0xFF);
    }
}

// Requires mutex_ to be held and the slot to have a plug-in, which is dereferenced unchecked.
// Exactly one note source is given: notes is null when queue has a value, and set when it has
// none.
template <class Kind>
bool PluginInstrumentSource<Kind>::render_block(std::int64_t first, std::uint64_t frames, double rate,
                                                const std::vector<MidiNote>* notes,
                                                const std::optional<LiveNoteQueue>& queue, bool fresh) {
    InstrumentState<Format>& state = state_;
    Format& plugin = *state.slot.plugin();
    std::size_t inputs = plugin.input_channels();
    if constexpr (!kIsVst3<Kind>) inputs = std::min<std::size_t>(inputs, kAudioUnitChannels);
    // Both sets of planes are silenced for the whole request, so nothing from the previous one
    // remains. A plug-in with two or more output channels gets two planes, any other gets one.
    canonical_planes::fill_silent_planes(state.outputs, plugin.output_channels() >= 2 ? 2 : 1, frames);
    canonical_planes::fill_silent_planes(state.inputs, inputs, frames);
    std::vector<SampleNote> resolved;
    // Resolved once for the request, since the sample rate is the same in each sub-block.
    if (notes != nullptr) resolved = resolve_notes(*notes, static_cast<std::int32_t>(rate));

    // With the 8192-frame maximum, a request for 20000 frames runs as 8192, 8192 and 3616, at
    // positions first, first + 8192 and first + 16384.
    for (std::uint64_t done = 0; done < frames;) {
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, kPluginMaxBlockFrames));
        const std::int64_t at = velmora::num::saturating_add(first, static_cast<std::int64_t>(done));
        // Held live notes may strike again only in the first sub-block of a fresh instance;
        // passing fresh on later ones would strike them repeatedly within one request.
        std::vector<BlockNoteEvent> events = queue ? state.live.resolve_block(*queue, fresh && done == 0)
                                                   : state.cursor.resolve_block(resolved, at, chunk);
        // The views point into the planes at the frames already done, so they are rebuilt for each
        // sub-block. Clearing keeps the vectors' capacity, which spares allocations while
        // rendering.
        state.input_views.clear();
        for (const auto& plane : state.inputs) state.input_views.push_back(plane.data() + done);
        state.output_views.clear();
        for (auto& plane : state.outputs) state.output_views.push_back(plane.data() + done);
        PluginTransport transport;
        transport.sample_rate = rate;
        transport.position = at;
        if (auto rendered = plugin.render(state.input_views, state.output_views, chunk, transport, events);
            !rendered) {
            // Returning false discards the sub-blocks already rendered as well: fill_audio then
            // ignores the planes and writes zeros for the whole request.
            state.slot.fail(fmt::format("{}: {}", Kind::kRenderFailure, rendered.error()));
            return false;
        }
        // Moves forward only after a successful sub-block. A next block that starts at this
        // position continues the sequence; any other start counts as a jump.
        if (!queue)
            state.cursor.expected_next = velmora::num::saturating_add(at, static_cast<std::int64_t>(chunk));
        done += chunk;
    }
    return true;
}

template <class Kind>
KestrelResult<void> PluginInstrumentSource<Kind>::fill_audio(IHostAudioBuffer& buffer,
                                                             const CommittedAudioFormat& format,
                                                             const LocalRequest& request) {
    const std::uint64_t frames = request.duration();
    Timestamp start_offset;
    std::optional<LiveNoteQueue> queue;
    std::vector<MidiNote> notes;
    {
        Read detail(*this);
        start_offset = detail->start_offset;
        if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source))
            queue = *live;
        else
            notes = std::get<std::vector<MidiNote>>(detail->feed.source);
    }
    const std::int64_t first = first_sample_index(request.local_timestamp, start_offset, format.sample_rate);
    const double rate = static_cast<double>(format.sample_rate);

    // Held until the return, including the copy to the buffer, because the scratch planes belong
    // to state_ and a concurrent render would overwrite them.
    std::lock_guard lock(mutex_);
    InstrumentState<Format>& state = state_;
    const bool fresh = state.slot.ensure(*this, kPluginMaxBlockFrames, rate);
    // A fresh instance has no notes sounding, so the cursor must forget the ones it struck on the
    // previous instance.
    if (fresh) {
        state.cursor.expected_next.reset();
        state.cursor.sounding.clear();
        if constexpr (!kIsVst3<Kind>) {
            if (state.slot.plugin() != nullptr && !state.slot.plugin()->accepts_midi())
                state.slot.fail(std::string(kNoMidi));
        }
    }
    // plugin() is asked again because the MIDI check above may just have failed the slot. A null
    // plug-in skips rendering and leaves rendered false.
    const bool rendered = state.slot.plugin() != nullptr &&
                          render_block(first, frames, rate, queue ? nullptr : &notes, queue, fresh);

    const std::size_t n = static_cast<std::size_t>(frames);
    // Null stands for silence in the sample lambda. A plug-in with a single output plane supplies
    // both left and right from plane 0.
    const float* left = rendered ? state.outputs[0].data() : nullptr;
    const float* right = rendered ? state.outputs[state.outputs.size() >= 2 ? 1 : 0].data() : nullptr;
    auto sample = [](const float* plane, std::size_t i) { return plane != nullptr ? plane[i] : 0.0f; };
    if (format.packing == AudioChannelPacking::Planar) {
        for (std::uint64_t c = 0; c < filled_planes(format.channel_count); ++c) {
            std::optional<HostAudioPlaneMut> plane = buffer.query_plane_with_data_mut(c);
            // Plane sizes are in bytes: 512 frames need at least 2048.
            if (!plane || plane->data.size() < n * sizeof(float)) {
                return std::unexpected(
                    make_error(ErrorType::InternalError,
                               fmt::format("publish_plugin_output: output buffer missing plane {}", c),
                               KESTREL_INSTRUMENT_FN("fill_audio")));
            }
            auto* out = reinterpret_cast<float*>(plane->data.data());
            const float* from = c == 0 ? left : right;
            for (std::size_t i = 0; i < n; ++i) out[i] = sample(from, i);
        }
        return {};
    }
    std::optional<HostAudioPlaneMut> plane = buffer.query_plane_with_data_mut(0);
    const std::size_t channels = static_cast<std::size_t>(format.channel_count);
    if (!plane || plane->data.size() < n * channels * sizeof(float)) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          fmt::format("{}: interleaved buffer missing plane 0", Kind::kName),
                                          KESTREL_INSTRUMENT_FN("fill_audio")));
    }
    auto* out = reinterpret_cast<float*>(plane->data.data());
    // Frame i starts at i * channels. With 6 channels, frame 2 puts left at index 12 and right at
    // 13 to 17; with one channel only left is written.
    for (std::size_t i = 0; i < n; ++i) {
        out[i * channels] = sample(left, i);
        for (std::size_t c = 1; c < channels; ++c) out[i * channels + c] = sample(right, i);
    }
    return {};
}

// The member definitions live in this file, and the header declares these instantiations extern,
// so a new kind needs a line in both places to link.
template class PluginInstrumentSource<Vst3InstrumentKind>;
template class PluginInstrumentSource<AudioUnitInstrumentKind>;

}  // namespace kestrel
