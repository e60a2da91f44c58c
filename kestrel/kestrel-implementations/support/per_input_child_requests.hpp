// Per-input child requests: lets a combining node (one whose input pins all serve the same
// downstream request) give each input pin requests of its own. For every parent request arriving
// from downstream, each input pin gets a child request covering the same span, kept in a request
// list that belongs to that pin alone; the children follow their parents until the parents finish.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

class PerInputChildRequests {
public:
    // Keeps the children in step with the downstream parents and returns one entry per input pin,
    // in the given order, carrying the pin's own child list (no replacement range or rate).
    // `node_id` selects the node's per-node request states.
    MappedRequestsList map_requests(const Uuid& node_id, std::vector<Uuid> input_pin_ids,
                                    const SharedRequestList& downstream);

    // For one parent: per connected input pin, the resources its upstream produced for that pin's
    // child. A connected pin without a child for the parent is InvalidState (the mapping pass must
    // run first); in the checked mode it stops the program.
    KestrelResult<std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>>> collect_input_resources(
        const RequestId& parent, const std::vector<std::shared_ptr<IInputPin>>& input_pins);
    // The same resources, shown in place instead of gathered: `visit` gets the index of each
    // connected input pin whose upstream has produced something for the pin's child, and those
    // entries, while the upstream's request list is read-locked (`visit` takes no lock of this
    // object's or of that list's). Errors as collect_input_resources.
    KestrelResult<void> visit_input_resources(
        const RequestId& parent, const std::vector<std::shared_ptr<IInputPin>>& input_pins,
        const std::function<void(std::size_t, std::span<const ResourceEntry>)>& visit);

    // The same resources pin by pin in the given order, up to the first connected pin whose child
    // has produced nothing yet: false then, true once every connected pin's child has produced.
    // What a child produced is kept from its first sighting until the child leaves, so a parent
    // asked again on every pass looks up only the pins still waiting. `visit` gets the pin's index
    // and the kept entries under this object's lock (it takes none of this object's). Errors as
    // collect_input_resources. Each pin comes with its identifier as the caller read it. The pins
    // before `from` are taken as heard from: neither looked up nor visited.
    struct WaitedPin {
        IInputPin* pin = nullptr;
        Uuid pin_id{};
    };
    KestrelResult<bool> visit_produced_until_waiting(
        const RequestId& parent, std::span<const WaitedPin> input_pins,
        const std::function<void(std::size_t, std::span<const ResourceEntry>)>& visit, std::size_t from = 0);

    // The pin's child list, or nothing before its first mapping.
    SharedRequestList query_child_list(const Uuid& input_pin_id);

private:
    struct ChildEntry {
        SharedRequest child;
        SharedRequest parent;
        bool done = false;
        // What the child's upstream produced, once it produced anything.
        std::vector<ResourceEntry> produced;
        // The child's id, fixed at its creation: read without its lock.
        RequestId child_id{};
    };
    // An input pin's upstream as visit_produced_until_waiting last looked it up. It stands for the
    // same base input pin while the count of the base pins' links does; any other pin is asked
    // each time.
    struct UpstreamLink {
        const IInputPin* pin = nullptr;
        Uuid pin_id{};
        std::uint64_t generation = 0;
        bool kept = false;
        std::weak_ptr<IOutputPin> upstream;  // none for an unconnected pin
        // The upstream pin's list when that pin holds one list for every request.
        SharedRequestList list;
    };
    struct InputChildStream {
        SharedRequestList child_list = RequestList::new_shared();
        // By parent id. An entry moves when others come or go: a pointer to one stands until the
        // next change of the table.
        RequestIdTable<ChildEntry> children;
    };
    // A downstream request as the last mapping saw it.
    struct Parent {
        SharedRequest request;
        Timestamp local_timestamp;
        bool finished = false;
        // The mapping that last found it in the list.
        std::uint64_t seen = 0;
    };
    using Parents = std::unordered_map<RequestId, Parent, RequestIdXorFoldHasher>;

    // A parent as every pin's child of it copies it: its fields are fixed at its creation, so they
    // are read once for all the pins.
    struct ChildSource {
        const RequestId* parent_id = nullptr;
        const Parent* parent = nullptr;
        std::shared_ptr<Semaphore> semaphore;
        std::uint64_t counter = 0;
        Timestamp global_timestamp;
        std::uint64_t duration = 1;
    };
    // Adds the parent's source to sources_; the parent stays in parents_ while the sources are
    // used, and they are emptied before the mapping returns.
    void add_source(const Parents::value_type& held);
    // The pin's child follows the parent: made when the parent is new to the pin and still at
    // work, taken out of the pin's list when the parent has finished.
    void follow_parent(InputChildStream& stream, const ChildSource& source);
    // The whole downstream list mapped again, pin by pin; what it saw is kept for the next call.
    void map_whole_list(const Uuid& node_id, std::vector<Uuid> input_pin_ids,
                        const SharedRequestList& downstream);
    // Only the requests that came, left or finished since the last mapping, which had the same
    // pins: the list is read once, and the pins' children change for those requests only.
    void map_changes(const Uuid& node_id, const SharedRequestList& downstream);
    MappedRequests mapped_entry(std::size_t index) const;
    // Takes the parent's child out of the pin's table; the room of what it produced is kept for a
    // later child (its entries are let go at once).
    void drop_child(InputChildStream& stream, const RequestId& parent_id);

    // The pin's child of the parent; InvalidState (a stop in the checked mode) when there is none.
    KestrelResult<ChildEntry*> child_of(const RequestId& parent, const Uuid& pin_id);
    // The same, the pin found by its place in the last mapping when it sits there.
    KestrelResult<ChildEntry*> child_of(const RequestId& parent, const Uuid& pin_id, std::size_t index);

    // The link of the pin at `index` of the pins given, looked up again when it does not stand.
    const UpstreamLink& link_of(std::size_t index, const WaitedPin& pin);

    std::mutex mutex_;
    std::unordered_map<Uuid, InputChildStream, UuidHash> streams_;
    // visit_produced_until_waiting's links, by the place of the pin in the pins given (under mutex_).
    std::vector<UpstreamLink> links_;
    // Emptied produced lists of children gone, reused by the next children to produce (under mutex_).
    std::vector<std::vector<ResourceEntry>> spare_produced_;

    // Held through a mapping, before any list's lock or mutex_: the members below are written by
    // mappings only (mapped_pins_ and mapped_streams_ under mutex_ too, for the lookups).
    std::mutex mapping_mutex_;
    // What the last mapping saw: the pins in their given order with their streams, and the
    // downstream list's requests; each mapping counts one generation.
    bool mapped_once_ = false;
    std::uint64_t generation_ = 0;
    std::vector<Uuid> mapped_pins_;
    std::vector<InputChildStream*> mapped_streams_;
    Parents parents_;
    // Parents that left the list while some pin's child of theirs was still at work.
    std::vector<std::pair<RequestId, SharedRequest>> departed_;
    // The mappings' working lists, kept so their room is made once.
    std::vector<RequestId> arrived_;
    std::vector<RequestId> finished_;
    std::vector<RequestId> left_;
    std::vector<ChildSource> sources_;
    // One pin's children leaving its list in one mapping, and which of departed_ have finished
    // everywhere.
    std::vector<RequestId> leaving_children_;
    std::vector<bool> settled_;
};

}  // namespace kestrel
