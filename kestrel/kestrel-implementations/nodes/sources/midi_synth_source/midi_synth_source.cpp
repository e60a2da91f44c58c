/*
 * Turns notes into mono float samples and hands them to write_mono_to_buffer, which fills the
 * request's audio buffer. The setters replace the feed or settings under the detail lock;
 * hash_request_inputs folds them into the request hash, and fill_audio copies them out before it
 * renders. The type held by the feed selects the path: a note list is resolved anew per request, a
 * live queue advances the voices kept in concurrent_. set_live_note_feed must come before
 * push_live_note or live_note_consumed, which otherwise fail with InvalidState.
 */
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/midi_synth_source.hpp"

#include <array>
#include <bit>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

#define KESTREL_SYNTH_FN(name) \
    "kestrel_implementations::nodes::sources::midi_synth_source::MidiSynthSource::" name

namespace {

constexpr std::string_view kTypeName = "MidiSynthSource";
constexpr std::string_view kMidiSynthSourceLogTarget =
    "kestrel_implementations::nodes::sources::midi_synth_source";

constexpr std::array<const InterfaceId*, 7> kMidiSynthSourceSupported{
    &IID_IMidiSynthSource,     &IID_ISource,        &IID_INode,
    &IID_IRequestProcessor,    &IID_IRequestMapper, &IID_INodePropertyPolicy,
    &IID_INodeHashInvalidation};

KestrelError no_live_feed(const char* function) {
    return make_error(ErrorType::InvalidState, "MidiSynthSource: live notes require a live note feed",
                      function);
}

}  // namespace

MidiSynthSource::MidiSynthSource(std::shared_ptr<IHostHeapAllocatorDomain> heap)
    : SourceNode(kTypeName, [&] {
          // The lambda is called on the spot because the base class takes the finished detail,
          // with a fresh node id and the heap domain already in place.
          auto detail = std::make_unique<MidiSynthSourceDetail>();
          detail->core.node_id = new_v4_uuid();
          detail->heap_domain = std::move(heap);
          return detail;
      }()) {}

std::span<const InterfaceId* const> MidiSynthSource::get_supported_interface_ids() const {
    return kMidiSynthSourceSupported;
}

// ------------------------------------------------------------------ configuration

void MidiSynthSource::set_note_sequence(std::vector<MidiNote> notes) {
    // Declared outside the lock's scope so that the old feed, possibly a long note list, is
    // destroyed only after the lock is released.
    NoteFeed released;
    {
        Write detail(*this);
        released = std::exchange(detail->feed, NoteFeed{std::move(notes)});
    }
}

// The temporary Write holds the lock to the end of the statement. Clamping before storing means
// that the hash and the renderer see the same limited values.
void MidiSynthSource::set_config(MidiSynthConfig config) { Write(*this)->config = config.clamped(); }

void MidiSynthSource::set_live_note_feed() {
    {
        Write detail(*this);
        (void)detail->feed.set_live();
    }
    // The voices are silenced after the detail lock is gone, which keeps the two locks from ever
    // being held together. A live render already running finishes first.
    std::lock_guard lock(concurrent_.mutex);
    concurrent_.live.silence();
}

KestrelResult<std::uint64_t> MidiSynthSource::push_live_note(const LiveNoteEvent& event) {
    std::optional<LiveNoteQueue> queue;
    {
        Read detail(*this);
        // The queue is copied out so that the push runs without the detail lock.
        if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source)) queue = *live;
    }
    if (!queue) return std::unexpected(no_live_feed(KESTREL_SYNTH_FN("push_live_note")));
    const LiveNoteQueue::Pushed pushed = queue->push(event);
    // A full queue is not an error for the caller: the event is dropped with a warning and a
    // sequence number is still returned.
    if (!pushed.accepted)
        VELMORA_WARN(kMidiSynthSourceLogTarget, "MidiSynthSource: live note queue full; dropping event");
    return pushed.sequence;
}

KestrelResult<bool> MidiSynthSource::live_note_consumed(std::uint64_t ticket) {
    Read detail(*this);
    const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source);
    if (!live) return std::unexpected(no_live_feed(KESTREL_SYNTH_FN("live_note_consumed")));
    return live->consumed(ticket);
}

KestrelResult<void> MidiSynthSource::check_output_property(const Property& value) const {
    // Only a sample format other than F32 is refused; any other property passes unchecked.
    if (const AudioSampleFormat* format = value.get<PropertyId::AudioSampleFormat>();
        format && *format != AudioSampleFormat::F32) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("{}: cannot synthesize sample format {} (F32 only)", kTypeName, debug(*format)),
            KESTREL_SYNTH_FN("set_output_property_value")));
    }
    return {};
}

// ------------------------------------------------------------------ requests

void MidiSynthSource::hash_request_inputs(KEHasher& hasher) const {
    Read detail(*this);
    if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source)) {
        // The push counter stands in for the events, so a request made after another push hashes
        // differently.
        hasher.write_u64(live->last_pushed());
    } else {
        const auto& notes = std::get<std::vector<MidiNote>>(detail->feed.source);
        // The count goes in before the notes and marks where the list ends and the start offset
        // begins.
        hasher.write_u64(notes.size());
        for (const MidiNote& note : notes) note.hash(hasher);
    }
    hasher.write_i64(detail->start_offset.whole_samples());
    detail->start_offset.timebase.hash(hasher);
    hasher.write_u64(detail->config.osc);
    // Floats are hashed by their bits, so any change counts, even 0.0 against -0.0.
    hasher.write_u32(std::bit_cast<std::uint32_t>(detail->config.cutoff));
    hasher.write_u32(std::bit_cast<std::uint32_t>(detail->config.resonance));
    hasher.write_u32(std::bit_cast<std::uint32_t>(detail->config.amp_env));
    hasher.write_u8(detail->config.voices);
}

KestrelResult<void> MidiSynthSource::fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                                const LocalRequest& request) {
    const std::size_t frames = static_cast<std::size_t>(request.duration());
    MidiSynthConfig config;
    Timestamp start_offset;
    std::optional<LiveNoteQueue> queue;
    std::vector<MidiNote> notes;
    {
        // Everything the render needs is copied in one locked scope, so it belongs to one
        // consistent state and setters need not wait for the synthesis.
        Read detail(*this);
        config = detail->config;
        start_offset = detail->start_offset;
        if (const auto* live = std::get_if<LiveNoteQueue>(&detail->feed.source)) {
            queue = *live;
        } else {
            notes = std::get<std::vector<MidiNote>>(detail->feed.source);
        }
    }
    if (queue) {
        // The mutex stays held through write_mono_to_buffer too, because the samples lie in the
        // shared live state and another render would overwrite them.
        std::lock_guard lock(concurrent_.mutex);
        concurrent_.live.render(*queue, config, format.sample_rate, frames);
        return write_mono_to_buffer(buffer, format, concurrent_.live.mono, kTypeName);
    }
    const SynthProgram program = SynthProgram::resolve(notes, config, format.sample_rate);
    std::vector<float> mono(frames);
    // The position comes from the request's local time and the start offset, not from earlier
    // calls, so requests may arrive in any order.
    program.render(first_sample_index(request.local_timestamp, start_offset, format.sample_rate), mono);
    return write_mono_to_buffer(buffer, format, mono, kTypeName);
}

// ------------------------------------------------------------------ construction

std::shared_ptr<IUnknown> construct_midisynthsource() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    // A missing heap domain breaks an invariant of the program, whereas a failure to build the
    // pins is only logged and yields null.
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto node = std::make_shared<MidiSynthSource>(std::move(heap));
    MidiSynthSource::install_executor(node, {MediaType::Audio});
    auto pins = node->build_pins({OutputPinSpec::audio()});
    if (!pins) {
        VELMORA_WARN(kMidiSynthSourceLogTarget, "MidiSynthSource construction failed: {}",
                     pins.error().display());
        return nullptr;
    }
    // Exactly one pin was requested, so index 0 is the audio pin.
    MidiSynthSource::Write(*node)->audio_pin_id = (*pins)[0];
    node->after_build();
    return node;
}

void register_implementation_midisynthsource() {
    // Repeated or concurrent calls register once; later callers wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<MidiSynthSource, IMidiSynthSource, ISource, INode, IRequestProcessor, IRequestMapper,
                       INodePropertyPolicy, INodeHashInvalidation, IHashable>();
        static const ConstructorRegistration kSynth{&IID_IMidiSynthSource, &construct_midisynthsource};
        register_constructor(kSynth);
    });
}

}  // namespace kestrel
