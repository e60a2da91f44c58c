// The request-phase driver shared by the filter nodes that answer IRequestProcessor through hooks
// (the audio mixer and the converters and plug-in hosts after it).
//
// A scaffold node implements RequestProcessorScaffold (its hooks and the handles snapshot) and
// forwards each IRequestProcessor slot to the driver function of the same name:
//
//   KestrelResult<void> reserve(const Sender& s, LocalRequest& r) override {
//       return scaffold_reserve(*this, r).transform([](bool) {});
//   }
//
// The driver keeps this node's per-request state in the shared request: prepare moves it to
// AwaitingResources, reserve to Resourced (through finalize_reservations), execute through
// AwaitingInputs to Executing before do_execute runs, and cancel to Canceling or Canceled. It never
// sets Completed or Failed; the executor does. A request lock is taken for one read or one state
// update at a time and is never held while a hook runs.
#pragma once

#include <memory>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-implementations/support/node_core.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

// What the driver hands to every hook: the handles taken for this phase call and the request.
struct ScaffoldContext {
    const NodeCoreHandles& handles;
    LocalRequest& request;
};

// The hooks of a scaffold node. do_prepare and do_cancel_inflight do nothing unless overridden.
class RequestProcessorScaffold : public NodeCoreHandlesProvider {
public:
    virtual KestrelResult<void> do_prepare(ScaffoldContext&) { return {}; }
    // Reserves what the request needs through LocalRequest::try_reserve.
    virtual KestrelResult<void> do_reserve(ScaffoldContext& context) = 0;
    // Produces the output: false once published, true while the inputs are not there yet.
    virtual KestrelResult<bool> do_execute(ScaffoldContext& context) = 0;
    // Abandons work in flight for the request.
    virtual KestrelResult<void> do_cancel_inflight(ScaffoldContext&) { return {}; }
    // The node's handles when they stay as they are for the node's life, else nothing: the driver
    // then reads them in place instead of holding a snapshot for the call.
    virtual const NodeCoreHandles* lasting_node_core_handles() const { return nullptr; }

protected:
    ~RequestProcessorScaffold() = default;
};

// The request's content hash through the shared upstream walk, with `node` as the hashed node.
KestrelResult<Hash128> scaffold_hash_request(INode& node, const std::shared_ptr<IUnknown>& sender,
                                             const LocalRequest& request, KEHasher& hasher);

// Checked builds first check the node's output pins are distinct. do_prepare's error is returned
// with the state untouched; a local timestamp outside `playable` is InvalidArgument "request
// local_timestamp {} outside node's playable range"; otherwise the state becomes
// AwaitingResources.
KestrelResult<void> scaffold_prepare(INode& node, RequestProcessorScaffold& hooks, LocalRequest& request,
                                     const TimeRange& playable);

// At AwaitingResources or untracked: do_reserve, then finalize_reservations; pending while the state
// is not Resourced afterwards. Any other state: not pending, nothing done.
KestrelResult<bool> scaffold_reserve(RequestProcessorScaffold& hooks, LocalRequest& request);

// Resourced: AwaitingInputs, Executing, then do_execute. AwaitingInputs or Executing: do_execute.
// Completed: not pending. Every other state (and untracked): pending, nothing done.
KestrelResult<bool> scaffold_execute(RequestProcessorScaffold& hooks, LocalRequest& request);

// Completed, Canceled, Failed: nothing. AwaitingInputs, Executing: do_cancel_inflight, Canceling.
// Resourced: Canceling. Initial, AwaitingResources, untracked: Canceled and notified. Canceling:
// once every upstream node of every connected input pin has settled in the request (Completed,
// Canceling, Canceled, Failed or untracked), the reserved and produced resources are released, the
// state becomes Canceled and the request is notified; until then nothing changes. With
// KE_TRACE_CANCEL=1 every upstream looked at prints a "[cancel] ... finalize gate" line.
KestrelResult<void> scaffold_cancel(RequestProcessorScaffold& hooks, LocalRequest& request);

}  // namespace kestrel
