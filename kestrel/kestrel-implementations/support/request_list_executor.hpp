// The request-list executor: every engine node's half of the pull machinery.
//
// It knows the node's kind, its registered input and output pins, the lifecycle state of each
// output pin and of the node, the execution mode and the node-level request list (through its
// RequestRouting). It runs the five pipeline phases upstream first, maps requests onto the node's
// inputs through the node's IRequestMapper (caching each output pin's mapping while the incoming
// list's content is unchanged), and enforces the state lifecycle with upstream-first walks.
//
// The executor holds its node weakly and owns no thread: state walks run on the graph thread,
// phases on the pulling thread. Its state sits behind one reader-writer lock, never held across a
// call into another executor, pin or node hook (except the short calls named in the .cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/request_routing.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

// The state record of one executor.
struct PinStates {
    std::unordered_map<Uuid, NodeState, UuidHash> states;
    NodeState node_state = NodeState::Uninitialized;  // used while the node has no output pin
    NodeState aggregate = NodeState::Uninitialized;   // what get_state reports
    // Running, with no pin (or, without pins, the node) still Prepared: every phase call asks it.
    bool settled = false;

    // Sets the aggregate and settled from the states; called after every change of them.
    void recompute_aggregate();
};

// Whether `from` -> `to` is an allowed transition, and whether the upstream walk follows it.
struct TransitionRule {
    bool allowed = false;
    bool walk = false;
};
TransitionRule node_transition_rule(NodeState from, NodeState to) noexcept;

using Mapping = MappedRequestsList;
// A mapping as the executor caches it: never changed once made, replaced whole when it changes, so
// a phase holds it without copying.
using SharedMapping = std::shared_ptr<const Mapping>;
using InputPinList = std::vector<std::pair<Uuid, std::shared_ptr<IInputPin>>>;

// A read-only share of a list the executor rebuilds whenever it changes, so a phase takes it
// without copying; iterated like the list itself.
template <class List>
class SharedView {
public:
    SharedView() : list_(std::make_shared<const List>()) {}
    explicit SharedView(std::shared_ptr<const List> list) : list_(std::move(list)) {}
    auto begin() const { return list_->begin(); }
    auto end() const { return list_->end(); }
    std::size_t size() const { return list_->size(); }
    bool empty() const { return list_->empty(); }
    const List& get() const { return *list_; }

private:
    std::shared_ptr<const List> list_;
};

// What a phase works on, taken under a short read lock.
struct PipelineState {
    SharedView<InputPinList> input_pins;  // ascending identifier order
    SharedView<Mapping> replay;           // what gather_replay_mappings answers
    SharedRequestList request_list;
    std::weak_ptr<IRequestProcessor> processor;
};
using PendingRemovals =
    std::unordered_map<Uuid, std::unordered_map<RequestId, SharedRequest, RequestIdXorFoldHasher>, UuidHash>;

class RequestListExecutor final : public IRequestListExecutor {
public:
    // Casts the node (when alive) to IRequestMapper, IStatePropagator and INodeStateObserver and
    // keeps weak references to those it answers.
    static std::shared_ptr<RequestListExecutor> new_shared(std::weak_ptr<IRequestProcessor> processor);

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestListProcessor
    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>& sender, const TimeRange& range,
                                      const PlayRate& rate, const SharedRequestList& list) override;
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>& sender,
                               const SharedRequestList& list) override;
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>& sender,
                                       const SharedRequestList& list) override;

    // IRequestListExecutor
    SharedRequestList get_request_list() const override;
    KestrelResult<std::shared_ptr<INode>> get_owning_node() const override;
    KestrelResult<void> register_output_pin(const std::shared_ptr<IOutputPin>& pin) override {
        return add_output_pin(pin);
    }
    KestrelResult<void> set_pin_state(const Uuid& pin_id, NodeState state) override;
    NodeState get_pin_state(const Uuid& pin_id) const override;
    KestrelResult<void> set_state(NodeState state) override;
    void invalidate_mapping_cache() override;
    void drop_branch_from_mapping_cache(const Uuid& input_pin_id) override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;

    // The node's own operations.
    void set_node_kind(NodeType kind);
    // Whether the node's complete_range hook does anything for a request (the default). A node
    // whose hook answers every request with nothing done says so, and the phase then forwards
    // upstream without walking the node's own requests.
    void set_complete_range_per_request(bool per_request);
    // Whether the node's execute hook is asked for requests it has not reserved (no record for the
    // node, Initial or AwaitingResources): the default. A node whose hook answers each of those as
    // pending with nothing done says so, and the execute walk passes over them. Such a node moves
    // its state of a request out of those only in its other hooks given that request's entry, so
    // the walk reads the state of a request it passed over again only once the executor has given
    // the entry to one of them.
    void set_execute_unreserved_requests(bool asked);
    // Whether the node's execute hook reads the sender it is given (the default). A node whose hook
    // never does says so, and the execute walk passes it none instead of looking one up for every
    // request on every pass (a cancel after a failed execute still gets its sender).
    void set_execute_reads_sender(bool reads);
    // Whether the node's execute hook answers an entry whose noted input look still stands
    // (input_wait_stands) as pending with nothing done. A node whose hook does says so, and the
    // execute walk passes such an entry over without asking the hook: a request waiting for its
    // input is otherwise given to the hook on every pass only to be answered so. The walk tests
    // the note of every entry it reads that holds one, before it reads the entry's state.
    void set_execute_passes_standing_waits(bool passes);
    // A node's own test of an entry whose execute hook left a note on it (node_note), given the
    // `node` it was set with: true when the hook would answer the entry as pending with nothing done.
    // It reads the note and what the node keeps of its waits, never the request's state.
    using NotedWaitTest = bool (*)(const void* node, const LocalRequest& request) noexcept;
    // For a node whose execute hook notes waits of its own (not on its inputs): the execute walk
    // passes over an entry whose note passes `test` without asking the hook, testing the note of
    // every entry it reads that holds one before it reads the entry's state. `node` is read only
    // during a walk, which holds the node's processor.
    void set_execute_passes_noted_waits(NotedWaitTest test, const void* node);
    // The same for a node whose test reads the number of the walk it is asked in: the walk gives it
    // (current_execute_walk's answer) instead of the test looking it up for every entry it tests.
    // Setting either test replaces the other.
    using NotedWalkWaitTest = bool (*)(const void* node, const LocalRequest& request,
                                       std::uint64_t walk) noexcept;
    void set_execute_passes_noted_waits(NotedWalkWaitTest test, const void* node);
    void set_pin_domain_defaults(std::vector<PinDomainArm> arms);
    void add_input_pin(const std::shared_ptr<IInputPin>& pin);
    KestrelResult<void> remove_input_pin(const Uuid& pin_id);
    KestrelResult<void> add_output_pin(const std::shared_ptr<IOutputPin>& pin);
    KestrelResult<void> remove_output_pin(const Uuid& pin_id);
    NodeState get_state() const;
    ExecutionMode get_execution_mode() const;
    KestrelResult<void> validate_transition_and_walk_upstream(NodeState from, NodeState to);
    std::optional<Uuid> resolve_node_id();
    KestrelResult<std::shared_ptr<IRequestProcessor>> upgrade_processor() const;
    std::shared_ptr<INodeStateObserver> resolve_state_observer() const;
    std::shared_ptr<IStatePropagator> resolve_state_propagator() const;
    KestrelResult<void> require_pipeline_state();
    // Walks the node to Failed (no check, no observer), prints the "[executor]" line to standard
    // error, and records every request of the node-level list as canceled for this node in the
    // ledger, so its blocker entries go.
    void transition_to_failed(std::string_view phase, const KestrelError& cause);
    PipelineState gather_pipeline_state() const;

    // Request mapping and replay.
    // The cached mapping itself (nothing when the node maps no request onto its inputs).
    SharedMapping query_per_pin_mapping(const Uuid& output_pin_id, const SharedRequestList& incoming);
    Mapping gather_replay_mappings() const;
    static void adopt_pipeline_ledger(const Mapping& mapping, const SharedRequestList& list);
    static void record_canceled_in_ledger(const SharedRequestList& list, const std::optional<Uuid>& node_id,
                                          const LocalRequest& request);
    KestrelResult<void> maintain_requests_from_sender(const std::shared_ptr<IUnknown>& sender,
                                                      const SharedRequestList& incoming);
    // The same for a sender already known as its output pin (nothing for none).
    KestrelResult<void> maintain_requests_from_pin(const std::shared_ptr<IOutputPin>& pin,
                                                   const SharedRequestList& incoming);
    SenderSnapshot snapshot_senders() const;
    static std::shared_ptr<IRequestListProcessor> query_snapshot_sender(const SenderSnapshot& snapshot,
                                                                        const RequestId& id);
    std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> get_input_resources(
        const RequestId& id) const;
    // The first of get_input_resources' resources, pin by pin and resource by resource, that
    // answers `iid`; nothing when none does. Copies nothing: a node that waits for its input asks
    // this on every pass until the input is there.
    std::shared_ptr<IResourceReservation> first_input_resource_answering(const RequestId& id,
                                                                         const InterfaceId& iid) const;
    // The number of this thread's current execute walk of this executor (from 1, a new one for
    // every walk); 0 outside one. Every upstream node has run its execute of the pass before the
    // walk starts, so what the node's inputs hold stands until the walk ends.
    std::uint64_t current_execute_walk() const;
    // get_input_resources' resources of one input pin; none for a pin the node does not have.
    std::vector<std::shared_ptr<IResourceReservation>> get_input_resources_of(const Uuid& input_pin_id,
                                                                              const RequestId& id) const;

    // The same two lookups for a node's execute hook that asks for a request's input on every pass
    // until it is there. `note` is the note of the hook's entry, kept for these calls alone, and
    // `request` the state mirror of the request `id`, alive as long as the note may be read. A look
    // inside an execute walk that finds nothing, through base pins whose upstream lists all held
    // their entries, notes what it was made against: the node's inputs as the walk resolved them,
    // and the request's produced_changes read before it. Until either moves the next call answers
    // nothing again without a look; an answer, or a look outside a walk, clears the note.
    std::shared_ptr<IResourceReservation> first_input_resource_answering(const RequestId& id,
                                                                         const InterfaceId& iid,
                                                                         const RequestStateMirror& request,
                                                                         NodeNote& note) const;
    // A node asks the second for every request it forwards: the room of its answer comes from
    // recycled blocks.
    using InputResources = std::vector<std::shared_ptr<IResourceReservation>,
                                       RecyclingAllocator<std::shared_ptr<IResourceReservation>, 4>>;
    InputResources get_input_resources_of(const Uuid& input_pin_id, const RequestId& id,
                                          const RequestStateMirror& request, NodeNote& note) const;
    // Whether a look noted by the calls above still stands, so that the hook can answer its entry as
    // still waiting before it finds what it would ask for.
    bool input_wait_stands(const NodeNote& note) const;
    // Makes every look noted so far stale, for a node whose requests' inputs follow its own
    // configuration as well as its pins: the next walk resolves its upstreams anew.
    void drop_noted_input_looks();

    // Test and diagnostic views.
    std::optional<TimeRange> query_prepared_range(const Uuid& output_pin_id) const;
    std::size_t pending_removal_count(const Uuid& input_pin_id) const;

private:
    // Each input pin's phase target past the base pins of its edge, as resolved for a list of input
    // pins and a count of the base pins' links (defined in the .cpp).
    struct ForwardTargets;
    // The upstream of each input pin as the execute walks read their inputs through it, resolved
    // for a list of input pins and a count of the base pins' links (defined in the .cpp).
    struct UpstreamTable;

    // What the phases read of the executor besides its states and senders, in one record that is
    // never changed once shared: each change makes a new one (State::edit_setup), so a phase holds
    // the whole of it with one reference, as it stood when the phase started.
    struct PhaseSetup {
        // routing.input_pins in order, and the replay mappings.
        SharedView<InputPinList> input_pins;
        SharedView<Mapping> replay;
        // The phases' targets as last resolved for input_pins; looked at again when stale.
        std::shared_ptr<const ForwardTargets> forward_targets;
        std::optional<Uuid> node_id;
        bool complete_range_per_request = true;
        bool execute_unreserved_requests = true;
        bool execute_reads_sender = true;
        bool execute_passes_standing_waits = false;
        NotedWaitTest noted_wait_test = nullptr;
        NotedWalkWaitTest noted_walk_wait_test = nullptr;
        const void* noted_wait_node = nullptr;
    };

    struct State {
        std::optional<std::weak_ptr<IRequestMapper>> request_mapper;
        std::optional<std::weak_ptr<IStatePropagator>> state_propagator;
        std::optional<std::weak_ptr<INodeStateObserver>> state_observer;
        std::optional<NodeType> node_kind;
        std::shared_ptr<const PhaseSetup> setup = std::make_shared<const PhaseSetup>();
        // The node-level list's additions digest when late-prepare last found no request waiting
        // for its prepare: a request leaves Initial for good, so until the list gains a request
        // the next look would find none either.
        std::optional<std::uint64_t> late_prepare_clear_at;
        ExecutionMode execution_mode;
        PinStates pin_states;
        std::vector<PinDomainArm> domain_defaults;
        RequestRouting routing;
        std::map<Uuid, SharedMapping> mapping_cache;
        UuidFlatMap<std::uint64_t> mapping_hashes;
        // The cached mapping of each output pin that has taken a ledger into its lists, and that
        // ledger: while both stand, a call that finds the mapping current leaves its lists be.
        struct AdoptedLedger {
            std::weak_ptr<const Mapping> mapping;
            SharedDomainLedger ledger;
        };
        UuidFlatMap<AdoptedLedger> mapping_ledgers;
        // The mapping last made or adopted, with what it stands for: the output pin, the incoming
        // list's content and its ledger. Cleared by every change of the three tables above, so a
        // call that finds it still standing returns it without looking in them.
        struct LastMapping {
            Uuid output_pin_id{};
            std::uint64_t content = 0;
            SharedDomainLedger ledger;
            SharedMapping mapping;  // none when the node maps nothing onto its inputs
        };
        std::optional<LastMapping> last_mapping;
        // Whether the node has a mapper still alive: without one it maps nothing onto its inputs.
        bool maps() const noexcept { return request_mapper && !request_mapper->expired(); }
        // The last mapping where it still stands for the incoming list (read-locked by the caller):
        // the list unchanged since it was last hashed, with the same ledger; nothing otherwise.
        const LastMapping* standing_mapping(const RequestList& incoming) const noexcept;
        UuidFlatMap<TimeRange> prepared_ranges;
        PendingRemovals pending_removals;
        // refresh_replay_view's working array, kept for its next call.
        Mapping replay_scratch;
        // The execute walks' upstreams as last resolved; looked at again when stale.
        std::shared_ptr<const UpstreamTable> upstream_table;

        // Replaces the setup with a copy `edit` has changed: the phases under way keep the one they
        // took. Every change of the setup goes through here.
        template <class Edit>
        void edit_setup(Edit&& edit) {
            auto next = std::make_shared<PhaseSetup>(*setup);
            edit(*next);
            setup = std::move(next);
        }
        void refresh_input_pin_view();
        void refresh_replay_view();
    };

    // What a phase's own walk needs after forwarding upstream, taken under one read lock.
    struct WalkState {
        std::optional<Uuid> node_id;
        SenderSnapshot senders;
        // Taken only once the phase finds a request to give a hook (hold_processor): most phase
        // calls find none.
        std::shared_ptr<IRequestProcessor> processor;
    };
    // The node checked alive (a dropped one is the error "Node processor has been dropped"), and its
    // identifier resolved when it was not cached yet. Inline where both stand: every phase of every
    // node checks them on every pass.
    KestrelResult<void> finish_walk_state(WalkState& walk) {
        if (walk.node_id && !processor_.expired()) return {};
        return resolve_walk_state(walk);
    }
    KestrelResult<void> resolve_walk_state(WalkState& walk);
    // The node held in the walk state for the hooks the walk calls, or the error of a dropped node.
    KestrelResult<void> hold_processor(WalkState& walk) {
        walk.processor = processor_.lock();
        if (walk.processor) return {};
        return resolve_walk_state(walk);
    }

    enum class Phase : std::uint8_t { Prepare, Reserve, Execute, Cancel, CompleteRange };

    // What a phase reads of the executor before it forwards upstream, under one read lock: the
    // setup, its own walk's state (checked with finish_walk_state once it has forwarded) and, for a
    // complete_range, whether the node propagates state. Only what the phase reads is shared: the
    // phases run for every node on every pass.
    struct PhaseState {
        std::shared_ptr<const PhaseSetup> setup;
        // The targets this phase resolved anew where the setup's did not stand.
        std::shared_ptr<const ForwardTargets> resolved_targets;
        // The node-level list: the routing's, the same for the executor's whole life.
        const SharedRequestList* request_list = nullptr;
        // Its senders only for a prepare, and for an execute or complete walk that names them.
        WalkState walk;
        bool propagates = false;                             // for a complete_range
        std::optional<std::uint64_t> late_prepare_clear_at;  // for a reserve

        // Made under the state's read lock, where the phase keeps it: it is neither moved nor
        // assigned on the way.
        PhaseState(const State& state, Phase phase);
        const InputPinList& pins() const { return setup->input_pins.get(); }
    };
    // require_pipeline_state, then the phase's state: under the one read lock while the pipeline is
    // settled.
    KestrelResult<PhaseState> start_phase(Phase phase);
    // require_pipeline_state, sending_output_pin (likewise under the one read lock while the
    // pipeline is settled), then maintain_requests_from_pin; the merge's write lock is not taken when the
    // admission's read finds the sender's list current (most calls). With `phase`, the phase's
    // state is gathered too: under that same read when nothing was merged. The pin answered is the
    // sender itself (or none): it lives while the caller holds `sender`, so no reference is taken.
    //
    // A reserve passes `reads` as well: where the sender's list is current, the admission's locks
    // also answer what the reserve reads before its walk (ReserveReads).
    struct ReserveReads;
    KestrelResult<IOutputPin*> admit_and_merge(const std::shared_ptr<IUnknown>& sender,
                                               const SharedRequestList& list, std::optional<Phase> phase,
                                               std::optional<PhaseState>* phase_state,
                                               ReserveReads* reads = nullptr);

    // The upstreams an execute walk reads its inputs through, taken once for the whole walk: the
    // node's execute hook asks for its inputs' resources request by request (defined in the .cpp).
    struct WalkUpstreams;
    // The current execute walk's upstreams of this executor on this thread, taken on first use;
    // nothing outside such a walk.
    const UpstreamTable* walk_upstreams() const;
    // The upstream table kept while it stands, else resolved anew and kept.
    std::shared_ptr<const UpstreamTable> current_upstream_table();
    // A noting lookup's look through the walk's table: `look(whole)` answers it, clearing `*whole`
    // where a list it read had its entries out on a walk. Answers nothing while the note stands;
    // otherwise looks, and notes a look that found nothing where the table and lists allow.
    template <typename Look>
    auto look_noting(const UpstreamTable& table, const RequestStateMirror& request, NodeNote& note,
                     Look&& look) const;
    // This thread's innermost execute walk.
    static WalkUpstreams*& current_walk_upstreams() noexcept;
    // The registered output pin that is `sender`, found among the node's own; the interface cast
    // for a sender that is none of them.
    std::shared_ptr<IOutputPin> sending_output_pin(const std::shared_ptr<IUnknown>& sender) const;

    explicit RequestListExecutor(std::weak_ptr<IRequestProcessor> processor)
        : processor_(std::move(processor)) {}

    static void transplant_removals(PendingRemovals& removals, const Mapping* old_mapping,
                                    const Mapping* new_mapping);
    // The phase's targets of its input pins: the setup's while they stand, else resolved anew
    // (resolve_forward_targets), kept, and held by the phase from then on.
    const ForwardTargets* current_forward_targets(PhaseState& phase);
    const ForwardTargets* resolve_forward_targets(PhaseState& phase);
    template <Phase P>
    KestrelResult<void> forward_phase(const InputPinList& pins, const SharedRequestList& list,
                                      const Mapping* mapping, const ForwardTargets* targets = nullptr);
    // `clear_at` is the state's late_prepare_clear_at, read with the pipeline state.
    KestrelResult<void> late_prepare(const SharedRequestList& list, const Uuid& node_id,
                                     const std::optional<std::uint64_t>& clear_at);

    // The node, held weakly. Set before the executor is shared and never changed, so it is read
    // without the state's lock.
    const std::weak_ptr<IRequestProcessor> processor_;
    RwLocked<State> state_;
    std::atomic<std::uint64_t> execute_walks_{0};
};

}  // namespace kestrel
