#include "kestrel/kestrel-implementations/support/request_routing.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "kestrel/kestrel-interfaces/request_id_table_impl.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

void RoutePins::push_back_spilled(const Uuid& pin_id) {
    if (size_ == kInPlace) spilled_.assign(in_place_.begin(), in_place_.end());
    spilled_.push_back(pin_id);
    ++size_;
}

void RoutePins::shrink_spilled(std::uint32_t size) {
    spilled_.resize(size);
    if (size <= kInPlace) {
        std::copy(spilled_.begin(), spilled_.end(), in_place_.begin());
        spilled_.clear();
    }
    size_ = size;
}

std::size_t first_inserted_after(const RequestList& list, std::uint64_t seen) {
    const RequestList::Requests& entries = list.requests();
    const std::uint64_t total = list.insertion_count();
    std::size_t first = entries.size();
    if (total <= seen) return first;
    std::uint64_t left = total - seen;
    for (std::size_t at = entries.size(); at > 0 && left > 0;) {
        --at;
        if (entries.begin()[at].second.list_insertion <= seen) continue;
        first = at;
        --left;
    }
    return first;
}

template class RequestIdTable<RoutePins>;
template class RequestIdTable<SenderRef>;

RequestRouting::RequestRouting()
    : request_list(RequestList::new_shared()), senders_(std::make_shared<SenderMap>()) {}

void RequestRouting::add_output_pin(const std::shared_ptr<IOutputPin>& pin) {
    OutputRoute route;
    route.pin = pin;
    route.processor = query_interface_from_shared<IRequestListProcessor>(pin);
    if (route.processor) route.sender = SenderRef(route.processor);
    output_pins[pin->get_pin_id()] = std::move(route);
}

SenderMap& RequestRouting::unshared_senders() {
    if (senders_.use_count() > 1) senders_ = std::make_shared<SenderMap>(*senders_);
    return *senders_;
}

void RequestRouting::refresh_sender(const RequestId& id) {
    const RoutePins* route = routes.find(id);
    if (route != nullptr && !route->empty()) {
        const Uuid smallest = *std::min_element(route->begin(), route->end(), UuidLess{});
        auto output = output_pins.find(smallest);
        if (output != output_pins.end() && output->second.processor) {
            unshared_senders().insert_or_assign(id, output->second.sender);
            return;
        }
    }
    unshared_senders().erase(id);
}

bool RequestRouting::is_current(const OutputRoute& route, const RequestList& incoming) const {
    if (incoming.get_status(route.last_status).change != 0) return false;
    return request_list->read()->shared_ledger() == incoming.shared_ledger();
}

KestrelResult<void> RequestRouting::maintain_requests(const std::shared_ptr<IOutputPin>& pin,
                                                      const SharedRequestList& incoming) {
    const Uuid pin_id = pin->get_pin_id();
    auto route = output_pins.find(pin_id);
    if (route == output_pins.end()) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState,
            "kestrel_implementations::support::request_routing::RequestRouting::maintain_requests",
            "Output pin not found"));
    }

    // One read of the pin's list serves the ledger, the status and the merge: the ledger and the
    // status are looked at on every phase call, most often to find nothing changed.
    auto list = incoming->read();
    // The node-level list accounts in the ledger of the list that arrived last.
    const bool same_ledger = request_list->read()->shared_ledger() == list->shared_ledger();
    if (!same_ledger) request_list->write()->set_shared_ledger(list->shared_ledger());

    RequestListStatus status = list->get_status(route->second.last_status);
    route->second.last_status = status;

    if ((status.change & 1u) != 0) {
        OutputRoute& merging = route->second;
        const bool same_list =
            !merging.merged_list.owner_before(incoming) && !incoming.owner_before(merging.merged_list);
        const std::uint64_t merged = same_list ? merging.merged_insertions : 0;
        merging.merged_list = incoming;
        merging.merged_insertions = list->insertion_count();
        // The node-level list is locked once for all the entries it takes, and the senders made
        // unshared once: no snapshot can be taken of them while this call holds the executor.
        std::optional<RwLocked<RequestList>::WriteGuard> own;
        SenderMap* senders = nullptr;
        // An entry the route merged before still has this pin among its routes: only the pin's own
        // list taking it out (below) removes the pin from them.
        for_each_inserted_after(*list, merged, [&](const RequestOrderKey& key, const LocalRequest& local) {
            const RequestId& id = key.request_id;
            bool added = false;
            RoutePins& pins = routes.find_or_add(id, added);
            if (!added) {
                if (std::ranges::none_of(pins, [&](const Uuid& held) { return same_uuid(held, pin_id); })) {
                    pins.push_back(pin_id);
                    refresh_sender(id);
                }
                return;
            }
            pins.push_back(pin_id);
            if (!own) own.emplace(request_list->write());
            (*own)->insert(key, local);
            // The pin is the request's only route, so it is the sender (refresh_sender's answer).
            if (senders == nullptr) senders = &unshared_senders();
            if (merging.processor) {
                senders->insert_or_assign(id, merging.sender);
            } else {
                senders->erase(id);
            }
        });
    }

    if ((status.change & 2u) != 0 && request_list->read()->size() != 0) {
        std::vector<RequestId>& removals = removals_;
        std::vector<RequestId>& refreshes = refreshes_;
        removals.clear();
        refreshes.clear();
        OutputRoute& removing = route->second;
        const bool same_list =
            !removing.removals_list.owner_before(incoming) && !incoming.owner_before(removing.removals_list);
        if (same_list) {
            // Only the removals since the last look can take this pin out of a route: one removed
            // before was applied then, and an id the list has taken back since is not removed now.
            // An id logged twice since (removed, taken back, removed again) is met again after its
            // first look has either dropped its route, so that it is passed over, or left the route
            // without this pin, so that it is re-pointed once more to the same sender.
            for (const RequestId& id : list->removals_since(removing.applied_removals)) {
                if (!list->was_request_removed(id)) continue;
                RoutePins* known = routes.find(id);
                if (known == nullptr) continue;
                known->erase_if([&](const Uuid& held) { return same_uuid(held, pin_id); });
                if (!known->empty()) {
                    refreshes.push_back(id);
                    continue;
                }
                // Its last route is gone: the route goes at once, in the order of the removals.
                routes.erase_found(known);
                removals.push_back(id);
            }
        } else {
            routes.for_each([&](const RequestId& id, RoutePins& pins) {
                if (!list->was_request_removed(id)) return;
                pins.erase_if([&](const Uuid& held) { return same_uuid(held, pin_id); });
                (pins.empty() ? removals : refreshes).push_back(id);
            });
            for (const RequestId& id : removals) routes.erase(id);
        }
        removing.removals_list = incoming;
        removing.applied_removals = list->removal_count();
        if (!removals.empty()) {
            request_list->write()->remove_requests(removals);
            // A request with no route left has no sender (refresh_sender's answer).
            SenderMap& senders = unshared_senders();
            for (const RequestId& id : removals) senders.erase(id);
        }
        for (const RequestId& id : refreshes) refresh_sender(id);
    }
    return {};
}

}  // namespace kestrel
