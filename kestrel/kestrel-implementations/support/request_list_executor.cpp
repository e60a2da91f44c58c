#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <utility>

#include <fmt/core.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kRequestListExecutorLogTarget =
    "kestrel_implementations::support::request_list_executor";
#define KESTREL_EXECUTOR_FN(name) \
    "kestrel_implementations::support::request_list_executor::RequestListExecutor::" name

constexpr std::array<const InterfaceId*, 2> kRequestListExecutorSupported{&IID_IRequestListProcessor,
                                                                          &IID_IRequestListExecutor};
constexpr Uuid kNoPin{};

// A node of a known kind admits at most its kind's number of input or output pins; one more is a
// broken invariant, checked in checked builds.
void check_arity(std::string_view direction, const std::optional<NodeType>& node_kind, std::size_t count) {
    if (!node_kind || !is_checked_build()) return;
    const std::uint32_t limit =
        direction == "input" ? max_input_pins(*node_kind) : max_output_pins(*node_kind);
    if (limit != kUnlimitedPins && count >= limit) {
        velmora::invariant_broken(
            fmt::format("add_{}_pin: a {} node admits at most {} {} pin(s) ({} already registered) — the "
                        "kind's arity rule (docs/nodes/nodes.md → Node types)",
                        direction, debug(*node_kind), limit, direction, count));
    }
}

// Removing a pin of `kind` ("input" or "output") is refused while a request is in flight, and for a
// pin that is not registered.
KestrelResult<void> check_pin_removal(const char* function, std::string_view kind, const Uuid& pin_id,
                                      std::size_t held, bool registered) {
    if (held != 0) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, function,
            fmt::format("cannot remove {} pin {}: the unified request list holds {} request(s) — {}-pin "
                        "removal is valid only with no request in flight",
                        kind, uuid_to_string(pin_id), held, kind)));
    }
    if (!registered) {
        return std::unexpected(KESTREL_ERROR(InvalidArgument, function,
                                             fmt::format("cannot remove {} pin {}: not a registered {} pin",
                                                         kind, uuid_to_string(pin_id), kind)));
    }
    return {};
}

bool executor_is_finished(RequestState state) noexcept {
    return state == RequestState::Completed || state == RequestState::Canceled ||
           state == RequestState::Failed;
}

bool at_or_past_prepared(NodeState state) noexcept { return state >= NodeState::Prepared; }

// Once running, a phase usually finds nothing to move: its admission then needs no write lock.
bool pipeline_settled(const PinStates& pins) noexcept {
    return pins.aggregate == NodeState::Running &&
           (pins.states.empty() ? pins.node_state != NodeState::Prepared
                                : std::none_of(pins.states.begin(), pins.states.end(), [](const auto& entry) {
                                      return entry.second == NodeState::Prepared;
                                  }));
}

// The route of the registered output pin that is `sender`, or none.
const OutputRoute* registered_route(const RequestRouting& routing, const IUnknown* sender) {
    for (const auto& [id, route] : routing.output_pins) {
        if (static_cast<IUnknown*>(route.pin.get()) == sender) return &route;
    }
    return nullptr;
}

// The registered output pin that is `sender`, or none.
std::shared_ptr<IOutputPin> registered_output_pin(const RequestRouting& routing, const IUnknown* sender) {
    const OutputRoute* route = registered_route(routing, sender);
    return route ? route->pin : nullptr;
}

// Some(<uuid>) or None.
std::string optional_id_text(const std::optional<Uuid>& id) {
    return id ? fmt::format("Some({})", uuid_to_string(*id)) : std::string("None");
}

// The object as T when it answers T's identifier.
template <class T, class From>
std::shared_ptr<T> executor_as_interface(const std::shared_ptr<From>& object) {
    if (!object) return nullptr;
    return query_interface_from_shared<T>(std::shared_ptr<IUnknown>(object), T::IID);
}

// A request settles when every node that recorded a state for it has finished it.
bool is_settled(const SharedRequest& request) {
    auto guard = request->read();
    for (const auto& [node, updates] : guard->node_updates()) {
        if (updates.history.empty() || !executor_is_finished(updates.history.back().state)) return false;
    }
    return true;
}

// Inline: the walks ask it for every entry of every node's list on every pass.
[[gnu::always_inline]] inline std::optional<RequestState> state_for(const LocalRequest& request,
                                                                   const std::optional<Uuid>& node_id) {
    if (!node_id) return std::nullopt;
    return request.query_request_state_for_node(*node_id);
}

// Records on the entry what the walk read of the node's state for it; nothing for Initial or no
// record.
void mark_seen(LocalRequest& request, const std::optional<RequestState>& state) {
    if (!state || *state == RequestState::Initial) return;
    request.executor_marks.past_initial = true;
    if (*state == RequestState::AwaitingResources) return;
    request.executor_marks.past_reserve = true;
    if (*state == RequestState::Completed) request.executor_marks.completed = true;
}

KestrelError not_a_processor(const char* function) {
    return make_error(ErrorType::InterfaceError, "Input pin does not implement IRequestListProcessor",
                      function);
}

std::shared_ptr<IRequestListProcessor> pin_processor(const std::shared_ptr<IInputPin>& pin) {
    if (pin->query_interface(IRequestListProcessor::IID) == nullptr) return nullptr;
    return pin;
}

// The pins are in ascending identifier order: a node with many inputs forwards a phase to each of
// them, once per mapping entry. The position of the pin, or the list's size for none.
std::size_t find_pin_index(const InputPinList& pins, const Uuid& id) {
    auto found = std::lower_bound(pins.begin(), pins.end(), id, [](const auto& entry, const Uuid& key) {
        return UuidLess{}(entry.first, key);
    });
    if (found != pins.end() && same_uuid(found->first, id))
        return static_cast<std::size_t>(found - pins.begin());
    return pins.size();
}

std::shared_ptr<IInputPin> find_pin(const PipelineState& pipeline, const Uuid& id) {
    const InputPinList& pins = pipeline.input_pins.get();
    const std::size_t index = find_pin_index(pins, id);
    return index < pins.size() ? pins[index].second : nullptr;
}

void warn_unknown_pin(const Uuid& id) {
    VELMORA_WARN(kRequestListExecutorLogTarget, "IRequestMapper returned mapping for unknown input pin {}",
                 uuid_to_string(id));
}

std::size_t list_size(const SharedRequestList& list) { return list->read()->size(); }

}  // namespace

// ------------------------------------------------------------------ states

void PinStates::recompute_aggregate() {
    if (states.empty()) {
        aggregate = node_state;
        return;
    }
    bool all_completed = true;
    NodeState highest = NodeState::Uninitialized;
    for (const auto& [pin, state] : states) {
        if (state == NodeState::Failed) {
            aggregate = NodeState::Failed;
            return;
        }
        if (state != NodeState::Completed) {
            all_completed = false;
            highest = std::max(highest, state);
        }
    }
    aggregate = all_completed ? NodeState::Completed : highest;
}

TransitionRule node_transition_rule(NodeState from, NodeState to) noexcept {
    using S = NodeState;
    if (from == to) return {true, true};
    struct Row {
        S from, to;
        bool walk;
    };
    static constexpr Row kRows[] = {
        {S::Uninitialized, S::Initialized, true}, {S::Initialized, S::Negotiating, true},
        {S::Negotiating, S::Connected, true},     {S::Connected, S::Negotiating, false},
        {S::Connected, S::Prepared, true},        {S::Prepared, S::Negotiating, false},
        {S::Running, S::Completed, true},         {S::Completed, S::Initialized, false},
        {S::Completed, S::Negotiating, false},    {S::Completed, S::Prepared, true},
        {S::Failed, S::Initialized, false},
    };
    for (const Row& row : kRows) {
        if (row.from == from && row.to == to) return {true, row.walk};
    }
    return {false, false};
}

namespace {
KestrelError transition_error(NodeState from, NodeState to, const char* function) {
    return make_error(ErrorType::InvalidState,
                      fmt::format("Invalid node state transition from {} to {}", debug(from), debug(to)),
                      function);
}
}  // namespace

// ------------------------------------------------------------------ construction and identity

std::shared_ptr<RequestListExecutor> RequestListExecutor::new_shared(
    std::weak_ptr<IRequestProcessor> processor) {
    std::shared_ptr<RequestListExecutor> executor(new RequestListExecutor());
    auto state = executor->state_.write();
    if (std::shared_ptr<IRequestProcessor> node = processor.lock()) {
        if (auto mapper = executor_as_interface<IRequestMapper>(node))
            state->request_mapper = std::weak_ptr(mapper);
        if (auto propagator = executor_as_interface<IStatePropagator>(node))
            state->state_propagator = std::weak_ptr(propagator);
        if (auto observer = executor_as_interface<INodeStateObserver>(node))
            state->state_observer = std::weak_ptr(observer);
    }
    state->processor = std::move(processor);
    return executor;
}

IUnknown* RequestListExecutor::query_interface(const InterfaceId& iid) {
    return answer_query(this, kRequestListExecutorSupported, iid);
}
const InterfaceId& RequestListExecutor::get_primary_interface_id() const { return IID_IRequestListProcessor; }
std::span<const InterfaceId* const> RequestListExecutor::get_supported_interface_ids() const {
    return kRequestListExecutorSupported;
}

// ------------------------------------------------------------------ simple operations

SharedRequestList RequestListExecutor::get_request_list() const {
    return state_.read()->routing.request_list;
}

KestrelResult<std::shared_ptr<INode>> RequestListExecutor::get_owning_node() const {
    std::shared_ptr<IRequestProcessor> processor = state_.read()->processor.lock();
    if (!processor) {
        return std::unexpected(
            KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("get_owning_node"),
                          "executor's owning IRequestProcessor weak ref has been dropped"));
    }
    std::shared_ptr<INode> node = executor_as_interface<INode>(processor);
    if (!node) {
        return std::unexpected(KESTREL_ERROR(InterfaceError, KESTREL_EXECUTOR_FN("get_owning_node"),
                                             "executor's owning processor does not implement INode"));
    }
    return node;
}

void RequestListExecutor::set_node_kind(NodeType kind) { state_.write()->node_kind = kind; }

void RequestListExecutor::set_complete_range_per_request(bool per_request) {
    state_.write()->complete_range_per_request = per_request;
}

void RequestListExecutor::set_execute_unreserved_requests(bool asked) {
    state_.write()->execute_unreserved_requests = asked;
}

void RequestListExecutor::set_execute_reads_sender(bool reads) {
    state_.write()->execute_reads_sender = reads;
}

void RequestListExecutor::set_pin_domain_defaults(std::vector<PinDomainArm> arms) {
    state_.write()->domain_defaults = std::move(arms);
}

NodeState RequestListExecutor::get_state() const { return state_.read()->pin_states.aggregate; }

ExecutionMode RequestListExecutor::get_execution_mode() const { return state_.read()->execution_mode; }

NodeState RequestListExecutor::get_pin_state(const Uuid& pin_id) const {
    auto state = state_.read();
    auto found = state->pin_states.states.find(pin_id);
    return found == state->pin_states.states.end() ? NodeState::Uninitialized : found->second;
}

std::optional<Uuid> RequestListExecutor::resolve_node_id() {
    std::shared_ptr<IRequestProcessor> processor;
    {
        auto state = state_.read();
        if (state->cached_node_id) return state->cached_node_id;
        processor = state->processor.lock();
    }
    // The node answers under its own lock, so the executor's is not held meanwhile.
    std::shared_ptr<INode> node = executor_as_interface<INode>(processor);
    if (!node) return std::nullopt;
    const Uuid id = node->get_node_id();
    state_.write()->cached_node_id = id;
    return id;
}

KestrelResult<std::shared_ptr<IRequestProcessor>> RequestListExecutor::upgrade_processor() const {
    std::shared_ptr<IRequestProcessor> processor = state_.read()->processor.lock();
    if (!processor) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("upgrade_processor"),
                                             "Node processor has been dropped"));
    }
    return processor;
}

std::shared_ptr<INodeStateObserver> RequestListExecutor::resolve_state_observer() const {
    auto state = state_.read();
    return state->state_observer ? state->state_observer->lock() : nullptr;
}

std::shared_ptr<IStatePropagator> RequestListExecutor::resolve_state_propagator() const {
    auto state = state_.read();
    return state->state_propagator ? state->state_propagator->lock() : nullptr;
}

PipelineState RequestListExecutor::gather_pipeline_state() const {
    // Built from the views directly: a default PipelineState would allocate two empty views first,
    // on every phase of every node.
    auto state = state_.read();
    return PipelineState{state->input_pin_view, state->replay_view, state->routing.request_list,
                         state->processor};
}

void RequestListExecutor::State::refresh_input_pin_view() {
    input_pin_view = SharedView<InputPinList>(
        std::make_shared<const InputPinList>(routing.input_pins.begin(), routing.input_pins.end()));
    // The targets and the table hold the old pins: a pin taken out is not kept alive by them.
    forward_targets.reset();
    upstream_table.reset();
}

// Each input pin's first mapping, in output-pin order.
void RequestListExecutor::State::refresh_replay_view() {
    Mapping out;
    for (const auto& [output_id, mapping] : mapping_cache) {
        for (const MappedRequests& entry : *mapping) {
            const bool seen = std::any_of(out.begin(), out.end(), [&](const MappedRequests& kept) {
                return same_uuid(kept.input_pin_id, entry.input_pin_id);
            });
            if (!seen) out.push_back(entry);
        }
    }
    replay_view = SharedView<Mapping>(std::make_shared<const Mapping>(std::move(out)));
}

KestrelResult<RequestListExecutor::WalkState> RequestListExecutor::gather_walk_state() {
    WalkState out;
    {
        auto state = state_.read();
        out.node_id = state->cached_node_id;
        out.senders = state->routing.snapshot_senders();
        out.processor = state->processor.lock();
        out.complete_range_per_request = state->complete_range_per_request;
        out.execute_unreserved_requests = state->execute_unreserved_requests;
        out.execute_reads_sender = state->execute_reads_sender;
    }
    if (!out.processor) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("upgrade_processor"),
                                             "Node processor has been dropped"));
    }
    if (!out.node_id) out.node_id = resolve_node_id();
    return out;
}

KestrelResult<void> RequestListExecutor::finish_walk_state(WalkState& walk) {
    if (!walk.processor) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("upgrade_processor"),
                                             "Node processor has been dropped"));
    }
    if (!walk.node_id) walk.node_id = resolve_node_id();
    return {};
}

std::optional<TimeRange> RequestListExecutor::query_prepared_range(const Uuid& output_pin_id) const {
    auto state = state_.read();
    auto found = state->prepared_ranges.find(output_pin_id);
    if (found == state->prepared_ranges.end()) return std::nullopt;
    return found->second;
}

std::size_t RequestListExecutor::pending_removal_count(const Uuid& input_pin_id) const {
    auto state = state_.read();
    auto found = state->pending_removals.find(input_pin_id);
    return found == state->pending_removals.end() ? 0 : found->second.size();
}

// ------------------------------------------------------------------ pins

void RequestListExecutor::add_input_pin(const std::shared_ptr<IInputPin>& pin) {
    std::vector<PinDomainArm> defaults;
    {
        auto state = state_.write();
        check_arity("input", state->node_kind, state->routing.input_pins.size());
        state->routing.input_pins[pin->get_pin_id()] = pin;
        state->refresh_input_pin_view();
        defaults = state->domain_defaults;
    }
    if (defaults.empty()) return;
    if (auto base = executor_as_interface<IBaseInputPin>(pin)) base->set_domain_defaults(defaults);
}

KestrelResult<void> RequestListExecutor::add_output_pin(const std::shared_ptr<IOutputPin>& pin) {
    std::vector<PinDomainArm> defaults;
    {
        auto state = state_.write();
        const Uuid id = pin->get_pin_id();
        check_arity("output", state->node_kind, state->routing.output_pins.size());
        NodeState start = state->pin_states.node_state;
        if (!state->pin_states.states.empty()) {
            start = NodeState::Failed;
            for (const auto& [existing_id, existing] : state->routing.output_pins) {
                NodeState existing_state = state->pin_states.states.at(existing_id);
                if (at_or_past_prepared(existing_state)) {
                    return std::unexpected(KESTREL_ERROR(
                        InvalidState, KESTREL_EXECUTOR_FN("add_output_pin"),
                        fmt::format(
                            "Cannot add output pin {}: an existing pin is at {} (past Connected, or an "
                            "off-path terminal). Once any pin is armed into the request pipeline a "
                            "fresh, never-walked pin cannot join it.",
                            uuid_to_string(id), debug(existing_state))));
                }
                start = std::min(start, existing_state);
            }
        } else if (at_or_past_prepared(start)) {
            return std::unexpected(KESTREL_ERROR(
                InvalidState, KESTREL_EXECUTOR_FN("add_output_pin"),
                fmt::format("Cannot add output pin {}: node is at {} (past Connected). Add pins "
                            "while the graph's shape is still mutable — at or before Connected.",
                            uuid_to_string(id), debug(start))));
        }
        if (start > NodeState::Initialized) {
            const std::size_t held = list_size(state->routing.request_list);
            if (held != 0) {
                return std::unexpected(KESTREL_ERROR(
                    InvalidState, KESTREL_EXECUTOR_FN("add_output_pin"),
                    fmt::format("Cannot add output pin {}: the unified request list holds {} request(s) — "
                                "registration past Initialized is valid only with no request in flight",
                                uuid_to_string(id), held)));
            }
        }
        state->pin_states.states[id] = start;
        state->pin_states.recompute_aggregate();
        state->routing.add_output_pin(pin);
        defaults = state->domain_defaults;
    }
    if (!defaults.empty()) {
        if (auto base = executor_as_interface<IBaseOutputPin>(pin)) base->set_domain_defaults(defaults);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::remove_input_pin(const Uuid& pin_id) {
    auto state = state_.write();
    if (auto refused = check_pin_removal(KESTREL_EXECUTOR_FN("remove_input_pin"), "input", pin_id,
                                         list_size(state->routing.request_list),
                                         state->routing.input_pins.contains(pin_id));
        !refused) {
        return refused;
    }
    state->routing.input_pins.erase(pin_id);
    state->refresh_input_pin_view();
    for (auto& [output_id, mapping] : state->mapping_cache) {
        Mapping kept = *mapping;
        std::erase_if(kept, [&](const MappedRequests& entry) { return entry.input_pin_id == pin_id; });
        if (kept.size() == mapping->size()) continue;
        mapping = std::make_shared<const Mapping>(std::move(kept));
        state->mapping_hashes.erase(output_id);
    }
    state->last_mapping.reset();
    state->refresh_replay_view();
    state->pending_removals.erase(pin_id);
    return {};
}

KestrelResult<void> RequestListExecutor::remove_output_pin(const Uuid& pin_id) {
    auto state = state_.write();
    if (auto refused = check_pin_removal(KESTREL_EXECUTOR_FN("remove_output_pin"), "output", pin_id,
                                         list_size(state->routing.request_list),
                                         state->routing.output_pins.contains(pin_id));
        !refused) {
        return refused;
    }
    state->routing.output_pins.erase(pin_id);
    state->pin_states.states.erase(pin_id);
    state->pin_states.recompute_aggregate();
    state->mapping_cache.erase(pin_id);
    state->refresh_replay_view();
    state->mapping_hashes.erase(pin_id);
    state->mapping_ledgers.erase(pin_id);
    state->last_mapping.reset();
    state->prepared_ranges.erase(pin_id);
    return {};
}

// ------------------------------------------------------------------ state walks

KestrelResult<void> RequestListExecutor::validate_transition_and_walk_upstream(NodeState from, NodeState to) {
    const TransitionRule rule = node_transition_rule(from, to);
    if (!rule.allowed)
        return std::unexpected(
            transition_error(from, to, KESTREL_EXECUTOR_FN("validate_transition_and_walk_upstream")));
    if (!rule.walk) return {};

    std::vector<std::shared_ptr<IInputPin>> chosen;
    {
        auto state = state_.read();
        std::shared_ptr<IStatePropagator> propagator =
            state->state_propagator ? state->state_propagator->lock() : nullptr;
        if (propagator) {
            for (const Uuid& id : propagator->input_pin_ids_for_state_propagation(to)) {
                auto found = state->routing.input_pins.find(id);
                if (found != state->routing.input_pins.end()) chosen.push_back(found->second);
            }
        } else {
            for (const auto& [id, pin] : state->routing.input_pins) chosen.push_back(pin);
        }
    }
    const bool re_preparation = from == NodeState::Completed && to == NodeState::Prepared;
    for (const auto& pin : chosen) {
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        const NodeState upstream_state = upstream->get_state();
        if (re_preparation) {
            if (upstream_state == NodeState::Prepared || upstream_state == NodeState::Running) continue;
        } else if (upstream_state > to && upstream_state != NodeState::Failed && to != NodeState::Failed) {
            continue;
        }
        if (auto moved = upstream->set_state(to); !moved) return moved;
    }
    return {};
}

KestrelResult<void> RequestListExecutor::set_pin_state(const Uuid& pin_id, NodeState target) {
    NodeState current;
    {
        auto state = state_.read();
        auto found = state->pin_states.states.find(pin_id);
        if (found == state->pin_states.states.end()) {
            std::string known;
            for (const auto& [id, route] : state->routing.output_pins) {
                if (!known.empty()) known += ", ";
                known += uuid_to_string(id);
            }
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, KESTREL_EXECUTOR_FN("set_pin_state"),
                              fmt::format("set_pin_state called with unknown pin id {}; known pins: [{}]",
                                          uuid_to_string(pin_id), known)));
        }
        current = found->second;
    }
    if (auto walked = validate_transition_and_walk_upstream(current, target); !walked) return walked;
    if (target == current) return {};

    NodeState old_aggregate;
    NodeState new_aggregate;
    NodeState found_state;
    {
        auto state = state_.write();
        auto found = state->pin_states.states.find(pin_id);
        if (found == state->pin_states.states.end()) return {};
        found_state = found->second;
        // The pulling thread may have moved the pin (Prepared to Running, or to Failed) during the walk.
        if (found_state != current && !node_transition_rule(found_state, target).allowed) {
            return std::unexpected(
                transition_error(found_state, target, KESTREL_EXECUTOR_FN("set_pin_state")));
        }
        if (found_state == target) return {};
        old_aggregate = state->pin_states.aggregate;
        found->second = target;
        state->pin_states.recompute_aggregate();
        new_aggregate = state->pin_states.aggregate;
    }
    if (auto observer = resolve_state_observer()) {
        observer->on_pin_state_change(pin_id, found_state, target);
        if (old_aggregate != new_aggregate) observer->on_state_change(old_aggregate, new_aggregate);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::set_state(NodeState target) {
    std::vector<std::pair<Uuid, NodeState>> pins;
    NodeState node_state;
    {
        auto state = state_.read();
        for (const auto& [id, route] : state->routing.output_pins) {
            auto found = state->pin_states.states.find(id);
            if (found != state->pin_states.states.end()) pins.emplace_back(id, found->second);
        }
        node_state = state->pin_states.node_state;
    }
    auto refuse = [&](NodeState from) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, KESTREL_EXECUTOR_FN("set_state"),
            fmt::format(
                "Invalid node state transition from {} to {}; the convenience set_state requires every "
                "output pin's current state to accept the transition. Use set_pin_state for divergent "
                "flows.",
                debug(from), debug(target))));
    };
    if (!pins.empty()) {
        for (const auto& [id, current] : pins) {
            if (!node_transition_rule(current, target).allowed) return refuse(current);
        }
        for (const auto& [id, current] : pins) {
            if (auto moved = set_pin_state(id, target); !moved) return moved;
        }
        return {};
    }
    if (!node_transition_rule(node_state, target).allowed) return refuse(node_state);

    node_state = state_.read()->pin_states.node_state;
    if (auto walked = validate_transition_and_walk_upstream(node_state, target); !walked) return walked;
    if (target == node_state) return {};
    NodeState old_aggregate;
    NodeState new_aggregate;
    {
        auto state = state_.write();
        const NodeState found_state = state->pin_states.node_state;
        if (found_state != node_state && !node_transition_rule(found_state, target).allowed) {
            return std::unexpected(transition_error(found_state, target, KESTREL_EXECUTOR_FN("set_state")));
        }
        old_aggregate = state->pin_states.aggregate;
        state->pin_states.node_state = target;
        state->pin_states.recompute_aggregate();
        new_aggregate = state->pin_states.aggregate;
    }
    if (old_aggregate != new_aggregate) {
        if (auto observer = resolve_state_observer()) observer->on_state_change(old_aggregate, new_aggregate);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::set_execution_mode(const ExecutionMode& mode) {
    const NodeState aggregate = get_state();
    if (aggregate != NodeState::Connected) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, KESTREL_EXECUTOR_FN("set_execution_mode"),
            fmt::format("set_execution_mode requires NodeState::Connected; this executor is at {}. "
                        "Walk the graph back to Connected before changing mode.",
                        debug(aggregate))));
    }
    const ExecutionMode current = get_execution_mode();
    const PipelineState pipeline = gather_pipeline_state();
    for (const auto& [id, pin] : pipeline.input_pins) {
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        if (auto changed = upstream->set_execution_mode(mode); !changed) return changed;
    }
    if (!(mode == current)) state_.write()->execution_mode = mode;
    return {};
}

KestrelResult<void> RequestListExecutor::require_pipeline_state() {
    if (pipeline_settled(state_.read()->pin_states)) return {};
    auto state = state_.write();
    const NodeState aggregate = state->pin_states.aggregate;
    if (aggregate != NodeState::Prepared && aggregate != NodeState::Running) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, KESTREL_EXECUTOR_FN("require_pipeline_state"),
            fmt::format("Pipeline call rejected: node is in {} state, expected Prepared or Running",
                        debug(aggregate))));
    }
    if (state->pin_states.states.empty()) {
        if (state->pin_states.node_state == NodeState::Prepared)
            state->pin_states.node_state = NodeState::Running;
    } else {
        for (auto& [id, pin_state] : state->pin_states.states) {
            if (pin_state == NodeState::Prepared) pin_state = NodeState::Running;
        }
    }
    state->pin_states.recompute_aggregate();
    return {};
}

void RequestListExecutor::transition_to_failed(std::string_view phase, const KestrelError& cause) {
    const std::optional<Uuid> node_id = resolve_node_id();
    SharedRequestList list;
    {
        auto state = state_.write();
        const std::string kind =
            state->node_kind ? std::string(debug(*state->node_kind)) : std::string("undeclared");
        const std::string id = node_id ? uuid_to_string(*node_id) : std::string("unresolved");
        fmt::print(stderr, "[executor] node walked to Failed in {}: kind={}, id={}, cause: {}\n", phase, kind,
                   id, cause.display());
        std::fflush(stderr);
        if (state->pin_states.states.empty()) {
            state->pin_states.node_state = NodeState::Failed;
        } else {
            for (auto& [pin, pin_state] : state->pin_states.states) pin_state = NodeState::Failed;
        }
        state->pin_states.recompute_aggregate();
        list = state->routing.request_list;
    }
    // A failed node accepts no more phase calls, so nothing else would ever release the blocker
    // entries of its requests: every newer request in those domains would be refused for good.
    if (!node_id) return;
    std::vector<std::uint64_t> sequences;
    SharedDomainLedger ledger;
    {
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) sequences.push_back(key.counter);
        ledger = guard->shared_ledger();
    }
    auto book = ledger->write();
    for (std::uint64_t sequence : sequences) book->record_canceled(*node_id, sequence);
}

// ------------------------------------------------------------------ request mapping

void RequestListExecutor::transplant_removals(PendingRemovals& removals, const Mapping* old_mapping,
                                              const Mapping* new_mapping) {
    auto find_in = [](const Mapping* mapping, const Uuid& pin) -> const MappedRequests* {
        if (!mapping) return nullptr;
        for (const MappedRequests& entry : *mapping) {
            if (same_uuid(entry.input_pin_id, pin)) return &entry;
        }
        return nullptr;
    };
    if (old_mapping) {
        for (const MappedRequests& old_entry : *old_mapping) {
            const MappedRequests* new_entry = find_in(new_mapping, old_entry.input_pin_id);
            if (new_entry && new_entry->request_list == old_entry.request_list) continue;
            auto& pending = removals[old_entry.input_pin_id];
            auto old_list = old_entry.request_list->read();
            std::optional<RwLocked<RequestList>::ReadGuard> new_list;
            if (new_entry) new_list.emplace(new_entry->request_list->read());
            for (const auto& [key, local] : old_list->requests()) {
                const RequestId id = local.request_id();
                if (!new_list || (*new_list)->find_request(id) == nullptr) pending[id] = local.request();
            }
        }
    }
    if (!new_mapping) return;
    for (const MappedRequests& entry : *new_mapping) {
        if (removals.empty()) break;
        if (list_size(entry.request_list) == 0) continue;
        auto pending = removals.find(entry.input_pin_id);
        if (pending == removals.end()) continue;
        std::vector<std::pair<RequestId, SharedRequest>> settled;
        {
            auto list = entry.request_list->read();
            for (auto it = pending->second.begin(); it != pending->second.end();) {
                if (list->find_request(it->first) != nullptr) {
                    it = pending->second.erase(it);
                } else if (is_settled(it->second)) {
                    settled.emplace_back(it->first, it->second);
                    it = pending->second.erase(it);
                } else {
                    ++it;
                }
            }
        }
        entry.request_list->write()->adopt_removals(settled);
        if (pending->second.empty()) removals.erase(pending);
    }
}

SharedMapping RequestListExecutor::query_per_pin_mapping(const Uuid& output_pin_id,
                                                         const SharedRequestList& incoming) {
    std::shared_ptr<IRequestMapper> mapper;
    std::uint64_t content = 0;
    SharedDomainLedger ledger;
    SharedMapping cached;
    bool current = false;
    bool adopted = false;
    {
        // One read of the state serves the mapper and the cached mapping; the list's lock is taken
        // inside it, in the order routing takes them. The hash of a list unchanged since it was
        // last hashed is read under the list's shared lock.
        auto state = state_.read();
        if (!state->request_mapper || state->request_mapper->expired()) return nullptr;
        std::optional<std::uint64_t> known;
        {
            auto list = incoming->read();
            known = list->cached_content_hash();
            const std::optional<State::LastMapping>& last = state->last_mapping;
            if (known && last && *known == last->content && last->ledger == list->shared_ledger() &&
                same_uuid(last->output_pin_id, output_pin_id))
                return last->mapping;
            ledger = list->shared_ledger();
        }
        mapper = state->request_mapper->lock();
        if (!mapper) return nullptr;
        content = known ? *known : incoming->write()->get_content_hash();
        auto hash = state->mapping_hashes.find(output_pin_id);
        if (hash != state->mapping_hashes.end() && hash->second == content) {
            current = true;
            auto found = state->mapping_cache.find(output_pin_id);
            if (found != state->mapping_cache.end()) cached = found->second;
        }
        if (cached) {
            auto taken = state->mapping_ledgers.find(output_pin_id);
            adopted = taken != state->mapping_ledgers.end() && taken->second.ledger == ledger &&
                      !taken->second.mapping.owner_before(cached) &&
                      !cached.owner_before(taken->second.mapping);
        }
    }
    if (current) {
        if (!cached) return nullptr;
        if (!adopted) {
            adopt_pipeline_ledger(*cached, incoming);
            auto state = state_.write();
            state->mapping_ledgers[output_pin_id] = State::AdoptedLedger{cached, ledger};
            // Kept as the last mapping only while the cache still holds it for this content.
            auto hash = state->mapping_hashes.find(output_pin_id);
            auto found = state->mapping_cache.find(output_pin_id);
            if (hash != state->mapping_hashes.end() && hash->second == content &&
                found != state->mapping_cache.end() && found->second == cached) {
                state->last_mapping = State::LastMapping{output_pin_id, content, ledger, cached};
            } else {
                state->last_mapping.reset();
            }
        }
        return cached;
    }

    auto made = std::make_shared<Mapping>(mapper->map_requests(output_pin_id, incoming));
    const Mapping& mapping = *made;
    adopt_pipeline_ledger(mapping, incoming);
    if (cancel_trace_enabled()) {
        std::string branches;
        for (const MappedRequests& entry : mapping) {
            if (!branches.empty()) branches += ", ";
            branches +=
                fmt::format("{} len={}", uuid_to_string(entry.input_pin_id), list_size(entry.request_list));
        }
        fmt::print(stderr, "[cancel] node {} map-cache write (out pin {}): downstream_len={} branches=[{}]\n",
                   optional_id_text(resolve_node_id()), uuid_to_string(output_pin_id), list_size(incoming),
                   branches);
    }

    auto state = state_.write();
    state->mapping_hashes[output_pin_id] = content;
    SharedMapping replaced;
    if (auto found = state->mapping_cache.find(output_pin_id); found != state->mapping_cache.end()) {
        replaced = std::move(found->second);
        state->mapping_cache.erase(found);
    }
    if (mapping.empty()) {
        state->mapping_ledgers.erase(output_pin_id);
        state->last_mapping = State::LastMapping{output_pin_id, content, ledger, nullptr};
        if (replaced) state->refresh_replay_view();
        transplant_removals(state->pending_removals, replaced.get(), nullptr);
        return nullptr;
    }
    SharedMapping shared = std::move(made);
    state->mapping_cache[output_pin_id] = shared;
    state->mapping_ledgers[output_pin_id] = State::AdoptedLedger{shared, ledger};
    state->last_mapping = State::LastMapping{output_pin_id, content, ledger, shared};
    state->refresh_replay_view();
    transplant_removals(state->pending_removals, replaced.get(), shared.get());
    return shared;
}

void RequestListExecutor::invalidate_mapping_cache() {
    auto state = state_.write();
    std::map<Uuid, SharedMapping> taken = std::exchange(state->mapping_cache, {});
    state->refresh_replay_view();
    for (const auto& [pin, mapping] : taken)
        transplant_removals(state->pending_removals, mapping.get(), nullptr);
    state->mapping_hashes.clear();
    state->mapping_ledgers.clear();
    state->last_mapping.reset();
    state->prepared_ranges.clear();
}

void RequestListExecutor::drop_branch_from_mapping_cache(const Uuid& input_pin_id) {
    if (cancel_trace_enabled()) {
        fmt::print(stderr, "[cancel] node {} map-cache DROP branch pin {}\n",
                   optional_id_text(resolve_node_id()), uuid_to_string(input_pin_id));
    }
    auto state = state_.write();
    Mapping collected;
    for (auto& [output_id, mapping] : state->mapping_cache) {
        Mapping kept;
        for (const MappedRequests& entry : *mapping) {
            if (entry.input_pin_id == input_pin_id) {
                collected.push_back(entry);
            } else {
                kept.push_back(entry);
            }
        }
        if (kept.size() == mapping->size()) continue;
        mapping = std::make_shared<const Mapping>(std::move(kept));
        state->mapping_hashes.erase(output_id);
    }
    state->last_mapping.reset();
    state->refresh_replay_view();
    transplant_removals(state->pending_removals, &collected, nullptr);
}

Mapping RequestListExecutor::gather_replay_mappings() const { return state_.read()->replay_view.get(); }

void RequestListExecutor::adopt_pipeline_ledger(const Mapping& mapping, const SharedRequestList& list) {
    SharedDomainLedger ledger = list->read()->shared_ledger();
    for (const MappedRequests& entry : mapping) {
        if (entry.request_list->read()->shared_ledger() != ledger)
            entry.request_list->write()->set_shared_ledger(ledger);
    }
}

void RequestListExecutor::record_canceled_in_ledger(const SharedRequestList& list,
                                                    const std::optional<Uuid>& node_id,
                                                    const LocalRequest& request) {
    if (!node_id) return;
    const std::uint64_t sequence = request.read_request()->counter();
    SharedDomainLedger ledger = list->read()->shared_ledger();
    ledger->write()->record_canceled(*node_id, sequence);
}

KestrelResult<void> RequestListExecutor::maintain_requests_from_sender(
    const std::shared_ptr<IUnknown>& sender, const SharedRequestList& incoming) {
    return maintain_requests_from_pin(executor_as_interface<IOutputPin>(sender), incoming);
}

KestrelResult<void> RequestListExecutor::maintain_requests_from_pin(const std::shared_ptr<IOutputPin>& pin,
                                                                    const SharedRequestList& incoming) {
    if (!pin) return {};
    return state_.write()->routing.maintain_requests(pin, incoming);
}

SenderSnapshot RequestListExecutor::snapshot_senders() const {
    return state_.read()->routing.snapshot_senders();
}

std::shared_ptr<IRequestListProcessor> RequestListExecutor::query_snapshot_sender(
    const SenderSnapshot& snapshot, const RequestId& id) {
    if (!snapshot || snapshot->empty()) return nullptr;
    auto found = snapshot->find(id);
    if (found == snapshot->end()) return nullptr;
    std::shared_ptr<IRequestListProcessor> sender = found->second.lock();
    if (!sender)
        VELMORA_WARN(kRequestListExecutorLogTarget, "cached sender for request {} lost its target pin",
                     id.display());
    return sender;
}

std::shared_ptr<IOutputPin> RequestListExecutor::sending_output_pin(
    const std::shared_ptr<IUnknown>& sender) const {
    if (!sender) return nullptr;
    if (auto pin = registered_output_pin(state_.read()->routing, sender.get())) return pin;
    return executor_as_interface<IOutputPin>(sender);
}

KestrelResult<std::shared_ptr<IOutputPin>> RequestListExecutor::admit_and_merge(
    const std::shared_ptr<IUnknown>& sender, const SharedRequestList& list, std::optional<Phase> phase,
    std::optional<PhaseState>* phase_state) {
    bool settled = false;
    bool current = false;
    std::shared_ptr<IOutputPin> pin;
    {
        // The pin's list is read inside the executor's state, in the order routing takes them.
        auto state = state_.read();
        settled = pipeline_settled(state->pin_states);
        if (settled && sender) {
            if (const OutputRoute* route = registered_route(state->routing, sender.get())) {
                pin = route->pin;
                current = state->routing.is_current(*route, *list->read());
            }
        }
        if (current && phase) phase_state->emplace(phase_state_of(*state, *phase));
    }
    if (!settled) {
        if (auto admitted = require_pipeline_state(); !admitted) return std::unexpected(admitted.error());
        pin = sending_output_pin(sender);
    } else if (!pin && sender) {
        pin = executor_as_interface<IOutputPin>(sender);
    }
    if (current) return pin;
    if (auto merged = maintain_requests_from_pin(pin, list); !merged) return std::unexpected(merged.error());
    if (phase) phase_state->emplace(gather_phase_state(*phase));
    return pin;
}

// A base input pin forwards a phase unchanged to its upstream output pin, and a base output pin
// forwards it to its executor naming itself as the sender, which an executor's execute and
// complete_range do not read. Where both pins of an edge are base pins and the upstream pin's
// executor is this class, a phase calls that executor itself: every edge of every pass otherwise
// upgrades the input pin's link, the output pin's self and its executor, each under the pin's lock.
// What a table kept from pass to pass was resolved from: the input pins' view and the count of
// the base pins' links then. It stands while both do.
struct KeptPinLinks {
    std::uint64_t generation = 0;
    SharedView<InputPinList> pins;  // the input pins resolved

    bool stands_for(const InputPinList& list) const {
        return &pins.get() == &list && generation == base_pin_wiring_generation();
    }
};

struct RequestListExecutor::ForwardTargets : KeptPinLinks {
    struct Target {
        // None where the phase goes through the input pin.
        std::weak_ptr<IRequestListProcessor> executor;
        // The upstream pin, which a reserve names as its sender.
        std::weak_ptr<IOutputPin> upstream;
    };
    std::vector<Target> targets;  // in input-pin order
};

RequestListExecutor::PhaseState RequestListExecutor::phase_state_of(const State& state, Phase phase) {
    PhaseState out;
    if (state.forward_targets && state.forward_targets->stands_for(state.input_pin_view.get())) {
        out.forward_targets = state.forward_targets;
    } else {
        out.input_pins = state.input_pin_view;
    }
    out.propagates = state.state_propagator && !state.state_propagator->expired();
    if (phase == Phase::Execute || (phase == Phase::CompleteRange && out.propagates))
        out.replay = state.replay_view;
    out.request_list = &state.routing.request_list;
    out.walk.node_id = state.cached_node_id;
    const bool names_senders = phase == Phase::Execute         ? state.execute_reads_sender
                               : phase == Phase::CompleteRange ? state.complete_range_per_request
                                                               : true;
    if (names_senders) out.walk.senders = state.routing.snapshot_senders();
    out.walk.processor = state.processor.lock();
    out.walk.complete_range_per_request = state.complete_range_per_request;
    out.walk.execute_unreserved_requests = state.execute_unreserved_requests;
    out.walk.execute_reads_sender = state.execute_reads_sender;
    out.late_prepare_clear_at = state.late_prepare_clear_at;
    return out;
}

RequestListExecutor::PhaseState RequestListExecutor::gather_phase_state(Phase phase) const {
    return phase_state_of(*state_.read(), phase);
}

KestrelResult<RequestListExecutor::PhaseState> RequestListExecutor::start_phase(Phase phase) {
    {
        auto state = state_.read();
        if (pipeline_settled(state->pin_states)) return phase_state_of(*state, phase);
    }
    if (auto admitted = require_pipeline_state(); !admitted) return std::unexpected(admitted.error());
    return gather_phase_state(phase);
}

struct RequestListExecutor::UpstreamTable : KeptPinLinks {
    struct Pin {
        Uuid pin_id{};
        // A base input pin, whose link the count of the base pins' links follows: its upstream
        // below stands while the count does. Any other pin is asked for its upstream each time.
        bool kept = false;
        std::weak_ptr<IOutputPin> upstream;  // none for an unconnected pin
        // The upstream pin's list when that pin holds one list for every request.
        SharedRequestList list;
        // Where in the upstream list the next request is looked for first: a walk goes through
        // its requests in key order, and the upstream list holds them in the same order. Only a
        // hint, so a walk on another thread may move it meanwhile.
        mutable std::atomic<std::size_t> next{0};
    };
    std::vector<Pin> entries;  // in input-pin order
};

struct RequestListExecutor::WalkUpstreams {
    RequestListExecutor* executor = nullptr;
    WalkUpstreams* outer = nullptr;
    std::shared_ptr<const UpstreamTable> table;  // taken on first use
};

const InputPinList& RequestListExecutor::PhaseState::pins() const {
    return forward_targets ? forward_targets->pins.get() : input_pins->get();
}

const RequestListExecutor::ForwardTargets* RequestListExecutor::current_forward_targets(PhaseState& phase) {
    if (phase.forward_targets) return phase.forward_targets.get();
    const InputPinList& list = phase.input_pins->get();
    // The count is read before the links: a change made meanwhile leaves these stale.
    auto made = std::make_shared<ForwardTargets>();
    made->generation = base_pin_wiring_generation();
    made->pins = *phase.input_pins;
    made->targets.resize(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        const std::shared_ptr<IInputPin>& pin = list[index].second;
        if (!pin || typeid(*pin) != typeid(BaseInputPin)) continue;
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream || typeid(*upstream) != typeid(BaseOutputPin)) continue;
        auto executor = dynamic_cast<BaseOutputPin&>(*upstream).upgrade_executor();
        if (!executor || typeid(**executor) != typeid(RequestListExecutor)) continue;
        made->targets[index] = ForwardTargets::Target{*executor, upstream};
    }
    {
        auto state = state_.write();
        if (&state->input_pin_view.get() == &list) state->forward_targets = made;
    }
    phase.forward_targets = std::move(made);
    return phase.forward_targets.get();
}

RequestListExecutor::WalkUpstreams*& RequestListExecutor::current_walk_upstreams() noexcept {
    thread_local WalkUpstreams* current = nullptr;
    return current;
}

std::shared_ptr<const RequestListExecutor::UpstreamTable> RequestListExecutor::current_upstream_table() {
    // Not made until it is known to be needed: an empty view allocates.
    std::optional<SharedView<InputPinList>> view;
    {
        auto state = state_.read();
        const std::shared_ptr<const UpstreamTable>& kept = state->upstream_table;
        if (kept && kept->stands_for(state->input_pin_view.get())) return kept;
        view = state->input_pin_view;
    }
    const SharedView<InputPinList>& pins = *view;
    // The count is read before the links: a change made meanwhile leaves the table stale.
    auto made = std::make_shared<UpstreamTable>();
    made->generation = base_pin_wiring_generation();
    made->pins = pins;
    made->entries = std::vector<UpstreamTable::Pin>(pins.size());
    for (std::size_t index = 0; index < pins.size(); ++index) {
        const auto& [id, pin] = pins.get()[index];
        UpstreamTable::Pin& entry = made->entries[index];
        entry.pin_id = id;
        entry.kept = typeid(*pin) == typeid(BaseInputPin);
        if (!entry.kept) continue;
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        entry.upstream = upstream;
        // A base output pin answers its node's list whatever the request.
        if (typeid(*upstream) == typeid(BaseOutputPin))
            entry.list = upstream->query_request_list(RequestId{});
    }
    {
        auto state = state_.write();
        if (&state->input_pin_view.get() == &pins.get()) state->upstream_table = made;
    }
    return made;
}

const RequestListExecutor::UpstreamTable* RequestListExecutor::walk_upstreams() const {
    WalkUpstreams* walk = current_walk_upstreams();
    if (walk == nullptr || walk->executor != this) return nullptr;
    if (!walk->table) walk->table = walk->executor->current_upstream_table();
    return walk->table.get();
}

namespace {
// Runs `read` on request `id` as the list upstream of the input pin `pin` holds it, under that
// list's read lock; nothing where the pin is unconnected or the list does not hold the request.
template <typename InputPin, typename Read>
void read_upstream_request(const InputPin& pin, const RequestId& id, Read&& read) {
    std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
    if (!upstream) return;
    SharedRequestList list = upstream->query_request_list(id);
    if (!list) return;
    auto guard = list->read();
    if (const LocalRequest* local = guard->find_request(id)) read(*local);
}

// Request `id` in `list`, looked for at `next` first, then just before it (a request that waits is
// asked for again on every pass) and then through the whole list; `next` moves past the entry
// found. A long list is searched through its index and leaves `next` as it was.
const LocalRequest* find_request_near(const RequestList& list, std::size_t& next, const RequestId& id) {
    const RequestList::Requests& entries = list.requests();
    const std::size_t count = entries.size();
    const auto* first = entries.begin();
    if (next < count && first[next].first.request_id == id) return &first[next++].second;
    if (next > 0 && next <= count && first[next - 1].first.request_id == id) return &first[next - 1].second;
    constexpr std::size_t kScannedListLength = 32;
    if (count > kScannedListLength) return list.find_request(id);
    for (std::size_t at = 0; at < count; ++at) {
        if (first[at].first.request_id == id) {
            next = at + 1;
            return &first[at].second;
        }
    }
    return nullptr;
}

// The same for an input pin as an execute walk's table resolved it; `input` is the pin itself.
template <typename Entry, typename Read>
void read_resolved_upstream_request(const Entry& pin, const IInputPin& input, const RequestId& id,
                                    Read&& read) {
    std::shared_ptr<IOutputPin> upstream;
    const SharedRequestList* list = &pin.list;
    if (!pin.kept) {
        upstream = input.query_connected_output_pin();
    } else if (!*list) {
        upstream = pin.upstream.lock();
    } else if (pin.upstream.expired()) {
        return;
    }
    SharedRequestList queried;
    if (!*list) {
        if (!upstream) return;
        queried = upstream->query_request_list(id);
        list = &queried;
    }
    if (!*list) return;
    auto guard = (*list)->read();
    std::size_t next = pin.next.load(std::memory_order_relaxed);
    if (const LocalRequest* local = find_request_near(*guard, next, id)) {
        pin.next.store(next, std::memory_order_relaxed);
        read(*local);
    }
}
}  // namespace

std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> RequestListExecutor::get_input_resources(
    const RequestId& id) const {
    std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> out;
    if (const UpstreamTable* table = walk_upstreams()) {
        for (std::size_t index = 0; index < table->entries.size(); ++index) {
            const UpstreamTable::Pin& pin = table->entries[index];
            read_resolved_upstream_request(pin, *table->pins.get()[index].second, id,
                                           [&](const LocalRequest& local) {
                                               auto resources = local.get_produced_resources();
                                               if (!resources.empty()) out[pin.pin_id] = std::move(resources);
                                           });
        }
        return out;
    }
    auto state = state_.read();
    for (const auto& [pin_id, pin] : state->routing.input_pins) {
        read_upstream_request(pin, id, [&](const LocalRequest& local) {
            auto resources = local.get_produced_resources();
            if (!resources.empty()) out[pin_id] = std::move(resources);
        });
    }
    return out;
}

std::shared_ptr<IResourceReservation> RequestListExecutor::first_input_resource_answering(
    const RequestId& id, const InterfaceId& iid) const {
    std::shared_ptr<IResourceReservation> found;
    auto first_answering = [&](const LocalRequest& local) {
        for (const ResourceEntry& entry : local.produced_resources()) {
            if (entry.resource && entry.resource->query_interface(iid) != nullptr) {
                found = entry.resource;
                return;
            }
        }
    };
    if (const UpstreamTable* table = walk_upstreams()) {
        for (std::size_t index = 0; index < table->entries.size(); ++index) {
            read_resolved_upstream_request(table->entries[index], *table->pins.get()[index].second, id,
                                           first_answering);
            if (found) return found;
        }
        return nullptr;
    }
    auto state = state_.read();
    for (const auto& [pin_id, pin] : state->routing.input_pins) {
        read_upstream_request(pin, id, first_answering);
        if (found) return found;
    }
    return nullptr;
}

std::vector<std::shared_ptr<IResourceReservation>> RequestListExecutor::get_input_resources_of(
    const Uuid& input_pin_id, const RequestId& id) const {
    std::vector<std::shared_ptr<IResourceReservation>> out;
    auto read = [&](const LocalRequest& local) {
        if (!local.produced_resources().empty()) out = local.get_produced_resources();
    };
    if (const UpstreamTable* table = walk_upstreams()) {
        for (std::size_t index = 0; index < table->entries.size(); ++index) {
            if (!same_uuid(table->entries[index].pin_id, input_pin_id)) continue;
            read_resolved_upstream_request(table->entries[index], *table->pins.get()[index].second, id, read);
            break;
        }
        return out;
    }
    auto state = state_.read();
    auto pin = state->routing.input_pins.find(input_pin_id);
    if (pin == state->routing.input_pins.end()) return out;
    read_upstream_request(pin->second, id, read);
    return out;
}

// ------------------------------------------------------------------ phases

KestrelResult<void> RequestListExecutor::prepare_range(const std::shared_ptr<IUnknown>& sender,
                                                       const TimeRange& range, const PlayRate& rate,
                                                       const SharedRequestList& list) {
    // The sender is asked for its output pin once: the merge and the calling pin's range both need it.
    auto admitted = admit_and_merge(sender, list, std::nullopt, nullptr);
    if (!admitted) return std::unexpected(admitted.error());
    const std::shared_ptr<IOutputPin> sending_pin = std::move(*admitted);
    const Uuid calling = sending_pin ? sending_pin->get_pin_id() : kNoPin;
    state_.write()->prepared_ranges[calling] = range;
    SharedMapping mapping;
    if (resolve_state_propagator()) mapping = query_per_pin_mapping(calling, list);
    const PipelineState pipeline = gather_pipeline_state();
    const SharedDomainLedger ledger = pipeline.request_list->read()->shared_ledger();

    const std::optional<Uuid> node_id = resolve_node_id();
    std::uint32_t depth = 0;
    if (node_id) {
        std::optional<std::uint32_t> current = ledger->read()->current_depth;
        depth = current ? *current + 1 : 0;
        auto book = ledger->write();
        book->set_node_depth(*node_id, depth);
        book->current_depth = depth;
    }
    auto reset_depth = [&] {
        if (node_id) ledger->write()->current_depth = depth;
    };
    auto restore_depth = [&] {
        if (!node_id) return;
        ledger->write()->current_depth = depth > 0 ? std::optional<std::uint32_t>(depth - 1) : std::nullopt;
    };

    if (!mapping) {
        for (const auto& [id, pin] : pipeline.input_pins) {
            reset_depth();
            std::shared_ptr<IRequestListProcessor> processor = pin_processor(pin);
            if (!processor) {
                restore_depth();
                return std::unexpected(not_a_processor(KESTREL_EXECUTOR_FN("prepare_range")));
            }
            if (auto done = processor->prepare_range(nullptr, range, rate, pipeline.request_list); !done) {
                restore_depth();
                return done;
            }
        }
    } else {
        for (const MappedRequests& entry : *mapping) {
            if (list_size(entry.request_list) == 0) continue;
            reset_depth();
            std::shared_ptr<IInputPin> pin = find_pin(pipeline, entry.input_pin_id);
            if (!pin) {
                warn_unknown_pin(entry.input_pin_id);
                continue;
            }
            std::shared_ptr<IRequestListProcessor> processor = pin_processor(pin);
            if (!processor) {
                restore_depth();
                return std::unexpected(not_a_processor(KESTREL_EXECUTOR_FN("prepare_range")));
            }
            auto done = processor->prepare_range(nullptr, entry.time_range.value_or(range),
                                                 entry.play_rate.value_or(rate), entry.request_list);
            if (!done) {
                restore_depth();
                return done;
            }
        }
    }
    restore_depth();

    auto walk = gather_walk_state();
    if (!walk) return std::unexpected(walk.error());
    const SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>* processor = &walk->processor;
    const std::optional<Uuid>& own_id = walk->node_id;
    RequestList::Requests taken = pipeline.request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (auto& [key, local] : taken) {
        if (local.executor_marks.past_initial) continue;
        if (auto state = state_for(local, own_id); state && *state != RequestState::Initial) {
            mark_seen(local, state);
            continue;
        }
        auto done = (*processor)->prepare_range(query_snapshot_sender(senders, key.request_id), local, range);
        if (!done) {
            failure = done.error();
            break;
        }
    }
    pipeline.request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("prepare_range", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::forward_phase(Phase phase, const InputPinList& pins,
                                                       const SharedRequestList& request_list,
                                                       const Mapping* mapping,
                                                       const ForwardTargets* targets) {
    static constexpr const char* kFunctions[] = {KESTREL_EXECUTOR_FN("propagate_upstream"),
                                                 KESTREL_EXECUTOR_FN("propagate_per_pin")};
    auto call = [&](IRequestListProcessor& processor, const SharedRequestList& list) -> KestrelResult<void> {
        switch (phase) {
            case Phase::Reserve: return processor.reserve(nullptr, list);
            case Phase::Execute: return processor.execute(nullptr, list);
            case Phase::Cancel: return processor.cancel(nullptr, list);
            case Phase::CompleteRange: return processor.complete_range(nullptr, list);
        }
        return {};
    };
    // The upstream executor called as the pins of the edge would call it; nothing where the phase
    // goes through the pin (no such target, or one gone since it was resolved).
    auto call_direct = [&](std::size_t index,
                           const SharedRequestList& entry_list) -> std::optional<KestrelResult<void>> {
        if (!targets || phase == Phase::Cancel) return std::nullopt;
        const ForwardTargets::Target& target = targets->targets[index];
        std::shared_ptr<IRequestListProcessor> executor = target.executor.lock();
        if (!executor) return std::nullopt;
        if (phase == Phase::Reserve) {
            std::shared_ptr<IOutputPin> sender = target.upstream.lock();
            if (!sender) return std::nullopt;
            return executor->reserve(sender, entry_list);
        }
        // A pin gone fails the phase as the input pin fails it.
        if (target.upstream.expired()) return std::nullopt;
        return phase == Phase::Execute ? executor->execute(nullptr, entry_list)
                                       : executor->complete_range(nullptr, entry_list);
    };
    if (!mapping || mapping->empty()) {
        for (std::size_t index = 0; index < pins.size(); ++index) {
            if (auto done = call_direct(index, request_list)) {
                if (!*done) return *done;
                continue;
            }
            std::shared_ptr<IRequestListProcessor> processor = pin_processor(pins[index].second);
            if (!processor) return std::unexpected(not_a_processor(kFunctions[0]));
            if (auto done = call(*processor, request_list); !done) return done;
        }
        return {};
    }
    // A mapping lists its pins in the pins' order: each entry's pin is looked for first just past
    // the last one's, where a node with many inputs would otherwise search for every entry.
    std::size_t next = 0;
    auto at_next = [&](const Uuid& id) { return next < pins.size() && same_uuid(pins[next].first, id); };
    for (const MappedRequests& entry : *mapping) {
        if (list_size(entry.request_list) == 0) {
            if (at_next(entry.input_pin_id)) ++next;
            continue;
        }
        const std::size_t index = at_next(entry.input_pin_id) ? next : find_pin_index(pins, entry.input_pin_id);
        if (index == pins.size()) {
            warn_unknown_pin(entry.input_pin_id);
            continue;
        }
        next = index + 1;
        if (auto done = call_direct(index, entry.request_list)) {
            if (!*done) return *done;
            continue;
        }
        std::shared_ptr<IRequestListProcessor> processor = pin_processor(pins[index].second);
        if (!processor) return std::unexpected(not_a_processor(kFunctions[1]));
        if (auto done = call(*processor, entry.request_list); !done) return done;
    }
    return {};
}

KestrelResult<void> RequestListExecutor::late_prepare(const SharedRequestList& request_list,
                                                      const Uuid& node_id,
                                                      const std::optional<std::uint64_t>& clear_at) {
    // The marks are read here, in the list, under its read lock: a walk writes them only on entries
    // it has taken out.
    auto waiting = [&](const LocalRequest& local) {
        if (local.executor_marks.past_initial) return false;
        auto state = state_for(local, node_id);
        return !state || *state == RequestState::Initial;
    };
    // The executor's state is never locked while the list is: routing locks them the other way round.
    std::uint64_t added = 0;
    bool none_waiting = false;
    {
        auto list = request_list->read();
        added = list->get_status(RequestListStatus{}).added_requests_hash;
        if (clear_at == added) return {};
        none_waiting = std::none_of(list->requests().begin(), list->requests().end(),
                                    [&](const auto& entry) { return waiting(entry.second); });
    }
    if (none_waiting) {
        state_.write()->late_prepare_clear_at = added;
        return {};
    }
    const auto ranges = state_.read()->prepared_ranges;
    if (ranges.empty()) return {};
    const SenderSnapshot senders = snapshot_senders();
    auto processor = upgrade_processor();
    if (!processor) return std::unexpected(processor.error());
    RequestList::Requests taken = request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (auto& [key, local] : taken) {
        if (!waiting(local)) continue;
        std::shared_ptr<IRequestListProcessor> sender = query_snapshot_sender(senders, key.request_id);
        Uuid pin_key = kNoPin;
        if (auto pin = executor_as_interface<IOutputPin>(sender)) pin_key = pin->get_pin_id();
        auto range = ranges.find(pin_key);
        if (range == ranges.end()) continue;
        if (auto done = (*processor)->prepare_range(sender, local, range->second); !done) {
            failure = done.error();
            break;
        }
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("late-prepare", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::reserve(const std::shared_ptr<IUnknown>& sender,
                                                 const SharedRequestList& list) {
    std::optional<PhaseState> gathered;
    auto admitted = admit_and_merge(sender, list, Phase::Reserve, &gathered);
    if (!admitted) return std::unexpected(admitted.error());
    const std::shared_ptr<IOutputPin> sending_pin = std::move(*admitted);
    PhaseState& phase = *gathered;
    const SharedRequestList& request_list = *phase.request_list;
    if (!phase.walk.node_id) phase.walk.node_id = resolve_node_id();
    if (phase.walk.node_id) {
        if (auto prepared = late_prepare(request_list, *phase.walk.node_id, phase.late_prepare_clear_at);
            !prepared)
            return prepared;
    }
    const SharedMapping mapping =
        query_per_pin_mapping(sending_pin ? sending_pin->get_pin_id() : kNoPin, list);
    const ForwardTargets* targets = current_forward_targets(phase);
    if (auto forwarded = forward_phase(Phase::Reserve, phase.pins(), request_list, mapping.get(), targets);
        !forwarded)
        return forwarded;

    const SharedDomainLedger ledger = request_list->read()->shared_ledger();
    const bool pass_open = ledger->read()->pass_open();
    if (auto walked = finish_walk_state(phase.walk); !walked) return walked;
    WalkState* walk = &phase.walk;
    const SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;

    std::optional<KestrelError> failure;
    if (pass_open) {
        const std::optional<Uuid>& node_id = walk->node_id;
        if (!node_id) return {};
        RequestList::Requests taken = request_list->write()->take_requests();
        for (auto& [key, local] : taken) {
            if (local.executor_marks.past_reserve) continue;
            const std::optional<RequestState> state = state_for(local, node_id);
            if (state != RequestState::AwaitingResources) {
                mark_seen(local, state);
                continue;
            }
            // The entry's key holds the request's counter, fixed at its creation.
            const std::uint64_t sequence = key.counter;
            if (!ledger->read()->can_reserve(*node_id, sequence)) break;
            if (auto done = processor->reserve(query_snapshot_sender(senders, key.request_id), local);
                !done) {
                failure = done.error();
                break;
            }
            std::optional<RequestState> after;
            std::optional<std::vector<InterfaceId>> required;
            std::optional<std::vector<InterfaceId>> blocked;
            {
                auto request = local.read_request();
                after = request->query_request_state_for_node(*node_id);
                required = request->query_required_resource_domains_for_node(*node_id);
                if (after == RequestState::AwaitingResources)
                    blocked = request->query_blocked_resource_domains_for_node(*node_id);
            }
            {
                // The ledger is locked once for what the reserve changed in it.
                auto book = ledger->write();
                if (required) book->add_node_domains(*node_id, *required);
                if (after != RequestState::AwaitingResources) {
                    book->record_success(*node_id, sequence);
                } else if (blocked) {
                    book->record_blocked(*node_id, sequence, *blocked);
                }
            }
            if (after != RequestState::AwaitingResources) (void)local.read_request()->notify();
            mark_seen(local, after);
            break;
        }
        request_list->write()->put_back_requests(std::move(taken));
    } else {
        RequestList::Requests taken = request_list->write()->take_requests();
        for (auto& [key, local] : taken) {
            if (auto done = processor->reserve(query_snapshot_sender(senders, key.request_id), local);
                !done) {
                failure = done.error();
                break;
            }
        }
        request_list->write()->put_back_requests(std::move(taken));
    }
    if (failure) {
        transition_to_failed("reserve", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::execute(const std::shared_ptr<IUnknown>&, const SharedRequestList&) {
    auto phase = start_phase(Phase::Execute);
    if (!phase) return std::unexpected(phase.error());
    const SharedRequestList& request_list = *phase->request_list;
    const ForwardTargets* targets = current_forward_targets(*phase);
    if (auto forwarded =
            forward_phase(Phase::Execute, phase->pins(), request_list, &phase->replay->get(), targets);
        !forwarded)
        return forwarded;

    if (auto walked = finish_walk_state(phase->walk); !walked) return walked;
    WalkState* walk = &phase->walk;
    const std::optional<Uuid>& node_id = walk->node_id;
    // Taken at the phase's start only for a hook that reads it; a cancel after a failure takes it.
    SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;
    const bool unreserved_asked = walk->execute_unreserved_requests;
    const bool reads_sender = walk->execute_reads_sender;

    // The hooks below read their inputs through the upstreams this walk resolves once.
    WalkUpstreams upstreams;
    upstreams.executor = this;
    upstreams.outer = std::exchange(current_walk_upstreams(), &upstreams);
    struct LeaveWalk {
        WalkUpstreams& walk;
        ~LeaveWalk() { current_walk_upstreams() = walk.outer; }
    } leave_walk{upstreams};

    RequestList::Requests taken = request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (auto& [key, local] : taken) {
        // A request this node has completed stays in its list until the consumer lets it go, and
        // every node's execute answers it as finished with nothing to do: it is not asked again.
        // Each pass would otherwise pay a sender lookup and a hook call for every one of them.
        if (!failure) {
            if (local.executor_marks.completed) continue;
            const std::optional<RequestState> state = state_for(local, node_id);
            if (state == RequestState::Completed) {
                mark_seen(local, state);
                continue;
            }
            if (!unreserved_asked &&
                (!state || *state == RequestState::Initial || *state == RequestState::AwaitingResources))
                continue;
        }
        if (failure) {
            (void)processor->cancel(query_snapshot_sender(senders, key.request_id), local);
            record_canceled_in_ledger(request_list, node_id, local);
            continue;
        }
        std::shared_ptr<IRequestListProcessor> sender =
            reads_sender ? query_snapshot_sender(senders, key.request_id) : nullptr;
        auto done = processor->execute(sender, local);
        if (!done) {
            failure = done.error();
            if (!reads_sender) {
                senders = snapshot_senders();
                sender = query_snapshot_sender(senders, key.request_id);
            }
            (void)processor->cancel(sender, local);
            record_canceled_in_ledger(request_list, node_id, local);
            continue;
        }
        if (*done || !node_id) continue;
        bool completed = false;
        {
            auto request = local.write_request();
            if (request->query_request_state_for_node(*node_id) == RequestState::Executing)
                completed = request->update_state_for_node(*node_id, RequestState::Completed).has_value();
        }
        if (completed) {
            mark_seen(local, RequestState::Completed);
            (void)local.read_request()->notify();
        }
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("execute", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList&) {
    if (auto admitted = require_pipeline_state(); !admitted) return admitted;
    const PipelineState pipeline = gather_pipeline_state();
    Mapping replay;
    if (resolve_state_propagator()) replay = gather_replay_mappings();
    if (cancel_trace_enabled()) {
        std::string deliveries;
        for (const MappedRequests& entry : replay) {
            if (!deliveries.empty()) deliveries += ", ";
            const std::size_t size = list_size(entry.request_list);
            deliveries += fmt::format("pin {} len={}{}", uuid_to_string(entry.input_pin_id), size,
                                      size == 0 ? " SKIPPED" : "");
        }
        if (replay.empty()) deliveries = fmt::format("broadcast({} pins)", pipeline.input_pins.size());
        fmt::print(stderr, "[cancel] node {} cancel: own_list={} deliveries={}\n",
                   optional_id_text(resolve_node_id()), list_size(pipeline.request_list), deliveries);
    }
    if (auto forwarded =
            forward_phase(Phase::Cancel, pipeline.input_pins.get(), pipeline.request_list, &replay);
        !forwarded)
        return forwarded;

    const std::optional<Uuid> node_id = resolve_node_id();
    const SenderSnapshot senders = snapshot_senders();
    auto processor = upgrade_processor();
    if (!processor) return std::unexpected(processor.error());
    RequestList::Requests taken = pipeline.request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (auto& [key, local] : taken) {
        auto done = (*processor)->cancel(query_snapshot_sender(senders, key.request_id), local);
        if (!done) {
            failure = done.error();
            break;
        }
        record_canceled_in_ledger(pipeline.request_list, node_id, local);
    }
    pipeline.request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("cancel", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::complete_range(const std::shared_ptr<IUnknown>&,
                                                        const SharedRequestList&) {
    auto phase = start_phase(Phase::CompleteRange);
    if (!phase) return std::unexpected(phase.error());
    const SharedRequestList& request_list = *phase->request_list;
    const Mapping* replay = phase->replay ? &phase->replay->get() : nullptr;
    const ForwardTargets* targets = current_forward_targets(*phase);
    if (auto forwarded = forward_phase(Phase::CompleteRange, phase->pins(), request_list, replay, targets);
        !forwarded)
        return forwarded;

    if (auto walked = finish_walk_state(phase->walk); !walked) return walked;
    const WalkState* walk = &phase->walk;
    if (!walk->complete_range_per_request) return {};
    const SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;
    // The requests are taken out for the walk, as in the other phases, so the node's hook runs
    // without the list's lock and may ask its executor (a pin's state) without nesting the two.
    std::optional<KestrelError> failure;
    RequestList::Requests taken = request_list->write()->take_requests();
    for (const auto& [key, local] : taken) {
        auto done = processor->complete_range(query_snapshot_sender(senders, key.request_id), local);
        if (!done) {
            failure = done.error();
            break;
        }
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("complete_range", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

}  // namespace kestrel
