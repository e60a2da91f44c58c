/*
 * Sets up and reshapes a node that lays branches end to end on one time axis and feeds a single
 * output pin. The order is fixed: construction stores a weak self reference and installs the
 * executor, one initialize call settles the media and creates the output pin, and branch pins can
 * be made from then on. Adding, attaching, re-timing and removing first check the node state, then
 * edit the branch list under the detail lock and call into pins, heads and the executor with that
 * lock released. A branch's start is not stored but summed from the durations before it, so edits
 * recompute the total coverage, and those that add or drop a branch also rebuild the pin list and
 * the output's advertised domains.
 */
#include "kestrel/kestrel-implementations/nodes/upstream_switch/upstream_switch.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node_impl.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Explicit instantiation: the member definitions come from routing_node_impl.hpp and are emitted
// here for this detail type.
template class RoutingNode<UpstreamSwitchDetail>;

// Relies on adjacent string literals being joined, so the argument must itself be a literal.
#define KESTREL_USWITCH_FN(name) "kestrel_implementations::nodes::upstream_switch::UpstreamSwitch::" name

namespace {

constexpr std::string_view kUpstreamSwitchLogTarget = "kestrel_implementations::nodes::upstream_switch";
constexpr std::string_view kPreparedNote = " (a Prepared switch walks back to Negotiating first)";

// One table serves both query_interface and get_supported_interface_ids, so the two cannot drift
// apart. IHashable is registered for casts further down but is not listed here.
constexpr std::array<const InterfaceId*, 5> kUpstreamSwitchSupported{
    &IID_IUpstreamSwitch, &IID_INode, &IID_IRequestProcessor, &IID_IRequestMapper, &IID_IStatePropagator};

// The residency union of the heads, in branch order, first-seen order kept.
std::vector<InterfaceId> residency_union(const std::vector<std::shared_ptr<IOutputPin>>& heads) {
    // A vector with a linear search rather than a set, because the order is part of the result:
    // heads offering A, then B and A, then C give A, B, C.
    std::vector<InterfaceId> domains;
    auto add = [&](const InterfaceId& id) {
        if (std::find(domains.begin(), domains.end(), id) == domains.end()) domains.push_back(id);
    };
    for (const auto& head : heads) {
        // A head whose domain is already settled contributes that one value; its list of available
        // values is then not consulted.
        if (std::optional<Property> value = head->query_property_value(PropertyId::Domain)) {
            if (const InterfaceId* id = value->get<PropertyId::Domain>()) {
                add(*id);
                continue;
            }
        }
        const AvailablePropertyValues available = head->get_available_property_values(PropertyId::Domain);
        // Any other kind carries no list to walk, so such a head adds nothing to the union.
        if (available.kind() != AvailablePropertyValues::Kind::Values) continue;
        for (const Property& value : available.listed_values())
            if (const InterfaceId* id = value.get<PropertyId::Domain>()) add(*id);
    }
    return domains;
}

}  // namespace

std::string_view debug(SwitchMedia media) noexcept { return media == SwitchMedia::Video ? "Video" : "Audio"; }

std::string_view debug(BranchPropagationState state) noexcept {
    switch (state) {
        case BranchPropagationState::Idle: return "Idle";
        case BranchPropagationState::Armed: return "Armed";
        case BranchPropagationState::Quiesced: return "Quiesced";
    }
    // Reached for a value outside the enumerators. The switch has no default label, so a compiler
    // can still warn when an enumerator is added and not handled.
    return "Idle";
}

// Walks the durations with a running start. With lengths of 2, 0 and 3 seconds the ranges are [0,
// 2), [2, 2) and [2, 5): t = 2 skips the empty second branch and returns index 2 with start 2, and
// t = 5 finds nothing.
std::optional<BranchHit> find_branch_for(std::span<const Timestamp> durations, const Timestamp& t) {
    Timestamp start{0.0, kRoutingDefaultTimebase};
    for (std::size_t i = 0; i < durations.size(); ++i) {
        if (TimeRange{start, durations[i]}.contains_exact(t)) return BranchHit{i, start};
        start = start + durations[i];
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ construction

UpstreamSwitch::UpstreamSwitch() : RoutingNode(kUpstreamSwitchLogTarget) {
    auto detail = detail_->write();
    detail->core.node_id = new_v4_uuid();
    detail->node_type = NodeType::UpstreamSwitch;
}

// Needs a node already held by a shared pointer, which is why the constructor cannot do this
// itself. The executor is fully configured before it is stored in the detail.
void UpstreamSwitch::install_executor(const std::shared_ptr<UpstreamSwitch>& node) {
    std::shared_ptr<IRequestProcessor> processor =
        query_interface_from_shared<IRequestProcessor>(std::static_pointer_cast<IUpstreamSwitch>(node));
    if (!processor) velmora::invariant_broken("UpstreamSwitch must implement IRequestProcessor");
    // The node owns the executor through its detail, so the executor gets a weak pointer back; a
    // strong one would form a cycle and neither would ever be freed.
    std::shared_ptr<RequestListExecutor> executor =
        RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(processor));
    executor->set_node_kind(NodeType::UpstreamSwitch);
    // Its execute answers a request it has not reserved as pending with nothing done.
    executor->set_execute_unreserved_requests(false);
    // Its execute answers a request whose noted wait for its branch's output still stands as
    // pending with nothing done; a request split over branches notes none.
    executor->set_execute_passes_standing_waits(true);
    node->detail_->write()->core.executor = std::move(executor);
}

// The order matters: the node must be shared before set_self can record it, and
// create_branch_input later locks that weak pointer to name the switch as the parent of new pins.
std::shared_ptr<IUnknown> construct_upstreamswitch() {
    auto node = std::make_shared<UpstreamSwitch>();
    node->set_self(node);
    UpstreamSwitch::install_executor(node);
    return std::static_pointer_cast<IUpstreamSwitch>(node);
}

// May be called repeatedly and from several threads; the registration runs once.
void register_implementation_upstreamswitch() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<UpstreamSwitch, IUpstreamSwitch, INode, IRequestProcessor, IRequestMapper,
                       IStatePropagator, IHashable>();
        // Static, so the registration object outlives this call.
        static const ConstructorRegistration kSwitch{&IID_IUpstreamSwitch, &construct_upstreamswitch};
        register_constructor(kSwitch);
    });
}

IUnknown* UpstreamSwitch::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IUpstreamSwitch*>(this), kUpstreamSwitchSupported, iid);
}

std::span<const InterfaceId* const> UpstreamSwitch::get_supported_interface_ids() const {
    return kUpstreamSwitchSupported;
}

// Refuses whatever the property is. The node's own properties are written in one go by
// initialize_with.
KestrelResult<void> UpstreamSwitch::set_property_value(const Property&) {
    return std::unexpected(make_error(ErrorType::InvalidArgument,
                                      "Cannot set property values on UpstreamSwitch",
                                      KESTREL_USWITCH_FN("set_property_value")));
}

KestrelResult<void> UpstreamSwitch::set_state(NodeState state) { return executor()->set_state(state); }

// Null until an initialize call has created the pin. The switch has one output, so the front
// element is the whole list.
std::shared_ptr<IOutputPin> UpstreamSwitch::output_pin() const {
    auto detail = detail_->read();
    return detail->core.output_pins.empty() ? nullptr : detail->core.output_pins.front();
}

// ------------------------------------------------------------------ initialisation

KestrelResult<void> UpstreamSwitch::initialize_for_video(std::uint32_t width, std::uint32_t height,
                                                         PixelFormat pixel_format,
                                                         std::uint32_t rate_numerator,
                                                         std::uint32_t rate_denominator) {
    PropertiesMap format;
    format.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}));
    format.insert(Property::of<PropertyId::VideoPixelFormat>(std::move(pixel_format)));
    // Here the Timebase carries a rate and not the length of a tick: 30000/1001 frames per second
    // is stored as {30000, 1001}, whereas the audio side stores {1, sample rate}.
    format.insert(Property::of<PropertyId::VideoNominalFrameRate>(
        Timebase{static_cast<std::int32_t>(rate_numerator), rate_denominator}));
    format.insert(Property::of<PropertyId::VideoStreamIndex>(0));
    // The empty last argument leaves audio_time_base unset, which marks the switch as a video one.
    return initialize_with(SwitchMedia::Video, std::move(format), std::nullopt);
}

KestrelResult<void> UpstreamSwitch::initialize_for_audio(std::uint32_t sample_rate, std::uint64_t channels,
                                                         AudioSampleFormat sample_format) {
    // One tick per sample: 48000 Hz gives {1, 48000}. The same value goes into the output format
    // and, through initialize_with, into the detail.
    const Timebase audio{1, sample_rate};
    PropertiesMap format;
    format.insert(Property::of<PropertyId::AudioTimebase>(audio));
    format.insert(Property::of<PropertyId::AudioSampleRate>(sample_rate));
    format.insert(Property::of<PropertyId::AudioChannels>(channels));
    format.insert(Property::of<PropertyId::AudioSampleFormat>(sample_format));
    format.insert(Property::of<PropertyId::AudioStreamIndex>(0));
    return initialize_with(SwitchMedia::Audio, std::move(format), audio);
}

KestrelResult<void> UpstreamSwitch::initialize_with(SwitchMedia media, PropertiesMap format,
                                                    std::optional<Timebase> audio) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    {
        // The test for an earlier initialization and the claim of the media happen under one write
        // lock, so of two competing calls just one gets past this block.
        auto detail = detail_->write();
        if (detail->media) {
            return std::unexpected(make_error(
                ErrorType::InvalidState,
                fmt::format(
                    "UpstreamSwitch already initialized for {}; rejected subsequent initialize_for_{} "
                    "(initialize_for_video / initialize_for_audio are mutually exclusive and may be "
                    "called exactly once per switch)",
                    debug(*detail->media), debug(media)),
                KESTREL_USWITCH_FN("initialize")));
        }
        detail->media = media;
        detail->audio_time_base = audio;
        // Copied, not moved, because the output pin is initialized with the same format below.
        detail->core.properties = format;
    }
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "construct!(IBaseOutputPin) returned None",
                                          KESTREL_USWITCH_FN("initialize")));
    }
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(exec);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
    if (auto initialized = pin->initialize(as_executor, std::move(format)); !initialized) return initialized;
    std::shared_ptr<IOutputPin> output = query_interface_from_shared<IOutputPin>(pin);
    if (!output) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
    // The pin joins the detail after it has been initialized, so output_pin and
    // create_branch_input never hand out a half-built one.
    detail_->write()->core.output_pins.push_back(std::move(output));
    // Comes last: the node reports Initialized once its output pin is in place.
    return exec->set_state(NodeState::Initialized);
}

// ------------------------------------------------------------------ branches

KestrelResult<std::shared_ptr<IInputPin>> UpstreamSwitch::create_branch_input() {
    // The pin made here is not a branch yet. The caller connects it to a head and then passes it
    // to attach_branch or attach_branch_at, the sequence add_branch runs in one call.
    std::shared_ptr<IOutputPin> output;
    {
        auto detail = detail_->read();
        if (!detail->media) {
            return std::unexpected(
                make_error(ErrorType::InvalidState,
                           "UpstreamSwitch::add_branch / create_branch_input called before "
                           "initialize_for_video/audio",
                           KESTREL_USWITCH_FN("create_branch_input")));
        }
        // The media being set is taken to mean that the output pin exists, so its absence here
        // counts as a broken invariant and not as a caller's error.
        if (detail->core.output_pins.empty())
            velmora::invariant_broken("initialize_for_video/audio creates the output pin");
        output = detail->core.output_pins.front();
    }
    // The parent link needs an owning pointer to this node, so the switch must have been built the
    // way construct_upstreamswitch does it, with set_self called.
    std::shared_ptr<UpstreamSwitch> self = weak_self_.lock();
    if (!self) velmora::invariant_broken("UpstreamSwitch has been dropped");
    std::shared_ptr<INode> node =
        query_interface_from_shared<INode>(std::static_pointer_cast<IUpstreamSwitch>(self));
    if (!node) velmora::invariant_broken("UpstreamSwitch must implement INode");
    // This fresh id becomes the branch's pin_id on attachment, the key by which it is later
    // re-timed, removed and queried.
    std::shared_ptr<BaseInputPin> base = BaseInputPin::create_with_id(new_v4_uuid());
    base->set_parent_node(node);
    base->mirror_downstream_of(output);
    std::shared_ptr<IInputPin> input = query_interface_from_shared<IInputPin>(base);
    if (!input) velmora::invariant_broken("BaseInputPin must implement IInputPin");
    return input;
}

KestrelResult<void> UpstreamSwitch::add_branch(const std::shared_ptr<IOutputPin>& head,
                                               const Timestamp& duration) {
    // attach_at_position makes the same check again, but by then the pin would be created and
    // connected; testing first keeps a call in the wrong state from touching the head.
    if (auto open = check_shape_window("UpstreamSwitch", "add_branch", kPreparedNote, get_node_state(),
                                       KESTREL_USWITCH_FN("add_branch"));
        !open)
        return open;
    KestrelResult<std::shared_ptr<IInputPin>> input = create_branch_input();
    if (!input) return std::unexpected(input.error());
    // Both ends record the link, one call each. Attachment depends on the second, since it finds
    // the head by asking the input pin.
    if (auto connected = head->connect_to_input_pin(*input); !connected) return connected;
    if (auto connected = (*input)->connect_to_output_pin(head); !connected) return connected;
    return attach_branch(*input, duration);
}

KestrelResult<void> UpstreamSwitch::attach_branch(const std::shared_ptr<IInputPin>& input,
                                                  const Timestamp& duration) {
    // The branch count is the append position: with three branches at 0, 1 and 2 the new one goes
    // to 3. The lock is released again here, so attach_at_position validates the number itself.
    const std::uint64_t count = detail_->read()->branches.size();
    return attach_at_position("attach_branch", input, duration, count);
}

KestrelResult<void> UpstreamSwitch::attach_branch_at(const std::shared_ptr<IInputPin>& input,
                                                     const Timestamp& duration, std::uint64_t position) {
    return attach_at_position("attach_branch_at", input, duration, position);
}

KestrelResult<void> UpstreamSwitch::attach_at_position(std::string_view caller,
                                                       const std::shared_ptr<IInputPin>& input,
                                                       const Timestamp& duration, std::uint64_t position) {
    // The shared path of both attach calls; caller serves the error messages. Everything that can
    // refuse the branch up to the head's temporal offset runs before the executor or the branch
    // list is changed.
    std::shared_ptr<RequestListExecutor> exec = executor();
    // Read before the detail lock: it is never held across a call into the executor.
    const NodeState state = exec->get_state();
    Timestamp start{0.0, kRoutingDefaultTimebase};
    {
        auto detail = detail_->read();
        if (auto open = check_shape_window("UpstreamSwitch", caller, kPreparedNote, state,
                                           KESTREL_USWITCH_FN("attach_branch_at"));
            !open)
            return open;
        // A position equal to the size is allowed and means append; a larger one would leave a gap
        // in the sequence.
        if (position > detail->branches.size()) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format(
                    "UpstreamSwitch::{}: position {} is past the end of the {}-branch temporal sequence",
                    caller, position, detail->branches.size()),
                KESTREL_USWITCH_FN("attach_branch_at")));
        }
        // The new branch starts where the ones before it end: with durations of 2, 3 and 4
        // seconds, position 2 gives a start of 5 seconds.
        for (std::size_t i = 0; i < position; ++i) start = start + detail->branches[i].duration;
    }
    // Asked with the detail lock released. The head has to be connected already, because its node
    // is told the branch's start next.
    std::shared_ptr<IOutputPin> head = input->query_connected_output_pin();
    if (!head) {
        return std::unexpected(make_error(
            ErrorType::InvalidState,
            fmt::format(
                "UpstreamSwitch::{}: branch input pin is not connected to a head output pin (wire its "
                "negotiated head before attaching)",
                caller),
            KESTREL_USWITCH_FN("attach_branch_at")));
    }
    std::shared_ptr<INode> head_node = head->query_parent_node();
    if (!head_node) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument, fmt::format("{}: branch head output pin has no parent node", caller),
            KESTREL_USWITCH_FN("attach_branch_at")));
    }
    // Nodes that can refuse an offset are told through the checked call so that the refusal is
    // seen; the others go through the plain setter, which gives no result to test.
    if (auto* checked = dynamic_cast<CheckedTemporalOffset*>(head_node.get())) {
        if (auto told = checked->set_local_temporal_offset_checked(start); !told) {
            const bool downstream_switch = head_node->query_interface(IID_IDownstreamSwitch) != nullptr;
            // One refusal is tolerated: InvalidArgument from a node that is a downstream switch,
            // after which attachment goes on. Any other error, or the same error from another kind
            // of node, ends the call with the branch list untouched.
            if (told.error().error_type() != ErrorType::InvalidArgument || !downstream_switch) return told;
        }
    } else {
        head_node->set_local_temporal_offset(start);
    }
    exec->add_input_pin(input);
    std::vector<std::shared_ptr<IInputPin>> inputs;
    {
        auto detail = detail_->write();
        UpstreamSwitchBranch branch;
        branch.input = input;
        branch.pin_id = input->get_pin_id();
        branch.duration = duration;
        // The lock was released after the position was checked, so the position is clamped to the
        // present size; inserting past the end of a vector is undefined.
        const std::size_t at = std::min<std::size_t>(position, detail->branches.size());
        detail->branches.insert(detail->branches.begin() + static_cast<std::ptrdiff_t>(at),
                                std::move(branch));
        Timestamp coverage{0.0, kRoutingDefaultTimebase};
        // Rebuilt instead of patched, so that input_pins has the same order as branches whatever
        // the insert position was.
        detail->core.input_pins.clear();
        for (const auto& b : detail->branches) {
            coverage = coverage + b.duration;
            detail->core.input_pins.push_back(b.input);
        }
        detail->coverage = coverage;
        // A copy of the pins, so their heads can be queried below without the lock.
        inputs = detail->core.input_pins;
    }
    std::vector<std::shared_ptr<IOutputPin>> heads;
    for (const auto& in : inputs)
        if (auto pin = in->query_connected_output_pin()) heads.push_back(std::move(pin));
    // The union is taken over all branches, not just the new one, since the output speaks for
    // every head together.
    return publish_residency(heads, true);
}

KestrelResult<void> UpstreamSwitch::publish_residency(const std::vector<std::shared_ptr<IOutputPin>>& heads,
                                                      bool clear_when_empty) {
    // The domain setters belong to IBaseOutputPin, so the switch's output is queried for it. An
    // uninitialized switch has no output pin, so callers must come after initialization.
    std::shared_ptr<IBaseOutputPin> output = query_interface_from_shared<IBaseOutputPin>(output_pin());
    if (!output) velmora::invariant_broken("the switch's output pin is BaseOutputPin-backed");
    const std::vector<InterfaceId> domains = residency_union(heads);
    if (!domains.empty()) return output->set_produced_domains(domains);
    // With an empty union the flag decides: true withdraws what the output advertised, false
    // leaves the earlier domains standing. Both callers in this code pass true.
    if (clear_when_empty) output->clear_produced_domains();
    return {};
}

KestrelResult<void> UpstreamSwitch::set_branch_duration(const Uuid& pin_id, const Timestamp& duration) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    const NodeState state = exec->get_state();
    // The lambda bounds the life of the write lock: it is gone before the executor is called after
    // it, while the early error returns still end up in one result.
    KestrelResult<void> changed = [&]() -> KestrelResult<void> {
        auto detail = detail_->write();
        if (auto open = check_shape_window("UpstreamSwitch", "set_branch_duration", kPreparedNote, state,
                                           KESTREL_USWITCH_FN("set_branch_duration"));
            !open)
            return open;
        auto found = std::find_if(detail->branches.begin(), detail->branches.end(),
                                  [&](const UpstreamSwitchBranch& b) { return b.pin_id == pin_id; });
        if (found == detail->branches.end()) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format("UpstreamSwitch::set_branch_duration: pin {} is not an attached branch",
                            uuid_to_string(pin_id)),
                KESTREL_USWITCH_FN("set_branch_duration")));
        }
        // Later branches need no edit of their own, as starts are summed on demand. If branches of
        // 2 and 3 seconds have the first set to 4, the second begins at 4 and the coverage becomes
        // 7.
        found->duration = duration;
        Timestamp coverage{0.0, kRoutingDefaultTimebase};
        for (const auto& b : detail->branches) coverage = coverage + b.duration;
        detail->coverage = coverage;
        return {};
    }();
    // A request's branch follows the durations: a wait noted against the old ones is not its own.
    // Dropped with the switch's lock released, as every call into the executor is.
    if (changed) exec->drop_noted_input_looks();
    return changed;
}

KestrelResult<void> UpstreamSwitch::remove_branch(const Uuid& pin_id) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    const NodeState state = exec->get_state();
    {
        auto detail = detail_->read();
        if (auto open = check_shape_window("UpstreamSwitch", "remove_branch", kPreparedNote, state,
                                           KESTREL_USWITCH_FN("remove_branch"));
            !open)
            return open;
        // Checked before the executor is involved, so an unknown id is reported as a bad argument
        // and nothing has changed.
        const bool present = std::any_of(detail->branches.begin(), detail->branches.end(),
                                         [&](const UpstreamSwitchBranch& b) { return b.pin_id == pin_id; });
        if (!present) {
            return std::unexpected(
                make_error(ErrorType::InvalidArgument,
                           fmt::format("UpstreamSwitch::remove_branch: pin {} is not an attached branch",
                                       uuid_to_string(pin_id)),
                           KESTREL_USWITCH_FN("remove_branch")));
        }
    }
    // The executor goes first because it can refuse; in that case the branch is still in the list
    // and the switch is as it was.
    if (auto removed = exec->remove_input_pin(pin_id); !removed) return removed;
    std::shared_ptr<IInputPin> input;
    std::vector<std::shared_ptr<IInputPin>> remaining;
    {
        auto detail = detail_->write();
        // Looked up afresh: the lock was released in between, so neither an iterator nor the
        // earlier answer can be relied on.
        auto found = std::find_if(detail->branches.begin(), detail->branches.end(),
                                  [&](const UpstreamSwitchBranch& b) { return b.pin_id == pin_id; });
        if (found == detail->branches.end()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format(
                    "UpstreamSwitch::remove_branch: branch {} vanished between the presence check and the "
                    "removal — concurrent branch mutation",
                    uuid_to_string(pin_id)),
                KESTREL_USWITCH_FN("remove_branch")));
        }
        // Keeps the pin alive past the erase, so it can be disconnected once the lock is released.
        input = found->input;
        detail->branches.erase(found);
        Timestamp coverage{0.0, kRoutingDefaultTimebase};
        detail->core.input_pins.clear();
        for (const auto& b : detail->branches) {
            coverage = coverage + b.duration;
            detail->core.input_pins.push_back(b.input);
            remaining.push_back(b.input);
        }
        detail->coverage = coverage;
    }
    // A branch whose pin has no head any more skips the disconnect. Otherwise both ends are
    // undone, the head's side first, mirroring the order in add_branch.
    if (std::shared_ptr<IOutputPin> head = input->query_connected_output_pin()) {
        if (auto done = head->disconnect_from_input_pin(); !done) return done;
        if (auto done = input->disconnect_from_output_pin(); !done) return done;
    }
    std::vector<std::shared_ptr<IOutputPin>> heads;
    for (const auto& in : remaining)
        if (auto pin = in->query_connected_output_pin()) heads.push_back(std::move(pin));
    // With no head left advertising a domain the output advertises none, as attachment does.
    return publish_residency(heads, true);
}

std::optional<TimeRange> UpstreamSwitch::query_branch_range(const Uuid& pin_id) const {
    auto detail = detail_->read();
    Timestamp start{0.0, kRoutingDefaultTimebase};
    for (const auto& b : detail->branches) {
        // The second value of TimeRange is a length, not an end: after a branch of 2 seconds, one
        // of 3 seconds is reported as start 2, duration 3. An id that is not attached yields
        // nothing.
        if (b.pin_id == pin_id) return TimeRange{start, b.duration};
        start = start + b.duration;
    }
    return std::nullopt;
}

std::vector<Uuid> UpstreamSwitch::input_pin_ids_for_state_propagation(NodeState target) {
    // For any other target no input is named, so a walk of the whole switch does not carry all
    // heads along; those steps are taken branch by branch.
    if (target != NodeState::Initialized && target != NodeState::Negotiating &&
        target != NodeState::Connected)
        return {};
    auto detail = detail_->read();
    // Follows branch order, so propagation is given the inputs in the order of the time axis.
    std::vector<Uuid> ids;
    ids.reserve(detail->branches.size());
    for (const auto& b : detail->branches) ids.push_back(b.pin_id);
    return ids;
}

// ------------------------------------------------------------------ views

Timestamp UpstreamSwitch::query_coverage() const { return detail_->read()->coverage; }
std::uint64_t UpstreamSwitch::query_arm_counter() const { return detail_->read()->arm_counter; }

// Nothing means the id is not attached, which differs from an attached branch that is still Idle.
std::optional<BranchPropagationState> UpstreamSwitch::query_branch_state(const Uuid& pin_id) const {
    auto detail = detail_->read();
    for (const auto& b : detail->branches)
        if (b.pin_id == pin_id) return b.state;
    return std::nullopt;
}

std::optional<std::uint64_t> UpstreamSwitch::query_branch_stamp(const Uuid& pin_id) const {
    auto detail = detail_->read();
    for (const auto& b : detail->branches)
        if (b.pin_id == pin_id) return b.stamp;
    return std::nullopt;
}

std::size_t UpstreamSwitch::query_live_request_count(const Uuid& pin_id) const {
    auto detail = detail_->read();
    for (const auto& b : detail->branches)
        if (b.pin_id == pin_id) return b.live_requests.size();
    // Zero also stands for an unknown id, so this count alone does not tell a missing branch from
    // one without live requests.
    return 0;
}

std::optional<std::vector<SharedRequest>> UpstreamSwitch::query_split_children(
    const RequestId& parent) const {
    // The list is built under the read lock and returned by value, so it is a snapshot: children
    // added to or dropped from the split later do not show in it.
    auto detail = detail_->read();
    auto found = detail->splits.find(parent);
    if (found == detail->splits.end()) return std::nullopt;
    std::vector<SharedRequest> children;
    for (const auto& child : found->second.children) children.push_back(child.request);
    return children;
}

}  // namespace kestrel
