// Request routing: merges the request lists arriving on a node's output pins into one node-level
// list, remembers which output pins asked for each request and names one sender per request (the
// asking output pin with the smallest identifier). Holds the executor's pin registries too.
//
// It has no lock of its own: it lives behind its executor's reader-writer lock, and
// maintain_requests and add_output_pin run under the write lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

// A request's sending output pin, held weakly, with the object the reference points at: a walk
// that already holds that object tells it by the address, with no reference taken.
struct SenderRef {
    SenderRef() = default;
    SenderRef(const std::shared_ptr<IRequestListProcessor>& pin)  // NOLINT(google-explicit-constructor)
        : processor(pin), target(pin.get()) {}

    std::weak_ptr<IRequestListProcessor> processor;
    const IRequestListProcessor* target = nullptr;
};

// Request id -> the sending output pin. Shared by snapshots; copied before a change while anyone
// else holds it, so a snapshot never changes. Open addressed: every request adds and drops its id
// at every node it passes.
using SenderMap = RequestIdTable<SenderRef>;
using SenderSnapshot = std::shared_ptr<const SenderMap>;

// The output pins that asked for one request, in the order they asked. A node has few, and nearly
// every request comes through one or two of them: those are held in place, so a request's route
// costs no allocation; a longer list moves whole into an array of its own.
class RoutePins {
public:
    static constexpr std::uint32_t kInPlace = 2;

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    const Uuid* begin() const noexcept { return size_ <= kInPlace ? in_place_.data() : spilled_.data(); }
    const Uuid* end() const noexcept { return begin() + size_; }
    // Inline while the pins fit in place: every request a node takes in adds its first pin.
    void push_back(const Uuid& pin_id) {
        if (size_ < kInPlace) {
            in_place_[size_++] = pin_id;
            return;
        }
        push_back_spilled(pin_id);
    }
    // Takes out every pin the predicate names, keeping the others' order.
    template <class Pred>
    void erase_if(Pred&& pred) {
        Uuid* first = size_ <= kInPlace ? in_place_.data() : spilled_.data();
        Uuid* last = std::remove_if(first, first + size_, pred);
        const auto size = static_cast<std::uint32_t>(last - first);
        if (size_ <= kInPlace) {
            size_ = size;
            return;
        }
        shrink_spilled(size);
    }

private:
    void push_back_spilled(const Uuid& pin_id);
    // The spilled pins cut to `size`, back in place once they fit.
    void shrink_spilled(std::uint32_t size);

    std::array<Uuid, kInPlace> in_place_{};
    std::vector<Uuid> spilled_;  // all of them while there are more than kInPlace
    std::uint32_t size_ = 0;
};

struct OutputRoute {
    std::shared_ptr<IOutputPin> pin;
    // The pin as the senders name it, looked up once when the route is stored (nothing for a pin
    // that is no request-list processor).
    std::shared_ptr<IRequestListProcessor> processor;
    // The same as the senders hold it, made once: each request the pin sends is given a copy.
    SenderRef sender;
    RequestListStatus last_status;  // all zeros for a new route
    // The list the pin brought when its additions were last merged, and that list's insertion
    // count then: its entries inserted up to that count are already routed.
    std::weak_ptr<RwLocked<RequestList>> merged_list;
    std::uint64_t merged_insertions = 0;
    // Likewise for its removals: the list and how many of its removals were applied.
    std::weak_ptr<RwLocked<RequestList>> removals_list;
    std::size_t applied_removals = 0;
};

class RequestRouting {
public:
    RequestRouting();

    // Stores a new route for the pin (replacing one under the same identifier, status reset).
    void add_output_pin(const std::shared_ptr<IOutputPin>& pin);
    // Points the request's sender at the smallest pin identifier of its route, or drops it.
    void refresh_sender(const RequestId& id);
    // Brings the node-level list, the routes and the senders up to date with the pin's list.
    // "Output pin not found" (InvalidState) for an unregistered pin; nothing changes then.
    KestrelResult<void> maintain_requests(const std::shared_ptr<IOutputPin>& pin,
                                          const SharedRequestList& incoming);
    // Whether maintain_requests would change nothing for the route's pin bringing `incoming` (read
    // under its lock): no request came or went since the route last looked, and the node-level
    // list already accounts in the incoming list's ledger. Most phase calls find it so.
    bool is_current(const OutputRoute& route, const RequestList& incoming) const;

    // A second reference to the senders; never changes afterwards.
    SenderSnapshot snapshot_senders() const { return senders_; }

    std::map<Uuid, OutputRoute, UuidLess> output_pins;                // bytewise identifier order
    std::map<Uuid, std::shared_ptr<IInputPin>, UuidLess> input_pins;  // bytewise identifier order
    // The output pins that asked for each request. Open addressed: requests come and go on every
    // pass.
    RequestIdTable<RoutePins> routes;
    SharedRequestList request_list;

private:
    SenderMap& unshared_senders();

    std::shared_ptr<SenderMap> senders_;
    // maintain_requests' working lists of removed and re-pointed ids: kept between calls so their
    // room is made once; each use starts by emptying its list.
    std::vector<RequestId> removals_;
    std::vector<RequestId> refreshes_;
};

// Where the list's entries inserted after its `seen`-th insertion start: every entry whose
// list_insertion is above `seen` lies at or after the place returned (the list's size for none).
// An insertion numbers the entry it adds with the list's count then, so at most
// insertion_count() - seen entries are that new; requests mostly join a list after all it holds,
// and the look from the back stops once it has passed that many, short of the entries before.
std::size_t first_inserted_after(const RequestList& list, std::uint64_t seen);

// Calls f(key, entry) on each entry inserted after the list's `seen`-th insertion, in key order,
// reading no entry before the first of them.
template <class F>
void for_each_inserted_after(const RequestList& list, std::uint64_t seen, F&& f) {
    const RequestList::Requests& entries = list.requests();
    for (std::size_t at = first_inserted_after(list, seen); at < entries.size(); ++at) {
        const auto& [key, local] = entries.begin()[at];
        if (local.list_insertion > seen) f(key, local);
    }
}

extern template class RequestIdTable<RoutePins>;
extern template class RequestIdTable<SenderRef>;

}  // namespace kestrel
