#include "kestrel/kestrel-implementations/support/per_input_child_requests.hpp"

#include <fmt/core.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"

namespace kestrel {

namespace {

bool is_finished(RequestState state) noexcept {
    return state == RequestState::Completed || state == RequestState::Canceled ||
           state == RequestState::Failed;
}

// No node entries at all, or every node entry's latest state finished.
bool finished_everywhere(const SharedRequest& request) {
    auto guard = request->read();
    for (const auto& [node, updates] : guard->node_updates()) {
        if (updates.history.empty() || !is_finished(updates.history.back().state)) return false;
    }
    return true;
}

struct Parent {
    SharedRequest request;
    Timestamp local_timestamp;
    bool finished = false;
};

void remove_child(const SharedRequestList& list, const SharedRequest& child) {
    const RequestId id = child->read()->request_id();
    list->write()->remove_request(id);
}

}  // namespace

std::vector<MappedRequests> PerInputChildRequests::map_requests(const Uuid& node_id,
                                                                std::vector<Uuid> input_pin_ids,
                                                                const SharedRequestList& downstream) {
    std::unordered_map<RequestId, Parent, RequestIdXorFoldHasher> parents;
    {
        auto list = downstream->read();
        for (const auto& [key, local] : list->requests()) {
            auto request = local.read_request();
            auto state = request->query_request_state_for_node(node_id);
            parents[request->request_id()] =
                Parent{local.request(), local.local_timestamp, state && is_finished(*state)};
        }
    }

    std::vector<MappedRequests> out;
    std::lock_guard lock(mutex_);
    for (const Uuid& pin_id : input_pin_ids) {
        InputChildStream& stream = streams_[pin_id];
        for (const auto& [parent_id, parent] : parents) {
            auto found = stream.children.find(parent_id);
            if (found != stream.children.end()) {
                if (parent.finished && !found->second.done) {
                    found->second.done = true;
                    remove_child(stream.child_list, found->second.child);
                }
                continue;
            }
            if (parent.finished) continue;
            SharedRequest child;
            {
                auto request = parent.request->read();
                child = Request::new_shared(request->semaphore(), request->counter(),
                                            request->global_timestamp(), request->duration());
            }
            LocalRequest local = LocalRequest::new_with_global(child);
            local.local_timestamp = parent.local_timestamp;
            stream.child_list->write()->insert(std::move(local));
            stream.children.emplace(parent_id, ChildEntry{child, parent.request, false, {}});
        }
        for (auto& [parent_id, entry] : stream.children) {
            if (entry.done || parents.contains(parent_id)) continue;
            if (finished_everywhere(entry.parent)) {
                entry.done = true;
                remove_child(stream.child_list, entry.child);
            }
        }
        std::erase_if(stream.children,
                      [&](const auto& item) { return item.second.done && !parents.contains(item.first); });
        out.push_back(MappedRequests{std::nullopt, std::nullopt, stream.child_list, pin_id});
    }
    return out;
}

KestrelResult<std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>>>
PerInputChildRequests::collect_input_resources(const RequestId& parent,
                                               const std::vector<std::shared_ptr<IInputPin>>& input_pins) {
    std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> out;
    auto visited = visit_input_resources(parent, input_pins,
                                         [&](std::size_t index, std::span<const ResourceEntry> entries) {
                                             auto& resources = out[input_pins[index]->get_pin_id()];
                                             for (const ResourceEntry& e : entries)
                                                 resources.push_back(e.resource);
                                         });
    if (!visited) return std::unexpected(std::move(visited.error()));
    return out;
}

KestrelResult<PerInputChildRequests::ChildEntry*> PerInputChildRequests::child_of(const RequestId& parent,
                                                                                  const Uuid& pin_id) {
    if (auto stream = streams_.find(pin_id); stream != streams_.end()) {
        if (auto found = stream->second.children.find(parent); found != stream->second.children.end())
            return &found->second;
    }
    if (is_checked_build()) {
        velmora::invariant_broken(
            fmt::format("PerInputChildRequests: no child for parent {} on input pin {} — the mapping pass "
                        "runs before any execute",
                        parent.display(), uuid_to_string(pin_id)));
    }
    return std::unexpected(KESTREL_ERROR(
        InvalidState,
        "kestrel_implementations::support::per_input_child_requests::PerInputChildRequests::"
        "collect_input_resources",
        fmt::format("no child request exists for parent {} on input pin {} — the combiner's mapping pass "
                    "must run before execute",
                    parent.display(), uuid_to_string(pin_id))));
}

KestrelResult<bool> PerInputChildRequests::visit_produced_until_waiting(
    const RequestId& parent, std::span<const WaitedPin> input_pins,
    const std::function<void(std::size_t, std::span<const ResourceEntry>)>& visit) {
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < input_pins.size(); ++index) {
        std::shared_ptr<IOutputPin> upstream = input_pins[index].pin->query_connected_output_pin();
        if (!upstream) continue;
        KestrelResult<ChildEntry*> entry = child_of(parent, input_pins[index].pin_id);
        if (!entry) return std::unexpected(std::move(entry.error()));
        ChildEntry& child = **entry;
        if (child.produced.empty()) {
            const RequestId child_id = child.child->read()->request_id();
            SharedRequestList list = upstream->query_request_list(child_id);
            if (!list) return false;
            auto guard = list->read();
            const LocalRequest* local = guard->find_request(child_id);
            if (!local || local->produced_resources().empty()) return false;
            child.produced = local->produced_resources();
        }
        visit(index, child.produced);
    }
    return true;
}

KestrelResult<void> PerInputChildRequests::visit_input_resources(
    const RequestId& parent, const std::vector<std::shared_ptr<IInputPin>>& input_pins,
    const std::function<void(std::size_t, std::span<const ResourceEntry>)>& visit) {
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < input_pins.size(); ++index) {
        const std::shared_ptr<IInputPin>& pin = input_pins[index];
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        KestrelResult<ChildEntry*> found = child_of(parent, pin->get_pin_id());
        if (!found) return std::unexpected(std::move(found.error()));
        const ChildEntry* entry = *found;
        const RequestId child_id = entry->child->read()->request_id();
        SharedRequestList list = upstream->query_request_list(child_id);
        if (!list) continue;
        auto guard = list->read();
        if (const LocalRequest* local = guard->find_request(child_id)) {
            if (!local->produced_resources().empty()) visit(index, local->produced_resources());
        }
    }
    return {};
}

SharedRequestList PerInputChildRequests::query_child_list(const Uuid& input_pin_id) {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(input_pin_id);
    return found == streams_.end() ? nullptr : found->second.child_list;
}

}  // namespace kestrel
