// The request-list executor's states, pins and state walks, and its mapping of requests onto its
// inputs (the cached mapping, the pending removals it leaves, the ledger it hands on) with the
// routing of what its output pins bring. The phases are in request_list_phases.cpp.
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor_detail.hpp"

namespace kestrel {

using namespace executor_detail;

namespace {

constexpr std::array<const InterfaceId*, 2> kRequestListExecutorSupported{&IID_IRequestListProcessor,
                                                                          &IID_IRequestListExecutor};

// A node of a known kind admits at most its kind's number of input or output pins; one more is a
// broken invariant, checked in checked builds.
void check_arity(std::string_view direction, const std::optional<NodeType>& node_kind, std::size_t count) {
    // The count is taken before the new pin goes in, hence >=: with a limit of 1, a count of 0
    // passes and a count of 1 is refused. A node whose kind was not set has no limit.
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
    // Requests in flight are checked first, so an unknown pin id reports InvalidState while the
    // list holds anything and InvalidArgument once it is empty.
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

// Leans on the declared order of NodeState, as do the minimum and maximum taken over pin states
// below. A value inserted into the enum changes what these comparisons mean.
bool at_or_past_prepared(NodeState state) noexcept { return state >= NodeState::Prepared; }

// Field by field and bit for bit: a timestamp's own equality keeps only its nanosecond key, and a
// mapping kept in place of an equal one must hand on the very values the new one holds.
bool same_timestamp(const Timestamp& a, const Timestamp& b) noexcept {
    return std::bit_cast<std::uint64_t>(a.samples) == std::bit_cast<std::uint64_t>(b.samples) &&
           a.timebase.ticks_per_sample == b.timebase.ticks_per_sample &&
           a.timebase.ticks_per_second == b.timebase.ticks_per_second;
}

bool same_mapped_entry(const MappedRequests& a, const MappedRequests& b) noexcept {
    // The request lists are compared by identity, not by content: two separate lists holding the
    // same requests make the entries differ, because a mapping's readers go on to use the list
    // object itself.
    if (a.request_list != b.request_list || !same_uuid(a.input_pin_id, b.input_pin_id)) return false;
    if (a.time_range.has_value() != b.time_range.has_value()) return false;
    if (a.time_range && !(same_timestamp(a.time_range->start, b.time_range->start) &&
                          same_timestamp(a.time_range->duration, b.time_range->duration)))
        return false;
    return a.play_rate == b.play_rate;
}

bool same_mapping(const Mapping& a, const Mapping& b) noexcept {
    // Order and length count too: [A, B] is not the same mapping as [B, A] or [A].
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_mapped_entry);
}

// A request settles when every node that recorded a state for it has finished it.
bool is_settled(const SharedRequest& request) {
    auto guard = request->read();
    for (const auto& [node, updates] : guard->node_updates()) {
        // The latest entry alone decides, and a node with an empty history counts as unfinished. A
        // request for which no node has recorded anything is settled at once.
        if (updates.history.empty() || !executor_is_finished(updates.history.back().state)) return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------ states

void PinStates::recompute_aggregate() {
    // Folds the pin states into the one state the node shows. A failed pin decides it outright;
    // otherwise completed pins are left out unless all are completed, and the furthest of the rest
    // wins. So {Completed, Prepared} gives Prepared and {Running, Connected} gives Running.
    // Without pins the node's own state stands. The result is stored, so whoever changes a pin or
    // node state must call this before releasing the write lock.
    aggregate = [&] {
        if (states.empty()) return node_state;
        bool all_completed = true;
        NodeState highest = NodeState::Uninitialized;
        for (const auto& [pin, state] : states) {
            if (state == NodeState::Failed) return NodeState::Failed;
            if (state != NodeState::Completed) {
                all_completed = false;
                highest = std::max(highest, state);
            }
        }
        return all_completed ? NodeState::Completed : highest;
    }();
    // {Running, Prepared} aggregates to Running but is not settled: require_pipeline_state still
    // has a pin to move on, and must not take its short way out.
    settled = aggregate == NodeState::Running &&
              (states.empty() ? node_state != NodeState::Prepared
                              : std::none_of(states.begin(), states.end(), [](const auto& entry) {
                                    return entry.second == NodeState::Prepared;
                                }));
}

TransitionRule node_transition_rule(NodeState from, NodeState to) noexcept {
    using S = NodeState;
    // Setting the state a pin already has is allowed and still walks, so inputs that lag behind
    // get pulled along.
    if (from == to) return {true, true};
    struct Row {
        S from, to;
        bool walk;
    };
    // The walk flag says whether the move is passed on to the upstream pins. The moves back to
    // Negotiating or Initialized stay on this node, as their flag is false. Prepared to Running
    // and any move into Failed from another state are absent: require_pipeline_state and
    // transition_to_failed write those directly, and a caller asking for them through set_state is
    // refused.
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
    std::shared_ptr<RequestListExecutor> executor(new RequestListExecutor(processor));
    auto state = executor->state_.write();
    // The node's optional roles are looked up once, here, and held weakly so that the executor
    // does not keep its node alive. A role that is not found stays unset: without a mapper there
    // are no mappings, without a propagator a state walk reaches all inputs, and without an
    // observer changes go unreported.
    if (std::shared_ptr<IRequestProcessor> node = processor.lock()) {
        if (auto mapper = executor_as_interface<IRequestMapper>(node))
            state->request_mapper = std::weak_ptr(mapper);
        if (auto propagator = executor_as_interface<IStatePropagator>(node))
            state->state_propagator = std::weak_ptr(propagator);
        if (auto observer = executor_as_interface<INodeStateObserver>(node))
            state->state_observer = std::weak_ptr(observer);
    }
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
    std::shared_ptr<IRequestProcessor> processor = processor_.lock();
    if (!processor) {
        // The two failures are kept apart: InvalidState when the processor is gone, InterfaceError
        // when it lives but is no INode.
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
    state_.write()->edit_setup([&](PhaseSetup& setup) { setup.complete_range_per_request = per_request; });
}

void RequestListExecutor::set_execute_unreserved_requests(bool asked) {
    state_.write()->edit_setup([&](PhaseSetup& setup) { setup.execute_unreserved_requests = asked; });
}

void RequestListExecutor::set_execute_reads_sender(bool reads) {
    state_.write()->edit_setup([&](PhaseSetup& setup) { setup.execute_reads_sender = reads; });
}

void RequestListExecutor::set_execute_passes_standing_waits(bool passes) {
    state_.write()->edit_setup([&](PhaseSetup& setup) { setup.execute_passes_standing_waits = passes; });
}

// The two overloads share one slot: each clears the other's test, so at most one is set and the
// last call wins. The node is kept as a plain pointer, which does not keep it alive; it has to
// outlive the use of the test.
void RequestListExecutor::set_execute_passes_noted_waits(NotedWaitTest test, const void* node) {
    state_.write()->edit_setup([&](PhaseSetup& setup) {
        setup.noted_wait_test = test;
        setup.noted_walk_wait_test = nullptr;
        setup.noted_wait_node = node;
    });
}

void RequestListExecutor::set_execute_passes_noted_waits(NotedWalkWaitTest test, const void* node) {
    state_.write()->edit_setup([&](PhaseSetup& setup) {
        setup.noted_wait_test = nullptr;
        setup.noted_walk_wait_test = test;
        setup.noted_wait_node = node;
    });
}

void RequestListExecutor::set_pin_domain_defaults(std::vector<PinDomainArm> arms) {
    // Reaches just the pins added from now on. add_input_pin and add_output_pin hand the list to
    // each new pin, and those already registered are not revisited.
    state_.write()->domain_defaults = std::move(arms);
}

// Reads the stored aggregate without looking at the pins, so it is as fresh as the last
// recompute_aggregate.
NodeState RequestListExecutor::get_state() const { return state_.read()->pin_states.aggregate; }

ExecutionMode RequestListExecutor::get_execution_mode() const { return state_.read()->execution_mode; }

NodeState RequestListExecutor::get_pin_state(const Uuid& pin_id) const {
    auto state = state_.read();
    auto found = state->pin_states.states.find(pin_id);
    // An unknown pin reads as Uninitialized rather than as an error; set_pin_state is the one that
    // reports an unknown id.
    return found == state->pin_states.states.end() ? NodeState::Uninitialized : found->second;
}

// Asks the node for its id once and keeps it in the setup. The first successful call takes the
// state's write lock, so no caller may hold the state lock: transition_to_failed and the trace
// prints below call it before they lock.
std::optional<Uuid> RequestListExecutor::resolve_node_id() {
    std::shared_ptr<IRequestProcessor> processor;
    {
        auto state = state_.read();
        if (state->setup->node_id) return state->setup->node_id;
        processor = processor_.lock();
    }
    // The node answers under its own lock, so the executor's is not held meanwhile.
    std::shared_ptr<INode> node = executor_as_interface<INode>(processor);
    // Nothing is stored when no node can be had, so a later call tries again.
    if (!node) return std::nullopt;
    const Uuid id = node->get_node_id();
    state_.write()->edit_setup([&](PhaseSetup& setup) { setup.node_id = id; });
    return id;
}

KestrelResult<std::shared_ptr<IRequestProcessor>> RequestListExecutor::upgrade_processor() const {
    std::shared_ptr<IRequestProcessor> processor = processor_.lock();
    if (!processor) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("upgrade_processor"),
                                             "Node processor has been dropped"));
    }
    return processor;
}

std::shared_ptr<INodeStateObserver> RequestListExecutor::resolve_state_observer() const {
    auto state = state_.read();
    // The weak reference is locked under the state lock, but a strong one is returned. The callers
    // notify the observer after the lock is gone, so an observer that reads the executor's state
    // back does not wait on its own caller.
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
    // The input pins and the replay mapping are fixed views: a later change builds a new view and
    // leaves the one held here as it was. The request list is the shared object itself, so changes
    // to it do show through.
    return PipelineState{state->setup->input_pins, state->setup->replay, state->routing.request_list,
                         processor_};
}

// Has to follow each change of routing.input_pins under the same write lock. Phases read the view
// and not the map, and would otherwise go on using a removed pin or miss a new one.
void RequestListExecutor::State::refresh_input_pin_view() {
    // The targets and the table hold the old pins: a pin taken out is not kept alive by them.
    edit_setup([&](PhaseSetup& next) {
        next.input_pins = SharedView<InputPinList>(
            std::make_shared<const InputPinList>(routing.input_pins.begin(), routing.input_pins.end()));
        next.forward_targets.reset();
    });
    upstream_table.reset();
}

// Each input pin's first mapping, in output-pin order. Gathered into the kept scratch array, and
// shared as a new view only when it differs from the view standing: a mapping is replaced on most
// passes, mostly by one of the same entries, and the view's readers hold it without a copy.
void RequestListExecutor::State::refresh_replay_view() {
    Mapping& out = replay_scratch;
    out.clear();
    std::size_t entries = 0;
    // This counts duplicates too, so it is an upper bound on what the view will hold.
    for (const auto& [output_id, mapping] : mapping_cache) entries += mapping->size();
    // Room for all at once: a combining node's mapping has an entry for each of its many inputs.
    out.reserve(entries);
    for (const auto& [output_id, mapping] : mapping_cache) {
        for (const MappedRequests& entry : *mapping) {
            // The first output pin to map an input wins. With O1 mapped to [A:x, B:y] and O2 to
            // [A:z, C:w], the view becomes [A:x, B:y, C:w] and z is left out.
            const bool seen = std::any_of(out.begin(), out.end(), [&](const MappedRequests& kept) {
                return same_uuid(kept.input_pin_id, entry.input_pin_id);
            });
            if (!seen) out.push_back(entry);
        }
    }
    if (same_mapping(out, setup->replay.get())) {
        // Clearing lets go of the request lists, which the scratch array would otherwise keep
        // alive until the next refresh, while the array's room stays for reuse.
        out.clear();
        return;
    }
    edit_setup([&](PhaseSetup& next) {
        // The move gives the array's storage to the view, so the next refresh has to reserve
        // again. Just the unchanged case above keeps it.
        next.replay = SharedView<Mapping>(std::make_shared<const Mapping>(std::move(out)));
    });
}

// Run at the start of a walk: it fails when the processor is gone and fills in the node id if the
// walk has none yet. An id that cannot be resolved is no error; it stays empty, and users such as
// record_canceled_in_ledger then do nothing.
KestrelResult<void> RequestListExecutor::resolve_walk_state(WalkState& walk) {
    if (processor_.expired()) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_EXECUTOR_FN("upgrade_processor"),
                                             "Node processor has been dropped"));
    }
    if (!walk.node_id) walk.node_id = resolve_node_id();
    return {};
}

std::optional<TimeRange> RequestListExecutor::query_prepared_range(const Uuid& output_pin_id) const {
    auto state = state_.read();
    auto found = state->prepared_ranges.find(output_pin_id);
    // No range is also the answer after invalidate_mapping_cache, which clears them for all output
    // pins.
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
        // Copied out so that the pin is called below without the state lock; the pin is foreign
        // code to the executor and may take locks of its own.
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
        // The new pin's starting state: the node's own state for the first pin, else the lowest
        // state among the existing pins. With pins at Connected and Negotiating it starts at
        // Negotiating, so it does not claim steps that some sibling has yet to take.
        NodeState start = state->pin_states.node_state;
        if (!state->pin_states.states.empty()) {
            // A starting value for the minimum; it is replaced in the loop, since a pin with a
            // state is also in routing.output_pins.
            start = NodeState::Failed;
            for (const auto& [existing_id, existing] : state->routing.output_pins) {
                // at() relies on routing.output_pins and pin_states.states holding the same ids.
                // Pins enter and leave both under one write lock, here and in remove_output_pin.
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
        // At Uninitialized or Initialized the list is not looked at. From Negotiating on, a held
        // request may already be tied to the present set of pins.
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
        // Every check comes before this first write, so a refused pin leaves the executor
        // unchanged.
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
    // Checked and carried out under one write lock, so no request can be routed in between the
    // check and the erasure.
    if (auto refused = check_pin_removal(KESTREL_EXECUTOR_FN("remove_input_pin"), "input", pin_id,
                                         list_size(state->routing.request_list),
                                         state->routing.input_pins.contains(pin_id));
        !refused) {
        return refused;
    }
    state->routing.input_pins.erase(pin_id);
    state->refresh_input_pin_view();
    for (auto& [output_id, mapping] : state->mapping_cache) {
        // A mapping in the cache is shared and constant, and readers may still hold it, so the
        // entry is replaced by a trimmed copy and not edited.
        Mapping kept = *mapping;
        std::erase_if(kept, [&](const MappedRequests& entry) { return entry.input_pin_id == pin_id; });
        if (kept.size() == mapping->size()) continue;
        mapping = std::make_shared<const Mapping>(std::move(kept));
        // Without its content hash the trimmed mapping no longer counts as current, and the next
        // query_per_pin_mapping asks the mapper again. Mappings that never named the pin keep both
        // pointer and hash.
        state->mapping_hashes.erase(output_id);
    }
    // The last mapping may still name the removed pin, and query_per_pin_mapping would return it
    // before even looking at the cache.
    state->last_mapping.reset();
    state->refresh_replay_view();
    // Removals waiting for this pin have no input list left to be handed to.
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
    // When the last pin goes, the aggregate falls back to node_state. Walks of single pins do not
    // touch that value, so it may differ from the state the removed pin had.
    state->pin_states.recompute_aggregate();
    // The mapping, its hash, its ledger record and the prepared range are all kept by output pin
    // id and go together; a pin added later under the same id must not find them. The replay view
    // is rebuilt after the erasure, from the mappings that remain.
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
    // Checks the move and passes it to the upstream pins, but leaves this node's own state to the
    // caller. Upstream therefore moves first, and a node takes a new state only after its inputs
    // have accepted it.
    const TransitionRule rule = node_transition_rule(from, to);
    if (!rule.allowed)
        return std::unexpected(
            transition_error(from, to, KESTREL_EXECUTOR_FN("validate_transition_and_walk_upstream")));
    if (!rule.walk) return {};

    // Strong references are gathered under the lock and used after it: set_state on an upstream
    // pin runs a walk of its own through other nodes, which must not happen with this state
    // locked.
    std::vector<std::shared_ptr<IInputPin>> chosen;
    {
        auto state = state_.read();
        std::shared_ptr<IStatePropagator> propagator =
            state->state_propagator ? state->state_propagator->lock() : nullptr;
        if (propagator) {
            // The propagator answers under the state's read lock, so it must not call back into
            // anything that takes the write lock. Ids that name no registered input are skipped.
            for (const Uuid& id : propagator->input_pin_ids_for_state_propagation(to)) {
                auto found = state->routing.input_pins.find(id);
                if (found != state->routing.input_pins.end()) chosen.push_back(found->second);
            }
        } else {
            for (const auto& [id, pin] : state->routing.input_pins) chosen.push_back(pin);
        }
    }
    // Preparing again after completion needs its own test. By the ordinary one an upstream at
    // Completed counts as already past Prepared and would be passed over, though it has to be
    // prepared again as well. Just those already at Prepared or Running, perhaps through another
    // consumer, are left alone.
    const bool re_preparation = from == NodeState::Completed && to == NodeState::Prepared;
    for (const auto& pin : chosen) {
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        const NodeState upstream_state = upstream->get_state();
        if (re_preparation) {
            // In an ordinary walk an upstream further along than the target is not pulled back:
            // with the target Connected, one at Prepared is skipped and one at Negotiating is
            // moved. A failed upstream is not skipped, so its refusal reaches the caller.
            if (upstream_state == NodeState::Prepared || upstream_state == NodeState::Running) continue;
        } else if (upstream_state > to && upstream_state != NodeState::Failed && to != NodeState::Failed) {
            continue;
        }
        // The first refusal ends the walk. Upstream pins moved before it keep their new state.
        if (auto moved = upstream->set_state(to); !moved) return moved;
    }
    return {};
}

// Works in three steps: read the current state, walk upstream without the lock, then lock again
// and write. Because the state can change during the walk, the last step checks the move afresh
// against what it finds.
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
    // Comes after the walk on purpose: asking for the present state still brings the inputs along,
    // but there is nothing to write or report here.
    if (target == current) return {};

    NodeState old_aggregate;
    NodeState new_aggregate;
    NodeState found_state;
    {
        auto state = state_.write();
        auto found = state->pin_states.states.find(pin_id);
        // The pin was removed during the walk, so there is no state left to set; this counts as
        // success.
        if (found == state->pin_states.states.end()) return {};
        found_state = found->second;
        // The pulling thread may have moved the pin (Prepared to Running, or to Failed) during the walk.
        if (found_state != current && !node_transition_rule(found_state, target).allowed) {
            return std::unexpected(
                transition_error(found_state, target, KESTREL_EXECUTOR_FN("set_pin_state")));
        }
        // Another thread reached the target first, so no change is reported from here.
        if (found_state == target) return {};
        old_aggregate = state->pin_states.aggregate;
        found->second = target;
        state->pin_states.recompute_aggregate();
        new_aggregate = state->pin_states.aggregate;
    }
    if (auto observer = resolve_state_observer()) {
        // Called without the lock, the pin's change first and then the node's if the aggregate
        // moved. With pins at {Connected, Negotiating}, moving the second to Connected leaves the
        // aggregate at Connected, so just the pin's change is reported.
        observer->on_pin_state_change(pin_id, found_state, target);
        if (old_aggregate != new_aggregate) observer->on_state_change(old_aggregate, new_aggregate);
    }
    return {};
}

// Moves all output pins to the target, or the node itself when it has none. It works from a copy
// of the pin states, since set_pin_state takes the lock itself.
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
        // All pins are checked before the first one moves, so a move the table forbids for one pin
        // changes none. A refusal met later, during an upstream walk, does leave the earlier pins
        // moved.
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
        // The same check after the walk as in set_pin_state, for the node's own state.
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
    // The mode goes upstream even when it equals this node's own, since an input may still have
    // another. The first refusal ends the walk before this node's mode is written, though inputs
    // already changed stay so.
    for (const auto& [id, pin] : pipeline.input_pins) {
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        if (auto changed = upstream->set_execution_mode(mode); !changed) return changed;
    }
    if (!(mode == current)) state_.write()->execution_mode = mode;
    return {};
}

KestrelResult<void> RequestListExecutor::require_pipeline_state() {
    // The common case takes just the shared lock. The read guard is a temporary that ends with
    // this condition; held any longer, it would block the write lock taken next.
    if (pipeline_settled(state_.read()->pin_states)) return {};
    auto state = state_.write();
    // Read again under the write lock, because the state may have moved since the shared read.
    const NodeState aggregate = state->pin_states.aggregate;
    if (aggregate != NodeState::Prepared && aggregate != NodeState::Running) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, KESTREL_EXECUTOR_FN("require_pipeline_state"),
            fmt::format("Pipeline call rejected: node is in {} state, expected Prepared or Running",
                        debug(aggregate))));
    }
    // The first pipeline call starts the whole node: each pin at Prepared goes to Running,
    // whichever pin the call came through, and pins in other states stay. With {Prepared,
    // Completed} the result is {Running, Completed}. This writes past the transition table and
    // does not go through the observer.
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
    // Resolved before the write lock below, which resolve_node_id may need to take itself.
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
        // Every pin fails whatever its state, without asking the transition table, so the
        // aggregate is Failed and require_pipeline_state refuses from here on.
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
    // The request numbers are copied out and the list's lock is released before the ledger is
    // locked, so the two are not held together.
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
    // Works in two stages. The first notes, for each input pin, the requests its old list held and
    // its new one lacks; the second hands the finished ones to the new list. With old {1, 2, 3}
    // and new {3, 4}, requests 1 and 2 become pending; if 1 has settled and 2 still runs, 1 is
    // handed over now and 2 waits for a later mapping. The removals belong to the state, so
    // callers hold its write lock.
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
            // The same list object is still in use, so no request was left behind with a replaced
            // list.
            if (new_entry && new_entry->request_list == old_entry.request_list) continue;
            auto& pending = removals[old_entry.input_pin_id];
            auto old_list = old_entry.request_list->read();
            std::optional<RwLocked<RequestList>::ReadGuard> new_list;
            if (new_entry) new_list.emplace(new_entry->request_list->read());
            for (const auto& [key, local] : old_list->requests()) {
                const RequestId id = local.request_id();
                // With no new entry for the pin, everything in the old list becomes pending.
                if (!new_list || (*new_list)->find_request(id) == nullptr) pending[id] = local.request();
            }
        }
    }
    if (!new_mapping) return;
    for (const MappedRequests& entry : *new_mapping) {
        if (removals.empty()) break;
        // An empty list is given no removals; they stay pending until a mapping brings a list with
        // requests in it.
        if (list_size(entry.request_list) == 0) continue;
        auto pending = removals.find(entry.input_pin_id);
        if (pending == removals.end()) continue;
        std::vector<std::pair<RequestId, SharedRequest>> settled;
        {
            auto list = entry.request_list->read();
            for (auto it = pending->second.begin(); it != pending->second.end();) {
                if (list->find_request(it->first) != nullptr) {
                    // The request is back in the pin's list, so its removal is void.
                    it = pending->second.erase(it);
                } else if (is_settled(it->second)) {
                    // Gathered first and handed over after the block, because adopt_removals needs
                    // the write lock of the very list being read here.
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

// Gives the last mapping if it was made for this content and this ledger. It uses the list's hash
// just if that is already known, since working it out would need the list's write lock. The output
// pin is left for the caller to compare. The pointer reaches into the state, so it is good only
// while the state lock is held.
const RequestListExecutor::State::LastMapping* RequestListExecutor::State::standing_mapping(
    const RequestList& incoming) const noexcept {
    const std::optional<std::uint64_t> known = incoming.cached_content_hash();
    if (!known || !last_mapping || *known != last_mapping->content ||
        last_mapping->ledger != incoming.shared_ledger())
        return nullptr;
    return &*last_mapping;
}

// Finds the mapping in up to three steps: the last one returned, the cached one for the same
// content, and at last a fresh call to the mapper. Null means that nothing is mapped, either for
// want of a mapper or because the mapper returned no entries.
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
        if (!state->maps()) return nullptr;
        std::optional<std::uint64_t> known;
        {
            auto list = incoming->read();
            // This can return null as a valid answer: an empty result is remembered as well.
            if (const State::LastMapping* last = state->standing_mapping(*list);
                last && same_uuid(last->output_pin_id, output_pin_id))
                return last->mapping;
            known = list->cached_content_hash();
            ledger = list->shared_ledger();
        }
        mapper = state->request_mapper->lock();
        if (!mapper) return nullptr;
        // The list's read guard closed with the block above, so its write lock can be taken here
        // to work out a hash that was not known.
        content = known ? *known : incoming->write()->get_content_hash();
        auto hash = state->mapping_hashes.find(output_pin_id);
        // The cached mapping is good as long as the list's content hash is the one it was made
        // for.
        current = hash != state->mapping_hashes.end() && hash->second == content;
        auto found = state->mapping_cache.find(output_pin_id);
        if (found != state->mapping_cache.end()) cached = found->second;
        if (current && cached) {
            auto taken = state->mapping_ledgers.find(output_pin_id);
            // Neither pointer ordering before the other means that both share one control block.
            // So this asks whether the ledger was handed to this very mapping, not to an equal one
            // that stood here earlier.
            adopted = taken != state->mapping_ledgers.end() && taken->second.ledger == ledger &&
                      !taken->second.mapping.owner_before(cached) &&
                      !cached.owner_before(taken->second.mapping);
        }
    }
    if (current) {
        // The hash is recorded but no mapping is: the mapper had nothing for this content, and it
        // is not asked again.
        if (!cached) return nullptr;
        if (!adopted) {
            // Same content but another ledger or another mapping object: the input lists must take
            // the incoming list's ledger before the mapping is used. That locks each list, so it
            // is done with the state unlocked, and the cache has to be looked at again afterwards.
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

    // A list changed since the mapping was made mostly maps onto the same input lists as before:
    // a new mapping equal to the cached one, entry by entry and field by field, leaves the cached
    // one in place, and with it the replay view, for the same readers to hold on.
    Mapping fresh = mapper->map_requests(output_pin_id, incoming);
    const SharedMapping prior = cached && same_mapping(*cached, fresh) ? cached : nullptr;
    SharedMapping made = prior           ? prior
                         : fresh.empty() ? nullptr
                                         : std::make_shared<const Mapping>(std::move(fresh));
    // fresh is moved from just when made takes its entries, so this refers either to a live shared
    // mapping or to a fresh one that is empty.
    const Mapping& mapping = made ? *made : fresh;
    // Done before the mapping is put in the cache, so another thread that finds it there finds its
    // lists already on the right ledger.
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
    // Recorded for an empty result too; that is what spares the mapper a second call for the same
    // content.
    state->mapping_hashes[output_pin_id] = content;
    SharedMapping replaced;
    auto found = state->mapping_cache.find(output_pin_id);
    // Leaves a null pointer in the cache entry, which is erased or filled again below before the
    // lock is released.
    if (found != state->mapping_cache.end()) replaced = std::move(found->second);
    if (mapping.empty()) {
        if (found != state->mapping_cache.end()) state->mapping_cache.erase(found);
        state->mapping_ledgers.erase(output_pin_id);
        state->last_mapping = State::LastMapping{output_pin_id, content, ledger, nullptr};
        if (replaced) state->refresh_replay_view();
        // With no new mapping, all requests of the replaced lists become pending and wait for the
        // pin's next mapping.
        transplant_removals(state->pending_removals, replaced.get(), nullptr);
        return nullptr;
    }
    SharedMapping shared = std::move(made);
    // The cache holds what it held when the kept mapping is still the pin's entry: the replay view
    // stands as it is.
    const bool kept = prior && replaced == prior;
    // The pin's entry takes the new mapping in place: a mapping changes on most passes.
    if (found != state->mapping_cache.end()) {
        found->second = shared;
    } else {
        state->mapping_cache.emplace(output_pin_id, shared);
    }
    state->mapping_ledgers[output_pin_id] = State::AdoptedLedger{shared, ledger};
    state->last_mapping = State::LastMapping{output_pin_id, content, ledger, shared};
    if (!kept) state->refresh_replay_view();
    // Needed even when the mapping was kept: no request is newly left behind then, but pending
    // ones that have settled since the last pass are handed over now.
    transplant_removals(state->pending_removals, replaced.get(), shared.get());
    return shared;
}

void RequestListExecutor::invalidate_mapping_cache() {
    auto state = state_.write();
    // The cache is emptied first so that the replay view is rebuilt as empty. The old mappings
    // live on in taken until their requests have been noted as pending; those removals outlast the
    // reset and reach the lists of the next mapping.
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
    // Unlike remove_input_pin, the pin stays registered here, so the requests of its dropped lists
    // are kept as pending removals and not forgotten.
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
        // Mappings without the branch keep their pointer and hash; the others lose the hash, so
        // the mapper is asked again on the next pull.
        if (kept.size() == mapping->size()) continue;
        mapping = std::make_shared<const Mapping>(std::move(kept));
        state->mapping_hashes.erase(output_id);
    }
    state->last_mapping.reset();
    state->refresh_replay_view();
    transplant_removals(state->pending_removals, &collected, nullptr);
}

// Returns a copy of the entries, but the request lists they name are the shared ones.
Mapping RequestListExecutor::gather_replay_mappings() const { return state_.read()->setup->replay.get(); }

void RequestListExecutor::adopt_pipeline_ledger(const Mapping& mapping, const SharedRequestList& list) {
    SharedDomainLedger ledger = list->read()->shared_ledger();
    for (const MappedRequests& entry : mapping) {
        // The shared lock settles the common case, where the list already has this ledger; the
        // exclusive one is taken just to change it.
        if (entry.request_list->read()->shared_ledger() != ledger)
            entry.request_list->write()->set_shared_ledger(ledger);
    }
}

void RequestListExecutor::record_canceled_in_ledger(const SharedRequestList& list,
                                                    const std::optional<Uuid>& node_id,
                                                    const LocalRequest& request) {
    // Ledger entries are kept by node id, so without one there is nothing to cancel.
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
    // A sender that is no output pin brings nothing to route, and that counts as success.
    if (!pin) return {};
    return state_.write()->routing.maintain_requests(pin, incoming);
}

SenderSnapshot RequestListExecutor::snapshot_senders() const {
    return state_.read()->routing.snapshot_senders();
}

// Works on the snapshot alone, without the state lock. Null has three causes: no snapshot, no
// sender recorded for the request, or a pin that has since been destroyed. The last is the one
// that is logged.
std::shared_ptr<IRequestListProcessor> RequestListExecutor::query_snapshot_sender(
    const SenderSnapshot& snapshot, const RequestId& id) {
    if (!snapshot) return nullptr;
    const SenderRef* found = snapshot->find(id);
    if (found == nullptr) return nullptr;
    std::shared_ptr<IRequestListProcessor> sender = found->processor.lock();
    if (!sender)
        VELMORA_WARN(kRequestListExecutorLogTarget, "cached sender for request {} lost its target pin",
                     id.display());
    return sender;
}

std::shared_ptr<IOutputPin> RequestListExecutor::sending_output_pin(
    const std::shared_ptr<IUnknown>& sender) const {
    if (!sender) return nullptr;
    // This executor's own pins are tried first; a sender that is not among them is asked for the
    // interface instead.
    if (auto pin = registered_output_pin(state_.read()->routing, sender.get())) return pin;
    return executor_as_interface<IOutputPin>(sender);
}

}  // namespace kestrel
