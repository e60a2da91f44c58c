// The downstream switch: one upstream sub-graph feeding any number of ranged outputs. Every output
// pin mirrors the upstream head (its properties and produced domains) and covers a range of the
// input's time line; requests arriving on the outputs are re-anchored into the input's time, and a
// request asked for by several outputs is pulled from upstream once and handed, shared, to each.
//
// Shape operations (attach, re-range, re-mirror, remove) run on the realizer's thread while the
// node is Initialized, Negotiating or Connected; mapping and the request phases run on the pulling
// thread. The detail lock is never held across a call into a pin or the executor, except the
// input request list's own lock inside the mapping's write-locked step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

struct DownstreamOutputRange {
    TimeRange range;
    Uuid pin_id{};
};

// Each request's asking outputs, in the order they first asked. Held flat, one entry per request
// and output: a switch holds only its outputs' requests in flight (about two dozen per output in a
// playback of 50 ms chunks), and every pass adds one and takes one out.
class RequestSubscribers {
public:
    // Adds `pin` to the request's askers, in one look at the entries: how many outputs ask for the
    // request now, or 0 when `pin` already did (nothing is added then).
    std::size_t add(const RequestId& id, const Uuid& pin) {
        std::size_t asking = 0;
        for (const Entry& entry : entries_) {
            if (!(entry.id == id)) continue;
            if (same_uuid(entry.pin, pin)) return 0;
            ++asking;
        }
        entries_.push_back(Entry{id, pin});
        return asking + 1;
    }
    // Takes `pin` off the request, in one look: how many outputs still ask for it, or nothing when
    // `pin` did not.
    std::optional<std::size_t> remove(const RequestId& id, const Uuid& pin) {
        std::size_t asking = 0;
        auto found = entries_.end();
        for (auto at = entries_.begin(); at != entries_.end(); ++at) {
            if (!(at->id == id)) continue;
            if (found == entries_.end() && same_uuid(at->pin, pin)) {
                found = at;
            } else {
                ++asking;
            }
        }
        if (found == entries_.end()) return std::nullopt;
        entries_.erase(found);
        return asking;
    }
    // The number of outputs asking for the request.
    std::size_t count(const RequestId& id) const {
        return static_cast<std::size_t>(std::ranges::count(entries_, id, &Entry::id));
    }
    // The outputs asking for the request, in the order they first asked.
    std::vector<Uuid> of(const RequestId& id) const {
        std::vector<Uuid> pins;
        for (const Entry& entry : entries_)
            if (entry.id == id) pins.push_back(entry.pin);
        return pins;
    }
    // Takes `pin` off every request; `on_last(id)` for each request it was the last output of, in
    // the order the requests were first asked for.
    template <class OnLast>
    void remove_pin(const Uuid& pin, OnLast&& on_last) {
        std::vector<RequestId> left;
        std::erase_if(entries_, [&](const Entry& entry) {
            if (entry.pin != pin) return false;
            left.push_back(entry.id);
            return true;
        });
        for (const RequestId& id : left)
            if (count(id) == 0) on_last(id);
    }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        RequestId id;
        Uuid pin{};
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries_;
};

struct DownstreamSwitchDetail : RoutingNodeDetail {
    std::vector<DownstreamOutputRange> output_ranges;  // in output order, as the output pins
    SharedRequestList input_requests = RequestList::new_shared();
    // Each request's asking outputs, in the order they first asked.
    RequestSubscribers request_subscribers;
    // Each output's requests at its last mapping, sorted, and how far into its list that mapping
    // read: a mapping of the same list under the same range takes in only what came or left since.
    struct OutputAsked {
        std::vector<RequestId> ids;
        std::weak_ptr<RwLocked<RequestList>> list;
        std::uint64_t insertions = 0;
        std::size_t removals = 0;
        std::optional<TimeRange> range;
    };
    std::unordered_map<Uuid, OutputAsked, UuidHash> output_requests;
};

class DownstreamSwitch final : public RoutingNode<DownstreamSwitchDetail>,
                               public IDownstreamSwitch,
                               public INodePropertyPolicy,
                               public IRequestMapper,
                               public IStatePropagator,
                               public INodeStateDriver {
public:
    DownstreamSwitch();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IDownstreamSwitch; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // INode: the upstream head's properties, empty while the input is not connected.
    PropertiesMap get_properties() const override;
    std::optional<Property> query_property_value(PropertyId id) const override;
    KestrelResult<void> set_property_value(const Property& value);

    // IDownstreamSwitch
    KestrelResult<std::shared_ptr<IOutputPin>> create_output() override;
    KestrelResult<void> attach_output(const std::shared_ptr<IOutputPin>& pin,
                                      const TimeRange& range) override;
    KestrelResult<void> attach_output_at(const std::shared_ptr<IOutputPin>& pin, const TimeRange& range,
                                         std::uint64_t position) override;
    KestrelResult<void> set_output_range(const Uuid& pin_id, const TimeRange& range) override;
    KestrelResult<void> remirror_outputs() override;
    KestrelResult<void> remove_output(const Uuid& pin_id) override;
    std::optional<TimeRange> query_output_range(const Uuid& pin_id) const override;
    // IDownstreamSwitch and INodeStateDriver: the executor's validated transition.
    KestrelResult<void> set_state(NodeState state) override;

    // INodePropertyPolicy: inputs accept every value; outputs only the upstream's own.
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;

    // IRequestProcessor
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper: one MappedRequests for the input pin, carrying the shared input list.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // IStatePropagator: the input pin, unless the upstream is already at or beyond the target.
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;

    std::shared_ptr<IInputPin> query_input_pin() const;
    // Views for tests: the input-side list and the outputs asking for a request.
    SharedRequestList query_input_requests() const;
    std::vector<Uuid> query_subscribers(const RequestId& id) const;

    void set_self(const std::weak_ptr<DownstreamSwitch>& self) { weak_self_ = self; }
    static void install_executor_and_input(const std::shared_ptr<DownstreamSwitch>& node);

private:
    // Brings the output's subscriptions up to date with its whole list.
    void map_whole_list(const Uuid& output_pin_id, const TimeRange& range, const SharedRequestList& list);
    // The same from only what came into or left the list since the output's last mapping; false
    // when that mapping does not carry over (another list or range, a dropped request, an entry
    // gone unrecorded), and the whole list is mapped then.
    bool map_changes(const Uuid& output_pin_id, const TimeRange& range, const SharedRequestList& list);
    // The output asks for the request (routed into the input list for its first asker), or stops:
    // a request no output asks for any longer joins `unasked`, which remove_unasked then takes out
    // of the input list in one step, in its order.
    static void subscribe(DownstreamSwitchDetail& detail, const Uuid& output_pin_id, const RequestId& id,
                          const SharedRequest& request, const Timestamp& input_time);
    static void unsubscribe(DownstreamSwitchDetail& detail, const Uuid& output_pin_id, const RequestId& id,
                            std::vector<RequestId>& unasked);
    static void remove_unasked(DownstreamSwitchDetail& detail, std::span<const RequestId> unasked);

    KestrelResult<void> attach_at_position(std::string_view operation, const std::shared_ptr<IOutputPin>& pin,
                                           const TimeRange& range, std::uint64_t position);
    std::shared_ptr<IOutputPin> upstream_head() const;

    std::weak_ptr<DownstreamSwitch> weak_self_;
    // The executor and input pin install_executor_and_input gives the core, set once before the
    // node is handed out and never changed: execute and the mapping read them without the detail's lock.
    std::shared_ptr<RequestListExecutor> installed_executor_;
    std::shared_ptr<IInputPin> installed_input_;
    Uuid node_id_{};  // the core's identifier, given at construction
};

// Copies the upstream pin's produced domains onto the new pin, or clears them.
KestrelResult<void> mirror_upstream_residency(const std::shared_ptr<IOutputPin>& upstream,
                                              const std::shared_ptr<IOutputPin>& pin);

std::shared_ptr<IUnknown> construct_downstreamswitch();
void register_implementation_downstreamswitch();

}  // namespace kestrel
