/*
 * Builds the splitter node, registers its constructor and casts, and manages its outputs up to
 * playback. An output begins as a record in the detail with a split and a pin but no range. Its
 * first set_output_range puts the pin into the core's list, later ones move it there, and
 * remove_output takes out both record and pin. The node holds no format of its own: property
 * queries go to the pin connected upstream, and create_output derives each output's format from
 * that same pin. Range changes and removals also move range_changes_, a counter that can be
 * compared without reading the records.
 */
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_rules.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_stream.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/input_property.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Joins the scope and the name by literal concatenation, so the argument must be a string literal
// and not a variable.
#define KESTREL_SPLITTER_FN(name) "kestrel_implementations::nodes::audio_channel_splitter::" name

namespace {

// Both query_interface and get_supported_interface_ids answer from this table. The size is written
// out, so raise it with each added entry; a size larger than the list would leave null pointers at
// the end.
constexpr std::array<const InterfaceId*, 7> kAudioChannelSplitterSupported{
    &IID_IAudioChannelSplitter, &IID_INode,
    &IID_IRequestProcessor,     &IID_IRequestMapper,
    &IID_IStatePropagator,      &IID_INodePropertyPolicy,
    &IID_INodeHashInvalidation};

// The caller's name goes into the message through `operation`; the location given to make_error is
// this helper, whichever method failed.
KestrelError unknown_output_error(std::string_view operation, const Uuid& pin_id) {
    return make_error(ErrorType::InvalidArgument,
                      fmt::format("AudioChannelSplitter::{}: pin {} is not a created output", operation,
                                  uuid_to_string(pin_id)),
                      KESTREL_SPLITTER_FN("unknown_output_error"));
}

}  // namespace

// ------------------------------------------------------------------ output keys

SplitterOutputKey SplitterOutputKey::of(const TimeRange& range, const ChannelSplitList& split) {
    return SplitterOutputKey{range.start, range.duration, split_plane_pairs(split)};
}

// The first differing field decides, so a range starting at 0 s and lasting 5 s sorts before one
// starting at 0 s and lasting 10 s, whatever their channels are. With equal ranges the pair lists
// are compared, and a list that is a prefix of the other comes first: {(0,0)} before
// {(0,0),(1,1)}.
std::strong_ordering operator<=>(const SplitterOutputKey& a, const SplitterOutputKey& b) noexcept {
    if (auto c = a.start <=> b.start; c != 0) return c;
    if (auto c = a.duration <=> b.duration; c != 0) return c;
    return std::lexicographical_compare_three_way(a.pairs.begin(), a.pairs.end(), b.pairs.begin(),
                                                  b.pairs.end());
}

// ------------------------------------------------------------------ construction

AudioChannelSplitter::AudioChannelSplitter(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                                           std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : NodeBase([&] {
          // The base needs a finished detail before any member of this class exists, so a lambda
          // run at once fills it. It captures the two parameters by reference and moves them out;
          // both are empty once the base is built.
          AudioChannelSplitterDetail detail;
          detail.heap_domain = std::move(heap);
          detail.ledger_domain = std::move(ledger);
          detail.core.node_id = new_v4_uuid();
          detail.node_type = NodeType::Splitter;
          detail.slice_offset = Timestamp{0.0, kControlSetTimebaseForSplitter};
          detail.local_temporal_offset = Timestamp{0.0, kControlSetTimebaseForSplitter};
          return detail;
      }()),
      stream_(std::make_unique<SplitterStreamState>()) {
    node_id_ = detail_.read()->core.node_id;
}

// Defaulted here and not in the header, where SplitterStreamState is only declared: destroying the
// unique_ptr needs the complete type.
AudioChannelSplitter::~AudioChannelSplitter() = default;

// Static and given the shared pointer because the base takes shared ownership of the node, which a
// constructor cannot offer yet. The base call comes first, since the settings below are made on
// the executor it installs. The wait callback receives the node as a raw pointer, which does not
// keep the node alive.
void AudioChannelSplitter::install_executor(const std::shared_ptr<AudioChannelSplitter>& node) {
    node->NodeBase::install_executor(std::static_pointer_cast<IAudioChannelSplitter>(node),
                                     "AudioChannelSplitter", true);
    node->executor()->set_complete_range_per_request(false);
    // Its execute answers a request it has not reserved as pending with nothing done.
    node->executor()->set_execute_unreserved_requests(false);
    // Its execute reads no sender (the request names its output pin).
    node->executor()->set_execute_reads_sender(false);
    // Its execute answers a request whose noted start the held samples do not yet cover as waiting.
    node->executor()->set_execute_passes_noted_waits(&AudioChannelSplitter::wait_stands_for, node.get());
    node->installed_executor_ = node->executor();
}

// Needs set_self and install_executor to have run: without the first, the input pin would be added
// with a null owner, and without the second there is no executor to move to Initialized.
void AudioChannelSplitter::after_build() {
    std::shared_ptr<AudioChannelSplitter> self = weak_self_.lock();
    (void)add_base_input_pin(self ? std::static_pointer_cast<IAudioChannelSplitter>(self) : nullptr,
                             "AudioChannelSplitter", "after_build");
    // Reaching Initialized opens the window that validate_mutation_window checks, so create_output
    // is refused before this point.
    if (!executor()->set_state(NodeState::Initialized))
        velmora::invariant_broken("AudioChannelSplitter::after_build failed");
}

// Builds a node in the order its steps depend on: allocate, store the weak self reference, install
// the executor, then add the input pin and set the state. A missing resource domain is treated as
// a broken invariant and not as an error for the caller.
std::shared_ptr<IUnknown> construct_audiochannelsplitter() {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto node = std::make_shared<AudioChannelSplitter>(std::move(heap), std::move(ledger));
    node->set_self(node);
    AudioChannelSplitter::install_executor(node);
    node->after_build();
    return std::static_pointer_cast<IAudioChannelSplitter>(node);
}

// May be called repeatedly and from several threads; call_once lets one call do the registration
// while the others wait for it.
void register_implementation_audiochannelsplitter() {
    static std::once_flag once;
    std::call_once(once, [] {
        // IHashable is registered as a cast here although kAudioChannelSplitterSupported does not
        // list it.
        register_casts<AudioChannelSplitter, IAudioChannelSplitter, INode, IRequestProcessor, IRequestMapper,
                       IStatePropagator, INodePropertyPolicy, INodeHashInvalidation, IHashable>();
        static const ConstructorRegistration kSplitter{&IID_IAudioChannelSplitter,
                                                       &construct_audiochannelsplitter};
        register_constructor(kSplitter);
    });
}

// ------------------------------------------------------------------ IUnknown and INode

IUnknown* AudioChannelSplitter::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IAudioChannelSplitter*>(this), kAudioChannelSplitterSupported, iid);
}

std::span<const InterfaceId* const> AudioChannelSplitter::get_supported_interface_ids() const {
    return kAudioChannelSplitterSupported;
}

// Returns an owning copy, so the detail lock is released before a caller asks the pin anything.
// Null until after_build has added the pin.
std::shared_ptr<IInputPin> AudioChannelSplitter::query_input_pin() const {
    auto detail = detail_.read();
    return detail->core.input_pins.empty() ? nullptr : detail->core.input_pins.front();
}

PropertiesMap AudioChannelSplitter::get_properties() const {
    std::shared_ptr<IInputPin> input = query_input_pin();
    std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
    return head ? head->get_properties() : PropertiesMap{};
}

// Reads the connected upstream pin live, so the answer can change with it. An unconnected input
// and a property the upstream pin lacks both give nullopt.
std::optional<Property> AudioChannelSplitter::query_property_value(PropertyId id) const {
    std::shared_ptr<IInputPin> input = query_input_pin();
    std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
    return head ? head->query_property_value(id) : std::nullopt;
}

KestrelResult<void> AudioChannelSplitter::set_property_value(const Property&) {
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   "an audio channel splitter is configured by its splits — per-output format "
                   "derives from create_output, never a node-level set_property_value",
                   KESTREL_SPLITTER_FN("set_property_value")));
}

// The test uses the nanosecond key, so a zero in any timebase passes. The accepted value is stored
// as given, and its timebase replaces the one set at construction.
KestrelResult<void> AudioChannelSplitter::set_local_temporal_offset_checked(const Timestamp& offset) {
    if (offset.nanosecond_key() != 0) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       "set_local_temporal_offset must be zero — this node owns its own "
                       "coordinate system; a non-zero offset would silently misroute requests",
                       KESTREL_SPLITTER_FN("set_local_temporal_offset")));
    }
    detail_.write()->local_temporal_offset = offset;
    return {};
}

// This signature cannot return an error, so a refused offset is logged as a warning and the stored
// offset stays as it was.
void AudioChannelSplitter::set_local_temporal_offset(const Timestamp& offset) {
    if (auto set = set_local_temporal_offset_checked(offset); !set)
        VELMORA_WARN(kSplitterLogTarget, "{}", set.error().message());
}

// ------------------------------------------------------------------ outputs

KestrelResult<void> AudioChannelSplitter::validate_mutation_window(std::string_view operation) const {
    // Read once, so that the state tested is also the state named in the message.
    const NodeState state = executor()->get_state();
    if (state == NodeState::Initialized || state == NodeState::Negotiating || state == NodeState::Connected)
        return {};
    return std::unexpected(make_error(
        ErrorType::InvalidState,
        fmt::format("AudioChannelSplitter::{} is a shape mutation — valid at Initialized, Negotiating, or "
                    "Connected; current state: {}",
                    operation, debug(state)),
        KESTREL_SPLITTER_FN("validate_mutation_window")));
}

// Makes a pin, gives it a format and a produced domain, initializes it and only then adds the
// record. An error return on the way therefore leaves the list of outputs unchanged. The new
// record has no range; set_output_range must follow before the output is ordered among the node's
// output pins.
KestrelResult<std::shared_ptr<IOutputPin>> AudioChannelSplitter::create_output(ChannelSplitList split) {
    if (auto open = validate_mutation_window("create_output"); !open) return std::unexpected(open.error());
    std::shared_ptr<IInputPin> input = query_input_pin();
    std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
    // Only a checked build stops on an unconnected input. Otherwise the format starts empty and
    // holds just the three audio properties inserted below.
    if (!head && is_checked_build()) {
        velmora::invariant_broken(
            "AudioChannelSplitter::create_output requires the input to be wired to its upstream stream first "
            "— "
            "the output's format mirrors that head; wire the input pin before creating outputs");
    }
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "construct!(IBaseOutputPin) returned None",
                                          KESTREL_SPLITTER_FN("create_output")));
    }
    // A snapshot of the upstream format; the packing, channel count and positions that follow come
    // from this node and the split. The count is the number of position slots in the output
    // layout, not the number of input channels.
    PropertiesMap format = head ? head->get_properties() : PropertiesMap{};
    const ChannelPositions positions = split.to_output_positions();
    format.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
    format.insert(
        Property::of<PropertyId::AudioChannels>(static_cast<std::uint64_t>(positions.slot_count())));
    format.insert(Property::of<PropertyId::AudioChannelPositions>(positions));
    pin->set_properties(std::move(format));
    if (auto produced = pin->set_produced_domains({IID_IHostHeapAllocatorDomain}); !produced)
        return std::unexpected(produced.error());
    auto initialized = initialize_output_pin(pin);
    if (!initialized) return std::unexpected(initialized.error());
    std::shared_ptr<IOutputPin> output = std::move(*initialized);
    const Uuid pin_id = output->get_pin_id();
    // Kept as a plain address for matching senders. The record stores the owning pin beside it, so
    // both go together.
    const IRequestListProcessor* processor = query_interface_from_shared<IRequestListProcessor>(output).get();
    // The split can be moved now because the positions were computed from it earlier. The width
    // fields keep their zero defaults, which mean that the width has not been read yet.
    detail_.write()->outputs.push_back(
        AudioChannelSplitterOutput{std::nullopt, std::move(split), output, processor, pin_id,
                                   static_cast<std::uint64_t>(positions.slot_count())});
    return output;
}

// Stores the range and keeps the core's pin list sorted by SplitterOutputKey. The stream lock is
// taken and released before the detail lock, since the two must not nest with the detail lock
// outside.
KestrelResult<void> AudioChannelSplitter::set_output_range(const Uuid& pin_id, const TimeRange& range) {
    if (auto open = validate_mutation_window("set_output_range"); !open) return open;
    {
        // The requests' noted starts derive from the ranges.
        std::lock_guard lock(stream_mutex_);
        // Runs before the pin is looked up, so the notes are dropped even when the id turns out to
        // be unknown.
        stream_->forget_noted_starts();
    }
    // Looked up first under the read lock, so an unknown id is refused as an invalid argument
    // without taking the write lock. If the record is gone in the second lookup, it vanished
    // between the two locks, which is reported as an internal error.
    bool registered = false;
    {
        auto detail = detail_.read();
        auto found = std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id);
        if (found == detail->outputs.end())
            return std::unexpected(unknown_output_error("set_output_range", pin_id));
        registered = found->range.has_value();
    }
    auto detail = detail_.write();
    auto found = std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id);
    if (found == detail->outputs.end()) {
        return std::unexpected(make_error(
            ErrorType::InternalError,
            fmt::format(
                "AudioChannelSplitter::set_output_range: output {} vanished between the record check and "
                "the range write — pre-play mutation is single-writer, so a second writer is a caller bug",
                uuid_to_string(pin_id)),
            KESTREL_SPLITTER_FN("set_output_range")));
    }
    const SplitterOutputKey key = SplitterOutputKey::of(range, found->split);
    // With an unchanged key the pin already stands in its right place, so the list is left alone.
    // The comparison has to come before the new range overwrites the old one.
    const bool same_key =
        registered && found->range && SplitterOutputKey::of(*found->range, found->split) == key;
    found->range = range;
    // Moved after the range is stored and also when the key is unchanged, so it counts range
    // writes, not reorderings.
    range_changes_.fetch_add(1, std::memory_order_acq_rel);
    if (same_key) return {};
    std::shared_ptr<IOutputPin> pin = found->pin;
    auto& pins = detail->core.output_pins;
    // The pin must leave the list before its new place is counted. Its record already holds the
    // new range, so it would otherwise count itself and land one place too far.
    if (registered) {
        std::erase_if(pins, [&](const std::shared_ptr<IOutputPin>& p) { return p->get_pin_id() == pin_id; });
    }
    // Counts the listed pins whose key is not greater than the new one; as the list is sorted,
    // that count is the insertion point. Example: outputs start at 0, 10 and 20 s and the first
    // moves to 15 s. Erasing it leaves 10 and 20, only 10 counts, the index is 1, and the order
    // becomes 10, 15, 20. Because of the <=, a pin with an equal key goes after those already
    // there.
    std::size_t index = 0;
    for (const auto& listed : pins) {
        const Uuid listed_id = listed->get_pin_id();
        auto record = std::ranges::find(detail->outputs, listed_id, &AudioChannelSplitterOutput::pin_id);
        if (record == detail->outputs.end() || !record->range) continue;
        if (SplitterOutputKey::of(*record->range, record->split) <= key) ++index;
    }
    pins.insert(pins.begin() + static_cast<std::ptrdiff_t>(std::min(index, pins.size())), std::move(pin));
    return {};
}

KestrelResult<void> AudioChannelSplitter::remove_output(const Uuid& pin_id) {
    if (auto open = validate_mutation_window("remove_output"); !open) return open;
    {
        auto detail = detail_.read();
        if (std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id) ==
            detail->outputs.end())
            return std::unexpected(unknown_output_error("remove_output", pin_id));
    }
    // The executor goes first: if it refuses, the record and the pin list are still untouched.
    if (auto removed = executor()->remove_output_pin(pin_id); !removed) return removed;
    std::shared_ptr<IOutputPin> pin;
    {
        auto detail = detail_.write();
        auto found = std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id);
        if (found == detail->outputs.end()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format(
                    "AudioChannelSplitter::remove_output: output {} vanished between the record check and "
                    "the removal — pre-play mutation is single-writer, so a second writer is a caller bug",
                    uuid_to_string(pin_id)),
                KESTREL_SPLITTER_FN("remove_output")));
        }
        // Copied before the erase, which ends the record and makes `found` invalid; the pin is
        // still needed below to cut its connection. The registered flag is read early for the same
        // reason.
        pin = found->pin;
        const bool registered = found->range.has_value();
        detail->outputs.erase(found);
        range_changes_.fetch_add(1, std::memory_order_acq_rel);
        // Only an output that has had a range is in the core's list, so one without a range has
        // nothing to take out there.
        if (registered) (void)detail->core.remove_output_pin(pin_id);
    }
    // Runs after the detail lock is released, because it calls into another node's pin. Each side
    // is cut separately, downstream first. An error here concerns the connection only; the
    // output's record is already gone.
    if (std::shared_ptr<IInputPin> downstream = pin->query_connected_input_pin()) {
        if (auto cut = downstream->disconnect_from_output_pin(); !cut) return cut;
        if (auto cut = pin->disconnect_from_input_pin(); !cut) return cut;
    }
    return {};
}

std::optional<ChannelSplitList> AudioChannelSplitter::query_output_split(const Uuid& pin_id) const {
    auto detail = detail_.read();
    auto found = std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id);
    if (found == detail->outputs.end()) return std::nullopt;
    return found->split;
}

// Gives nullopt both for an unknown pin and for an output without a range yet; query_output_split
// tells the two apart.
std::optional<TimeRange> AudioChannelSplitter::query_output_range(const Uuid& pin_id) const {
    auto detail = detail_.read();
    auto found = find_splitter_output(detail->outputs, pin_id);
    if (found == detail->outputs.end()) return std::nullopt;
    return found->range;
}

// ------------------------------------------------------------------ policies

KestrelResult<void> AudioChannelSplitter::set_input_property_value(const Uuid&, const Property& value) {
    // Refuses a sample rate of 0 and accepts every other value or property. Nothing is stored
    // here, and the pin id plays no part.
    if (const std::uint64_t* rate = value.get<PropertyId::AudioSampleRate>(); rate && *rate == 0) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          "AudioChannelSplitter input requires a positive sample rate",
                                          KESTREL_SPLITTER_FN("set_input_property_value")));
    }
    return {};
}

// Accepts a value that agrees with what the pin states, or about which it states nothing. If the
// pin states 2 channels, proposing 2 succeeds and proposing 6 is refused. An id without a record
// is accepted too, as there is no derived format to contradict.
KestrelResult<void> AudioChannelSplitter::set_output_property_value(const Uuid& pin_id,
                                                                    const Property& value) {
    std::shared_ptr<IOutputPin> pin;
    {
        auto detail = detail_.read();
        auto found = std::ranges::find(detail->outputs, pin_id, &AudioChannelSplitterOutput::pin_id);
        if (found == detail->outputs.end()) return {};
        pin = found->pin;
    }
    // Asked outside the detail lock, through the owning copy taken above.
    std::optional<Property> stated = pin->query_property_value(value.get_id());
    if (!stated || *stated == value) return {};
    return std::unexpected(make_error(
        ErrorType::InvalidArgument,
        fmt::format(
            "AudioChannelSplitter output pins state the split's derived format: {} was proposed but the pin "
            "states {}; negotiate a converter for a divergent value",
            value.display(), stated->display()),
        KESTREL_SPLITTER_FN("set_output_property_value")));
}

// Names the input pin when a state change should travel upstream, and nothing when it should not.
// Completed is never passed on from here.
std::vector<Uuid> AudioChannelSplitter::input_pin_ids_for_state_propagation(NodeState target) {
    if (target == NodeState::Completed) return {};
    std::shared_ptr<IInputPin> input = query_input_pin();
    if (!input) return {};
    if (std::shared_ptr<IOutputPin> head = input->query_connected_output_pin()) {
        const NodeState upstream = head->get_state();
        // An upstream already at or past the target needs no change. Failed is kept out of this
        // ordering on both sides: a Failed target is passed on whatever the upstream state, and a
        // Failed upstream does not count as having reached the target. An unconnected input also
        // falls through, and its pin is returned.
        if (upstream != NodeState::Failed && target != NodeState::Failed && upstream >= target) return {};
    }
    return {input->get_pin_id()};
}

}  // namespace kestrel
