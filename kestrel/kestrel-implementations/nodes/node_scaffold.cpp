/*
 * Moves one node's share of a request through prepare, reserve, execute and cancel. Each of the
 * last three takes the node's handles, reads the state stored in the request under the node's id,
 * and lets that state decide whether a hook runs and which state follows. Nothing is remembered
 * here between calls, so the request is the only record of progress and a phase can be called
 * again until it has no more to do. Errors from hooks and state writes go straight back to the
 * caller, leaving the state at the last successful write.
 */
#include "kestrel/kestrel-implementations/nodes/node_scaffold.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"

namespace kestrel {

namespace {

std::optional<RequestState> state_of(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}

// The write access is a temporary that ends with this statement, so the lock is already released
// when a caller goes on to notify, which takes read access of its own.
KestrelResult<void> set_state(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

KestrelResult<void> notify(const LocalRequest& request) { return request.read_request()->notify(); }

// An untracked upstream counts as settled because the request holds no work of its to wait for.
// Canceling is enough as well: a downstream node may finish its cancel before the upstream one
// reaches Canceled.
bool settled(const std::optional<RequestState>& state) {
    if (!state) return true;
    switch (*state) {
        case RequestState::Completed:
        case RequestState::Canceling:
        case RequestState::Canceled:
        case RequestState::Failed: return true;
        default: return false;
    }
}

std::string optional_state_debug(const std::optional<RequestState>& state) {
    return state ? fmt::format("Some({})", debug(*state)) : std::string("None");
}

// Whether every upstream node reached through the input pins has settled in the request.
bool upstream_settled(const NodeCoreHandles& handles, const LocalRequest& request) {
    const bool trace = cancel_trace_enabled();
    for (const auto& input : handles.input_pins) {
        // An unconnected pin, or one whose upstream node is gone, cannot hold up the cancel. A
        // node with no connected inputs therefore passes the gate at once.
        std::shared_ptr<IOutputPin> upstream_pin = input->query_connected_output_pin();
        if (!upstream_pin) continue;
        std::shared_ptr<INode> upstream = upstream_pin->query_parent_node();
        if (!upstream) continue;
        const Uuid upstream_id = upstream->get_node_id();
        const std::optional<RequestState> state = state_of(request, upstream_id);
        const bool done = settled(state);
        if (trace) {
            fmt::print(stderr, "[cancel] node {} finalize gate: upstream {} state={} settled={}\n",
                       uuid_to_string(handles.node_id), uuid_to_string(upstream_id),
                       optional_state_debug(state), done);
        }
        // The first unsettled upstream ends the walk. With three inputs and the second still
        // Executing, the third is neither queried nor traced.
        if (!done) return false;
    }
    return true;
}

// The handles a driver call reads: the lasting ones in place, else a snapshot held for the call.
class CallHandles {
public:
    explicit CallHandles(const RequestProcessorScaffold& hooks)
        : lasting_(hooks.lasting_node_core_handles()) {
        if (lasting_ == nullptr) snapshot_ = hooks.get_shared_node_core_handles();
    }
    // The reference is good only while this object lives, so each driver keeps its CallHandles as
    // a local declared before the context that refers to it. Without lasting handles the snapshot
    // must be non-null, as it is dereferenced directly.
    const NodeCoreHandles& get() const { return lasting_ != nullptr ? *lasting_ : *snapshot_; }

private:
    const NodeCoreHandles* lasting_;
    std::shared_ptr<const NodeCoreHandles> snapshot_;
};

}  // namespace

KestrelResult<Hash128> scaffold_hash_request(INode& node, const std::shared_ptr<IUnknown>& sender,
                                             const LocalRequest& request, KEHasher& hasher) {
    return hash_request_walk(node, sender, request, hasher);
}

KestrelResult<void> scaffold_prepare(INode& node, RequestProcessorScaffold& hooks, LocalRequest& request,
                                     const TimeRange& playable) {
    validate_output_pin_distinctness(node);
    const CallHandles call_handles(hooks);
    const NodeCoreHandles& handles = call_handles.get();
    ScaffoldContext context{handles, request};
    // The hook runs before the range check and receives the request by mutable reference, so the
    // check judges the timestamp as the hook left it. Whatever the hook did stays done when the
    // timestamp is then rejected.
    if (auto prepared = hooks.do_prepare(context); !prepared) return prepared;
    if (!playable.contains(request.local_timestamp)) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("request local_timestamp {} outside node's playable range",
                                   request.local_timestamp.display()),
                       "kestrel_implementations::nodes::node_scaffold::scaffold_prepare"));
    }
    return set_state(request, handles.node_id, RequestState::AwaitingResources);
}

KestrelResult<bool> scaffold_reserve(RequestProcessorScaffold& hooks, LocalRequest& request) {
    const CallHandles call_handles(hooks);
    const NodeCoreHandles& handles = call_handles.get();
    const std::optional<RequestState> state = state_of(request, handles.node_id);
    // Keeps a repeated call from reserving twice: once the node is Resourced or further along, the
    // hook is not run again.
    if (state && *state != RequestState::AwaitingResources) return false;
    ScaffoldContext context{handles, request};
    if (auto reserved = hooks.do_reserve(context); !reserved) return std::unexpected(reserved.error());
    if (auto finalized = request.finalize_reservations(handles.node_id); !finalized)
        return std::unexpected(finalized.error());
    // The state is read afresh because finalizing may have changed it. An empty optional compares
    // unequal to Resourced, so a node still untracked here is reported as pending.
    return state_of(request, handles.node_id) != RequestState::Resourced;
}

KestrelResult<bool> scaffold_execute(RequestProcessorScaffold& hooks, LocalRequest& request) {
    const CallHandles call_handles(hooks);
    const NodeCoreHandles& handles = call_handles.get();
    const std::optional<RequestState> state = state_of(request, handles.node_id);
    if (!state) return true;
    switch (*state) {
        case RequestState::Resourced:
            if (auto moved = set_state(request, handles.node_id, RequestState::AwaitingInputs); !moved)
                return std::unexpected(moved.error());
            if (auto moved = set_state(request, handles.node_id, RequestState::Executing); !moved)
                return std::unexpected(moved.error());
            // The first call runs the hook too. Later calls find Executing already stored and
            // enter at the cases below without repeating the two transitions.
            [[fallthrough]];
        case RequestState::AwaitingInputs:
        case RequestState::Executing: {
            ScaffoldContext context{handles, request};
            return hooks.do_execute(context);
        }
        case RequestState::Completed: return false;
        default: return true;
    }
}

// Cancelling running work takes at least two calls. For a node at Executing, the first abandons
// the work and stores Canceling; a later one passes the upstream gate, releases the resources and
// stores Canceled. A call that finds the gate closed returns success with nothing changed, so the
// caller has to come back.
KestrelResult<void> scaffold_cancel(RequestProcessorScaffold& hooks, LocalRequest& request) {
    const CallHandles call_handles(hooks);
    const NodeCoreHandles& handles = call_handles.get();
    const std::optional<RequestState> state = state_of(request, handles.node_id);
    if (!state) {
        // Storing Canceled matters even for a node not yet tracked: scaffold_reserve takes an
        // untracked node as ready to reserve, but does nothing for a canceled one.
        if (auto moved = set_state(request, handles.node_id, RequestState::Canceled); !moved) return moved;
        return notify(request);
    }
    switch (*state) {
        case RequestState::Completed:
        case RequestState::Canceled:
        case RequestState::Failed: return {};
        case RequestState::AwaitingInputs:
        case RequestState::Executing: {
            ScaffoldContext context{handles, request};
            // If the hook fails the state stays as it was, so the next cancel runs the hook again.
            if (auto abandoned = hooks.do_cancel_inflight(context); !abandoned) return abandoned;
            return set_state(request, handles.node_id, RequestState::Canceling);
        }
        // do_execute has not run yet, so there is no work to abandon, but the reservations still
        // have to be released through the Canceling path.
        case RequestState::Resourced: return set_state(request, handles.node_id, RequestState::Canceling);
        case RequestState::Initial:
        case RequestState::AwaitingResources:
            if (auto moved = set_state(request, handles.node_id, RequestState::Canceled); !moved)
                return moved;
            return notify(request);
        case RequestState::Canceling: break;
    }
    if (!upstream_settled(handles, request)) return {};
    {
        // Whatever the two releases hand back is destroyed at the end of this block, so it is gone
        // before Canceled becomes visible and the request is notified.
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    if (auto moved = set_state(request, handles.node_id, RequestState::Canceled); !moved) return moved;
    return notify(request);
}

}  // namespace kestrel
