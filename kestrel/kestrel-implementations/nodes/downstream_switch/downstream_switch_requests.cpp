// The downstream switch's request phases: mapping each output's list onto the one shared input
// list, handing the input's results to every asking output, and the two-sided cancel.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/request_routing.hpp"

namespace kestrel {

#define KESTREL_DSWITCH_FN(name) "kestrel_implementations::nodes::downstream_switch::DownstreamSwitch::" name

namespace {

constexpr std::string_view kDownstreamSwitchRequestsLogTarget =
    "kestrel_implementations::nodes::downstream_switch::downstream_switch";

}  // namespace

namespace {

bool same_list(const std::weak_ptr<RwLocked<RequestList>>& seen, const SharedRequestList& list) {
    return !seen.owner_before(list) && !list.owner_before(seen);
}

// A request an output asks for, re-anchored into the input's time.
struct Asked {
    RequestId id;
    SharedRequest request;
    Timestamp input_time;
};

// What came into and left an output's list since its last mapping. Every output is mapped on
// every pass: the lists keep their room on the thread from mapping to mapping, and are emptied
// before a mapping returns, so that none holds a request past it. A mapping begun while another
// holds the thread's lists uses lists of its own.
struct ListChanges {
    std::vector<Asked> came;
    std::vector<RequestId> left;
    // Of those that left, the requests no output asks for any longer.
    std::vector<RequestId> unasked;
};

class KeptListChanges {
public:
    KeptListChanges() : nested_(in_use_), changes_(nested_ ? own_ : kept_) { in_use_ = true; }
    ~KeptListChanges() {
        changes_.came.clear();
        changes_.left.clear();
        changes_.unasked.clear();
        in_use_ = nested_;
    }
    KeptListChanges(const KeptListChanges&) = delete;
    KeptListChanges& operator=(const KeptListChanges&) = delete;
    ListChanges* operator->() const noexcept { return &changes_; }

private:
    static thread_local ListChanges kept_;
    static thread_local bool in_use_;
    bool nested_;
    ListChanges own_;
    ListChanges& changes_;
};

thread_local ListChanges KeptListChanges::kept_;
thread_local bool KeptListChanges::in_use_ = false;

}  // namespace

void DownstreamSwitch::subscribe(DownstreamSwitchDetail& detail, const Uuid& output_pin_id,
                                 const RequestId& id, const SharedRequest& request,
                                 const Timestamp& input_time) {
    if (detail.request_subscribers.add(id, output_pin_id) != 1) return;
    LocalRequest routed = LocalRequest::new_with_global(request);
    routed.local_timestamp = input_time;
    detail.input_requests->write()->insert(std::move(routed));
}

void DownstreamSwitch::unsubscribe(DownstreamSwitchDetail& detail, const Uuid& output_pin_id,
                                   const RequestId& id, std::vector<RequestId>& unasked) {
    if (detail.request_subscribers.remove(id, output_pin_id) == std::optional<std::size_t>(0))
        unasked.push_back(id);
}

void DownstreamSwitch::remove_unasked(DownstreamSwitchDetail& detail, std::span<const RequestId> unasked) {
    if (!unasked.empty()) detail.input_requests->write()->remove_requests(unasked);
}

void DownstreamSwitch::map_whole_list(const Uuid& output_pin_id, const TimeRange& range,
                                      const SharedRequestList& list) {
    // The requests in list order, re-anchored; a routed copy is made only for a request no output
    // asked for before.
    std::vector<Asked> kept;
    std::uint64_t insertions = 0;
    std::size_t removals = 0;
    bool all_kept = true;
    {
        auto incoming = list->read();
        kept.reserve(incoming->size());
        insertions = incoming->insertion_count();
        removals = incoming->removal_count();
        for (const auto& [key, request] : incoming->requests()) {
            const Timestamp input_time = request.local_timestamp + range.start;
            if (!range.contains_exact(input_time)) {
                if (is_checked_build()) {
                    velmora::invariant_broken(
                        fmt::format("DownstreamSwitch::map_requests: request at local_timestamp {} "
                                    "re-anchors to {}, outside "
                                    "output {}'s covered range; dropping",
                                    request.local_timestamp.display(), input_time.display(),
                                    uuid_to_string(output_pin_id)));
                }
                VELMORA_WARN(kDownstreamSwitchRequestsLogTarget,
                             "DownstreamSwitch::map_requests: dropping request at local_timestamp {} outside "
                             "output {}'s covered range",
                             request.local_timestamp.display(), uuid_to_string(output_pin_id));
                all_kept = false;
                continue;
            }
            kept.push_back(Asked{key.request_id, request.request(), input_time});
        }
    }

    std::vector<RequestId> asked;
    asked.reserve(kept.size());
    for (const Asked& entry : kept) asked.push_back(entry.id);
    std::sort(asked.begin(), asked.end());
    auto was_asked = [&](const RequestId& id) { return std::binary_search(asked.begin(), asked.end(), id); };

    auto detail = detail_->write();
    DownstreamSwitchDetail::OutputAsked& output = detail->output_requests[output_pin_id];
    std::vector<RequestId>& previous = output.ids;
    for (const Asked& entry : kept) {
        if (std::binary_search(previous.begin(), previous.end(), entry.id)) continue;
        subscribe(*detail, output_pin_id, entry.id, entry.request, entry.input_time);
    }
    std::vector<RequestId> unasked;
    for (const RequestId& id : previous) {
        if (!was_asked(id)) unsubscribe(*detail, output_pin_id, id, unasked);
    }
    remove_unasked(*detail, unasked);
    previous = std::move(asked);
    // A dropped request is not among the ids: the next mapping reads the whole list again.
    output.list =
        all_kept ? std::weak_ptr<RwLocked<RequestList>>(list) : std::weak_ptr<RwLocked<RequestList>>();
    output.insertions = insertions;
    output.removals = removals;
    output.range = range;
}

bool DownstreamSwitch::map_changes(const Uuid& output_pin_id, const TimeRange& range,
                                   const SharedRequestList& list) {
    std::uint64_t seen_insertions = 0;
    std::size_t seen_removals = 0;
    {
        auto detail = detail_->read();
        auto found = detail->output_requests.find(output_pin_id);
        if (found == detail->output_requests.end()) return false;
        const DownstreamSwitchDetail::OutputAsked& output = found->second;
        if (!same_list(output.list, list) || output.range != range) return false;
        seen_insertions = output.insertions;
        seen_removals = output.removals;
    }

    const KeptListChanges changes;
    std::vector<Asked>& came = changes->came;
    std::vector<RequestId>& left = changes->left;
    std::uint64_t insertions = 0;
    std::size_t removals = 0;
    std::size_t size = 0;
    {
        auto incoming = list->read();
        insertions = incoming->insertion_count();
        removals = incoming->removal_count();
        size = incoming->size();
        if (insertions != seen_insertions) {
            const RequestList::Requests& entries = incoming->requests();
            for (std::size_t at = first_inserted_after(*incoming, seen_insertions); at < entries.size();
                 ++at) {
                const auto& [key, request] = entries.begin()[at];
                if (request.list_insertion <= seen_insertions) continue;
                const Timestamp input_time = request.local_timestamp + range.start;
                // The whole list's mapping says what is dropped.
                if (!range.contains_exact(input_time)) return false;
                came.push_back(Asked{key.request_id, request.request(), input_time});
            }
        }
        // A removal is logged as the request leaves the list, and a request that comes back is a
        // new entry with a later insertion: one logged since the last mapping is listed again only
        // when it is among those that came.
        for (const RequestId& id : incoming->removals_since(seen_removals)) {
            if (std::ranges::none_of(came, [&](const Asked& entry) { return entry.id == id; }))
                left.push_back(id);
        }
    }

    auto detail = detail_->write();
    DownstreamSwitchDetail::OutputAsked& output = detail->output_requests[output_pin_id];
    if (output.insertions != seen_insertions || output.removals != seen_removals) return false;
    std::vector<RequestId>& previous = output.ids;
    for (const Asked& entry : came) {
        auto at = std::lower_bound(previous.begin(), previous.end(), entry.id);
        if (at != previous.end() && *at == entry.id) continue;
        previous.insert(at, entry.id);
        subscribe(*detail, output_pin_id, entry.id, entry.request, entry.input_time);
    }
    std::vector<RequestId>& unasked = changes->unasked;
    for (const RequestId& id : left) {
        auto at = std::lower_bound(previous.begin(), previous.end(), id);
        if (at == previous.end() || *at != id) continue;
        previous.erase(at);
        unsubscribe(*detail, output_pin_id, id, unasked);
    }
    remove_unasked(*detail, unasked);
    output.insertions = insertions;
    output.removals = removals;
    // What the logs do not tell (an entry taken out unrecorded) leaves the ids short of the list.
    return previous.size() == size;
}

MappedRequestsList DownstreamSwitch::map_requests(const Uuid& output_pin_id, const SharedRequestList& list) {
    // The input pin is the installed one, the only one the core is ever given: it is read without
    // the detail's lock or a reference of its own.
    const std::shared_ptr<IInputPin>& input = installed_input_;
    if (!input) {
        if (is_checked_build())
            velmora::invariant_broken(
                "DownstreamSwitch::map_requests: no input pin (one is created at construction)");
        return {};
    }
    const Uuid input_id = input->get_pin_id();
    const std::optional<TimeRange> range = query_output_range(output_pin_id);
    if (!range) {
        if (is_checked_build()) {
            velmora::invariant_broken(
                fmt::format("DownstreamSwitch::map_requests: output pin {} has no attached range (only "
                            "attach_output registers "
                            "a pin with the executor)",
                            uuid_to_string(output_pin_id)));
        }
        return {};
    }

    if (!map_changes(output_pin_id, *range, list)) map_whole_list(output_pin_id, *range, list);

    auto detail = detail_->read();
    std::optional<TimeRange> covered;
    Timestamp end;
    for (const auto& entry : detail->output_ranges) {
        const Timestamp entry_end = entry.range.start + entry.range.duration;
        if (!covered) {
            covered = TimeRange{entry.range.start, Timestamp{}};
            end = entry_end;
            continue;
        }
        if (Timestamp::compare_exact(entry.range.start, covered->start) < 0)
            covered->start = entry.range.start;
        if (Timestamp::compare_exact(entry_end, end) > 0) end = entry_end;
    }
    if (covered) covered->duration = end - covered->start;
    return {MappedRequests{covered, std::nullopt, detail->input_requests, input_id}};
}

KestrelResult<Hash128> DownstreamSwitch::hash_request(const Sender& sender, const LocalRequest& request,
                                                      KEHasher& hasher) {
    return hash_request_walk(*this, sender, request, hasher);
}

KestrelResult<void> DownstreamSwitch::prepare_range(const Sender&, LocalRequest& request, const TimeRange&) {
    return record_request_state(request, get_node_id(), RequestState::AwaitingResources);
}

KestrelResult<void> DownstreamSwitch::reserve(const Sender&, LocalRequest& request) {
    return reserve_routing_request(request, get_node_id());
}

KestrelResult<bool> DownstreamSwitch::execute(const Sender&, LocalRequest& request) {
    // The executor and input pin are the installed ones and the identifier is the one given at
    // construction, none read under the detail's lock.
    const std::shared_ptr<RequestListExecutor>& exec = installed_executor_;
    if (!exec) velmora::invariant_broken("Executor must be initialized");
    if (!installed_input_) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       "DownstreamSwitch::execute: no input pin (one is created at construction)",
                       KESTREL_DSWITCH_FN("execute")));
    }
    const Uuid& node = node_id_;
    const std::optional<RequestState> state = request_state_for(request, node);
    if (state == RequestState::Completed) return false;
    if (state != RequestState::Resourced) return true;
    // Asked on every pass while the input is not there yet: only the one pin's resources are read,
    // and only once a resource has landed on the request since the last look (the entry's note
    // is kept for the executor's look alone).
    if (exec->input_wait_stands(request.node_note)) return true;
    RequestListExecutor::InputResources resources = exec->get_input_resources_of(
        installed_input_->get_pin_id(), request.request_id(), request.state_mirror(), request.node_note);
    if (resources.empty()) return true;
    if (auto moved = record_request_state(request, node, RequestState::AwaitingInputs); !moved)
        return std::unexpected(moved.error());
    if (auto moved = record_request_state(request, node, RequestState::Executing); !moved)
        return std::unexpected(moved.error());
    for (auto& resource : resources) request.push_produced_resource(std::move(resource));
    return false;
}

KestrelResult<void> DownstreamSwitch::cancel(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = request_state_for(request, node);
    if (request_state_is_one_of(
            state, {RequestState::Resourced, RequestState::AwaitingInputs, RequestState::Executing}))
        return record_request_state(request, node, RequestState::Canceling);
    if (request_state_is_one_of(state,
                                {RequestState::Completed, RequestState::Canceled, RequestState::Failed}))
        return {};
    if (state != RequestState::Canceling) {
        if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
        return notify_request(request);
    }
    // Upstream: the input's head node must have let go.
    if (std::shared_ptr<IOutputPin> head = upstream_head()) {
        if (std::shared_ptr<INode> upstream = head->query_parent_node()) {
            if (!has_let_go(request_state_for(request, upstream->get_node_id()))) return {};
        }
    }
    // Downstream: no consumer may still hold it.
    for (const auto& output : get_output_pins()) {
        std::shared_ptr<IInputPin> consumer = output->query_connected_input_pin();
        std::shared_ptr<INode> consumer_node = consumer ? consumer->query_parent_node() : nullptr;
        if (!consumer_node) continue;
        if (request_state_is_one_of(
                request_state_for(request, consumer_node->get_node_id()),
                {RequestState::Initial, RequestState::AwaitingResources, RequestState::Resourced,
                 RequestState::AwaitingInputs, RequestState::Executing}))
            return {};
    }
    {
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
    return notify_request(request);
}

std::vector<Uuid> DownstreamSwitch::input_pin_ids_for_state_propagation(NodeState target) {
    if (target == NodeState::Completed) return {};
    std::shared_ptr<IInputPin> input = query_input_pin();
    if (!input) return {};
    if (std::shared_ptr<IOutputPin> head = input->query_connected_output_pin()) {
        const NodeState upstream = head->get_state();
        if (upstream != NodeState::Failed && target != NodeState::Failed && upstream >= target) return {};
    }
    return {input->get_pin_id()};
}

SharedRequestList DownstreamSwitch::query_input_requests() const { return detail_->read()->input_requests; }

std::vector<Uuid> DownstreamSwitch::query_subscribers(const RequestId& id) const {
    auto detail = detail_->read();
    std::vector<Uuid> pins = detail->request_subscribers.of(id);
    std::sort(pins.begin(), pins.end());
    return pins;
}

}  // namespace kestrel
