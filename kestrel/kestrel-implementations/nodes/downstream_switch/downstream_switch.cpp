/*
 * Builds a node with one input pin whose outputs all present the properties of whatever output pin
 * feeds that input. Property reads go straight to that upstream pin, while attaching an output or
 * remirroring copies the upstream's properties onto the output pins. The node's detail, behind a
 * read/write lock, keeps the ordered output pins beside an equally ordered list of their time
 * ranges, and the executor holds the node state. Changes to the outputs first ask whether that
 * state still allows them. The input has to be wired before outputs are attached, since there is
 * otherwise nothing to mirror.
 */
#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node_impl.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Explicit instantiation: the base template's members are emitted in this translation unit.
template class RoutingNode<DownstreamSwitchDetail>;

// Joined by literal concatenation at compile time, so the argument has to be a string literal.
#define KESTREL_DSWITCH_FN(name) "kestrel_implementations::nodes::downstream_switch::DownstreamSwitch::" name

namespace {

constexpr std::string_view kDownstreamSwitchLogTarget =
    "kestrel_implementations::nodes::downstream_switch::downstream_switch";

// Both query_interface and get_supported_interface_ids answer from this one list. The size is
// spelled out: a longer list does not compile, but a shorter one would leave null pointers at its
// end, so change the 7 together with the entries.
constexpr std::array<const InterfaceId*, 7> kDownstreamSwitchSupported{
    &IID_IDownstreamSwitch,   &IID_INode,          &IID_IRequestProcessor,
    &IID_INodePropertyPolicy, &IID_IRequestMapper, &IID_IStatePropagator,
    &IID_INodeStateDriver};

KestrelError not_wired(std::string_view operation) {
    return make_error(
        ErrorType::InvalidState,
        fmt::format("DownstreamSwitch::{}: the input is not wired to an upstream sub-graph to mirror",
                    operation),
        KESTREL_DSWITCH_FN("attach_output_at_position"));
}

// The answer for a pin id that has no entry in output_ranges, shared by the methods that look an
// output up by id.
KestrelError not_attached(std::string_view operation, const Uuid& pin_id) {
    return make_error(ErrorType::InvalidArgument,
                      fmt::format("DownstreamSwitch::{}: pin {} is not an attached output", operation,
                                  uuid_to_string(pin_id)),
                      KESTREL_DSWITCH_FN("output_lookup"));
}

}  // namespace

// ------------------------------------------------------------------ construction

DownstreamSwitch::DownstreamSwitch() : RoutingNode(kDownstreamSwitchLogTarget) {
    // The id is created once and kept both in the detail and in node_id_; the two must stay equal.
    auto detail = detail_->write();
    detail->core.node_id = new_v4_uuid();
    node_id_ = detail->core.node_id;
    detail->node_type = NodeType::DownstreamSwitch;
}

// Second half of construction, kept out of the constructor because the executor and the pin need
// shared pointers to the node, which exist only once a shared_ptr owns it. A missing interface
// here is a broken invariant, not an error to return.
void DownstreamSwitch::install_executor_and_input(const std::shared_ptr<DownstreamSwitch>& node) {
    std::shared_ptr<IUnknown> self = std::static_pointer_cast<IDownstreamSwitch>(node);
    std::shared_ptr<IRequestProcessor> processor = query_interface_from_shared<IRequestProcessor>(self);
    if (!processor) velmora::invariant_broken("DownstreamSwitch must implement IRequestProcessor");
    // The executor refers back to the node weakly while the node holds the executor strongly; a
    // strong pointer in both directions would keep the pair alive for ever.
    std::shared_ptr<RequestListExecutor> executor =
        RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(processor));
    executor->set_node_kind(NodeType::DownstreamSwitch);
    executor->set_complete_range_per_request(false);
    // Its execute answers a request it has not reserved as pending with nothing done.
    executor->set_execute_unreserved_requests(false);
    // Its execute reads no sender.
    executor->set_execute_reads_sender(false);
    // Its execute answers a request whose noted input wait still stands as pending with nothing done.
    executor->set_execute_passes_standing_waits(true);
    // The write lock is a temporary that ends with this statement, so it is not held during the
    // executor and pin calls below.
    node->detail_->write()->core.executor = executor;
    node->installed_executor_ = executor;

    std::shared_ptr<INode> as_node = query_interface_from_shared<INode>(self);
    if (!as_node) velmora::invariant_broken("DownstreamSwitch must implement INode");
    std::shared_ptr<BaseInputPin> base = BaseInputPin::create_with_id(new_v4_uuid());
    base->set_parent_node(as_node);
    std::shared_ptr<IInputPin> input = query_interface_from_shared<IInputPin>(base);
    if (!input) velmora::invariant_broken("BaseInputPin must implement IInputPin");
    // The same pin is registered with the executor, listed in the detail and kept in
    // installed_input_, so all three refer to one object.
    executor->add_input_pin(input);
    node->detail_->write()->core.input_pins.push_back(input);
    node->installed_input_ = input;
    // Comes last, so the executor reaches Initialized with its options set and its input pin
    // already added.
    if (!executor->set_state(NodeState::Initialized))
        velmora::invariant_broken("a fresh executor walks to Initialized");
}

std::shared_ptr<IUnknown> construct_downstreamswitch() {
    auto node = std::make_shared<DownstreamSwitch>();
    node->set_self(node);
    // Run after make_shared, as it needs an owning pointer to the node.
    DownstreamSwitch::install_executor_and_input(node);
    return std::static_pointer_cast<IDownstreamSwitch>(node);
}

// May be called repeatedly and from several threads: call_once lets the registration happen a
// single time.
void register_implementation_downstreamswitch() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The casts go in ahead of the constructor, so the registry cannot build a switch through
        // this entry before its interfaces can be resolved.
        register_casts<DownstreamSwitch, IDownstreamSwitch, INode, IRequestProcessor, INodePropertyPolicy,
                       IRequestMapper, IStatePropagator, INodeStateDriver, IHashable>();
        // Static, so the registration record outlives this call.
        static const ConstructorRegistration kSwitch{&IID_IDownstreamSwitch, &construct_downstreamswitch};
        register_constructor(kSwitch);
    });
}

IUnknown* DownstreamSwitch::query_interface(const InterfaceId& iid) {
    return answer_query(static_cast<IDownstreamSwitch*>(this), kDownstreamSwitchSupported, iid);
}

std::span<const InterfaceId* const> DownstreamSwitch::get_supported_interface_ids() const {
    return kDownstreamSwitchSupported;
}

// The node keeps no state of its own; the shape checks below read it back from the same executor.
KestrelResult<void> DownstreamSwitch::set_state(NodeState state) { return executor()->set_state(state); }

// ------------------------------------------------------------------ the mirrored upstream

std::shared_ptr<IInputPin> DownstreamSwitch::query_input_pin() const {
    // Returns a copy of the handle, and the read lock ends with the call, so callers use the pin
    // without holding the detail.
    auto detail = detail_->read();
    return detail->core.input_pins.empty() ? nullptr : detail->core.input_pins.front();
}

// Null both when there is no input pin and when the input is not connected; callers treat the two
// alike.
std::shared_ptr<IOutputPin> DownstreamSwitch::upstream_head() const {
    std::shared_ptr<IInputPin> input = query_input_pin();
    return input ? input->query_connected_output_pin() : nullptr;
}

// Asked of the upstream at each call rather than cached, so a change there shows at once. An
// unwired switch has an empty map.
PropertiesMap DownstreamSwitch::get_properties() const {
    std::shared_ptr<IOutputPin> head = upstream_head();
    return head ? head->get_properties() : PropertiesMap{};
}

// An empty answer means either that the input is unwired or that the upstream has no such
// property.
std::optional<Property> DownstreamSwitch::query_property_value(PropertyId id) const {
    std::shared_ptr<IOutputPin> head = upstream_head();
    return head ? head->query_property_value(id) : std::nullopt;
}

// Refuses every value, whatever it is, because the node's properties are read from the upstream.
KestrelResult<void> DownstreamSwitch::set_property_value(const Property&) {
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   "a downstream switch is a delegate — it mirrors the upstream it connects, "
                   "not a node-level set_property_value",
                   KESTREL_DSWITCH_FN("set_property_value")));
}

// Accepts any value and stores nothing.
KestrelResult<void> DownstreamSwitch::set_input_property_value(const Uuid&, const Property&) { return {}; }

// Checks a proposed value against the upstream and never stores it. If the upstream delivers a
// sample rate of 48000, proposing 48000 succeeds and proposing 44100 is refused.
KestrelResult<void> DownstreamSwitch::set_output_property_value(const Uuid&, const Property& value) {
    std::shared_ptr<IOutputPin> head = upstream_head();
    if (!head) return {};
    std::optional<Property> upstream = head->query_property_value(value.get_id());
    // With no upstream value for this property there is nothing to contradict, so the proposal
    // passes.
    if (!upstream || *upstream == value) return {};
    return std::unexpected(make_error(
        ErrorType::InvalidArgument,
        fmt::format(
            "DownstreamSwitch output pins mirror their upstream: {} was proposed but the upstream delivers "
            "{}; all output pins must stay identical (negotiate a converter for a divergent value)",
            value.display(), upstream->display()),
        KESTREL_DSWITCH_FN("set_output_property_value")));
}

// Gives the pin the upstream's produced domains. Only setting them can fail; an upstream that
// names none, or has no IBaseOutputPin, leads to the clearing below.
KestrelResult<void> mirror_upstream_residency(const std::shared_ptr<IOutputPin>& upstream,
                                              const std::shared_ptr<IOutputPin>& pin) {
    std::shared_ptr<IBaseOutputPin> base = query_interface_from_shared<IBaseOutputPin>(pin);
    if (!base) velmora::invariant_broken("an output pin is BaseOutputPin-backed");
    std::shared_ptr<IBaseOutputPin> upstream_base = query_interface_from_shared<IBaseOutputPin>(upstream);
    if (upstream_base) {
        if (std::optional<std::vector<InterfaceId>> domains = upstream_base->query_produced_domains())
            return base->set_produced_domains(*domains);
    }
    // Matters when a pin is mirrored again: without it, domains taken from an earlier upstream
    // would remain.
    base->clear_produced_domains();
    return {};
}

// ------------------------------------------------------------------ outputs

KestrelResult<std::shared_ptr<IOutputPin>> DownstreamSwitch::create_output() {
    // The pin made here belongs to no output order yet and has no range; attach_output or
    // attach_output_at adds both.
    std::shared_ptr<IOutputPin> head = upstream_head();
    if (!head && is_checked_build()) {
        velmora::invariant_broken(
            "DownstreamSwitch::create_output requires the input to be wired to its upstream sub-graph first "
            "— the "
            "output mirrors that upstream's head; wire the input pin before adding outputs");
    }
    std::shared_ptr<IBaseOutputPin> base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!base) {
        return std::unexpected(make_error(ErrorType::InternalError,
                                          "construct!(IBaseOutputPin) returned None",
                                          KESTREL_DSWITCH_FN("create_output")));
    }
    std::shared_ptr<IOutputPin> pin = query_interface_from_shared<IOutputPin>(base);
    if (!pin) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
    // In a build without the check above the head may be null, and the pin is then returned with
    // no domains mirrored.
    if (head) {
        if (auto mirrored = mirror_upstream_residency(head, pin); !mirrored)
            return std::unexpected(mirrored.error());
    }
    return pin;
}

// Appends: the current count is itself a valid position. The read lock is released before
// attach_at_position takes its own.
KestrelResult<void> DownstreamSwitch::attach_output(const std::shared_ptr<IOutputPin>& pin,
                                                    const TimeRange& range) {
    const std::uint64_t count = detail_->read()->output_ranges.size();
    return attach_at_position("attach_output", pin, range, count);
}

// Outputs already at or after the position move one place back.
KestrelResult<void> DownstreamSwitch::attach_output_at(const std::shared_ptr<IOutputPin>& pin,
                                                       const TimeRange& range, std::uint64_t position) {
    return attach_at_position("attach_output_at", pin, range, position);
}

// Validates, initializes the pin, and only then inserts it, so every error return leaves the
// output order as it was. The detail lock is taken in short stretches and is not held across calls
// to the upstream or to the pin.
KestrelResult<void> DownstreamSwitch::attach_at_position(std::string_view operation,
                                                         const std::shared_ptr<IOutputPin>& pin,
                                                         const TimeRange& range, std::uint64_t position) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    // Read before the detail lock: it is never held across a call into the executor.
    const NodeState state = exec->get_state();
    {
        auto detail = detail_->read();
        if (auto open = check_shape_window("DownstreamSwitch", operation, "", state,
                                           KESTREL_DSWITCH_FN("attach_output_at_position"));
            !open)
            return open;
        // Equal to the size is allowed and means append: with three outputs, positions 0 to 3 pass
        // and 4 is refused.
        if (position > detail->output_ranges.size()) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format("DownstreamSwitch::{}: position {} is past the end of the {}-output order",
                            operation, position, detail->output_ranges.size()),
                KESTREL_DSWITCH_FN("attach_output_at_position")));
        }
    }
    const Uuid pin_id = pin->get_pin_id();
    {
        auto detail = detail_->read();
        // Ranges are looked up by pin id, so a second entry with the same id could never be
        // reached by set_output_range or query_output_range.
        const bool attached = std::any_of(detail->output_ranges.begin(), detail->output_ranges.end(),
                                          [&](const DownstreamOutputRange& r) { return r.pin_id == pin_id; });
        if (attached) {
            return std::unexpected(make_error(ErrorType::InvalidArgument,
                                              fmt::format("DownstreamSwitch::{}: output pin {} is already "
                                                          "attached (each pin attaches exactly once)",
                                                          operation, uuid_to_string(pin_id)),
                                              KESTREL_DSWITCH_FN("attach_output_at_position")));
        }
    }
    std::shared_ptr<IOutputPin> head = upstream_head();
    if (!head) return std::unexpected(not_wired(operation));
    // Copied at this moment; later upstream changes reach the attached pin's own properties
    // through remirror_outputs.
    PropertiesMap properties = head->get_properties();
    std::shared_ptr<IBaseOutputPin> base = query_interface_from_shared<IBaseOutputPin>(pin);
    if (!base) velmora::invariant_broken("an output pin is BaseOutputPin-backed");
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(exec);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
    // Done before the insertion, so a pin that fails to initialize never appears among the
    // outputs.
    if (auto initialized = base->initialize(as_executor, std::move(properties)); !initialized)
        return initialized;
    auto detail = detail_->write();
    // The order was last measured under an earlier lock, so the position is clamped again to keep
    // the iterators within the vector: 3 becomes 2 if only two outputs remain.
    const std::size_t at = std::min<std::size_t>(position, detail->output_ranges.size());
    // Pin and range go in at the same index under one write lock, which keeps the two lists
    // parallel for every reader.
    detail->core.output_pins.insert(detail->core.output_pins.begin() + static_cast<std::ptrdiff_t>(at), pin);
    detail->output_ranges.insert(detail->output_ranges.begin() + static_cast<std::ptrdiff_t>(at),
                                 DownstreamOutputRange{range, pin_id});
    return {};
}

// Replaces the range only; the output keeps its place in the order and its pin is not touched.
KestrelResult<void> DownstreamSwitch::set_output_range(const Uuid& pin_id, const TimeRange& range) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    const NodeState state = exec->get_state();
    // Taken for writing from the start, so the entry found is the entry changed, with no gap
    // between search and assignment.
    auto detail = detail_->write();
    if (auto open = check_shape_window("DownstreamSwitch", "set_output_range", "", state,
                                       KESTREL_DSWITCH_FN("set_output_range"));
        !open)
        return open;
    for (auto& entry : detail->output_ranges) {
        if (entry.pin_id != pin_id) continue;
        entry.range = range;
        return {};
    }
    return std::unexpected(not_attached("set_output_range", pin_id));
}

std::optional<TimeRange> DownstreamSwitch::query_output_range(const Uuid& pin_id) const {
    auto detail = detail_->read();
    for (const auto& entry : detail->output_ranges)
        if (entry.pin_id == pin_id) return entry.range;
    return std::nullopt;
}

// Brings attached outputs up to date after the upstream has changed. It stops at the first
// failure, leaving earlier pins updated and later ones as they were.
KestrelResult<void> DownstreamSwitch::remirror_outputs() {
    std::shared_ptr<RequestListExecutor> exec = executor();
    const NodeState state = exec->get_state();
    std::vector<std::shared_ptr<IOutputPin>> outputs;
    {
        auto detail = detail_->read();
        if (auto open = check_shape_window("DownstreamSwitch", "remirror_outputs", "", state,
                                           KESTREL_DSWITCH_FN("remirror_outputs"));
            !open)
            return open;
        // Copies the handles so that the pins can be called after the lock is released; the copies
        // also keep them alive through the loop.
        outputs = detail->core.output_pins;
    }
    std::shared_ptr<IOutputPin> head = upstream_head();
    if (!head) return std::unexpected(not_wired("remirror_outputs"));
    // Read once for the whole loop, so all outputs receive the same set even if the upstream
    // changes meanwhile.
    const PropertiesMap properties = head->get_properties();
    for (const auto& pin : outputs) {
        if (auto mirrored = mirror_upstream_residency(head, pin); !mirrored) return mirrored;
        std::shared_ptr<IBaseOutputPin> base = query_interface_from_shared<IBaseOutputPin>(pin);
        if (!base) velmora::invariant_broken("an output pin is BaseOutputPin-backed");
        base->set_properties(properties);
    }
    return {};
}

// Works in order: check, take the pin out of the executor, clear the node's records, then
// disconnect the pin from its consumer.
KestrelResult<void> DownstreamSwitch::remove_output(const Uuid& pin_id) {
    std::shared_ptr<RequestListExecutor> exec = executor();
    const NodeState state = exec->get_state();
    {
        auto detail = detail_->read();
        if (auto open = check_shape_window("DownstreamSwitch", "remove_output", "", state,
                                           KESTREL_DSWITCH_FN("remove_output"));
            !open)
            return open;
        const bool attached = std::any_of(detail->output_ranges.begin(), detail->output_ranges.end(),
                                          [&](const DownstreamOutputRange& r) { return r.pin_id == pin_id; });
        if (!attached) return std::unexpected(not_attached("remove_output", pin_id));
    }
    // Called without the detail lock and before any record is erased, so a refusal by the executor
    // leaves the node's lists intact.
    if (auto removed = exec->remove_output_pin(pin_id); !removed) return removed;
    std::shared_ptr<IOutputPin> pin;
    {
        auto detail = detail_->write();
        // Searched afresh, since an iterator from the first check would not be valid once that
        // lock was released.
        auto found = std::find_if(detail->output_ranges.begin(), detail->output_ranges.end(),
                                  [&](const DownstreamOutputRange& r) { return r.pin_id == pin_id; });
        if (found == detail->output_ranges.end()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format(
                    "DownstreamSwitch::remove_output: output {} vanished between the window check and the "
                    "removal — pre-play mutation is single-writer, so a second writer is a caller bug",
                    uuid_to_string(pin_id)),
                KESTREL_DSWITCH_FN("remove_output")));
        }
        detail->output_ranges.erase(found);
        auto& pins = detail->core.output_pins;
        // Found by id rather than by the range's index, so the right pin is erased without relying
        // on the two lists lining up.
        auto at =
            std::find_if(pins.begin(), pins.end(), [&](const auto& p) { return p->get_pin_id() == pin_id; });
        if (at != pins.end()) {
            // Keeps the pin alive after its erasure, for the disconnection that follows outside
            // the lock.
            pin = *at;
            pins.erase(at);
        }
        // The output's own requests go first, then its subscriptions; each request id that
        // remove_pin hands back is also taken off the input's request list. All of it happens
        // under the one detail lock, so no reader of the detail sees a half-removed output.
        detail->output_requests.erase(pin_id);
        detail->request_subscribers.remove_pin(pin_id, [&](const RequestId& id) {
            auto dropped = detail->input_requests->write()->remove_request(id);
        });
    }
    if (!pin) return {};
    // The consumer lets go first, then the output pin. The node has already dropped the output by
    // now, so an error from here on concerns the disconnection alone.
    if (std::shared_ptr<IInputPin> consumer = pin->query_connected_input_pin()) {
        if (auto done = consumer->disconnect_from_output_pin(); !done) return done;
    }
    return pin->disconnect_from_input_pin();
}

}  // namespace kestrel
