/*
 * Gives each input pin its own list of child requests, one child per unfinished downstream
 * request, and collects what the upstream nodes produced for those children. map_requests must run
 * first: it compares the downstream list with parents_, then adds or removes children in the
 * streams of the mapped pins. At execution the visit methods look up the child by parent and pin
 * and read its resources from the connected upstream list. mapping_mutex_ serializes mapping
 * passes and is taken before mutex_, which guards the streams and links that mapping shares with
 * execution.
 */
#include "kestrel/kestrel-implementations/support/per_input_child_requests.hpp"

#include <algorithm>
#include <typeinfo>

#include <fmt/core.h>

#include "base/dynamic_type.hpp"
#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-interfaces/request_id_table_impl.hpp"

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
        // An entry with an empty history counts as unfinished, so a node that is listed but has
        // reported nothing keeps the request open.
        if (updates.history.empty() || !is_finished(updates.history.back().state)) return false;
    }
    return true;
}

// By the child's id as its entry keeps it: no look at the child itself.
void remove_child(const SharedRequestList& list, const RequestId& child_id) {
    list->write()->remove_request(child_id);
}

bool finished_at(const LocalRequest& local, const Uuid& node_id) {
    // No state recorded for this node means not finished, so a request the node has not yet
    // touched still gets its children.
    auto state = local.read_request()->query_request_state_for_node(node_id);
    return state && is_finished(*state);
}

}  // namespace

MappedRequestsList PerInputChildRequests::map_requests(const Uuid& node_id, std::vector<Uuid> input_pin_ids,
                                                       const SharedRequestList& downstream) {
    std::lock_guard mapping(mapping_mutex_);
    // The incremental pass needs the same pins in the same order, because mapped_streams_ is
    // matched to mapped_pins_ by index. The first pass, or any change of pins, rebuilds from the
    // whole list.
    if (mapped_once_ && input_pin_ids == mapped_pins_) {
        map_changes(node_id, downstream);
    } else {
        map_whole_list(node_id, std::move(input_pin_ids), downstream);
    }
    MappedRequestsList out;
    out.reserve(mapped_pins_.size());
    for (std::size_t index = 0; index < mapped_pins_.size(); ++index) out.push_back(mapped_entry(index));
    return out;
}

MappedRequests PerInputChildRequests::mapped_entry(std::size_t index) const {
    return MappedRequests{std::nullopt, std::nullopt, mapped_streams_[index]->child_list,
                          mapped_pins_[index]};
}

// Copies what a child needs from the parent once, so the parent's request is locked once and not
// again for every pin. The source points into parents_, which must not change until sources_ is
// cleared.
void PerInputChildRequests::add_source(const Parents::value_type& held) {
    const Parent& parent = held.second;
    ChildSource& source = sources_.emplace_back();
    source.parent_id = &held.first;
    source.parent = &parent;
    // A finished parent gets no child: only its id and state are read.
    if (parent.finished) return;
    auto request = parent.request->read();
    source.semaphore = request->semaphore();
    source.counter = request->counter();
    source.global_timestamp = request->global_timestamp();
    source.duration = request->duration();
}

void PerInputChildRequests::follow_parent(InputChildStream& stream, const ChildSource& source) {
    const RequestId& parent_id = *source.parent_id;
    const Parent& parent = *source.parent;
    // Covers a parent that is already finished when it is followed. `done` marks that the child
    // has left the list, so it is removed once; the entry itself stays until the parent leaves the
    // downstream list.
    if (parent.finished) {
        ChildEntry* found = stream.children.find(parent_id);
        if (found != nullptr && !found->done) {
            found->done = true;
            remove_child(stream.child_list, found->child_id);
        }
        return;
    }
    // One probe finds the pin's child or makes room for a new one.
    bool added = false;
    ChildEntry& entry = stream.children.find_or_add(parent_id, added);
    // An existing child is kept as it is. This is also how a parent that left and came back finds
    // its earlier child again instead of getting a second one.
    if (!added) return;
    try {
        SharedRequest child =
            Request::new_shared(source.semaphore, source.counter, source.global_timestamp, source.duration);
        LocalRequest local = LocalRequest::new_with_global(child);
        local.local_timestamp = parent.local_timestamp;
        // The identifier is copied before `child` and `local` are moved away; later removal and
        // upstream lookups go by this copy.
        entry.child_id = local.request_id();
        entry.child = std::move(child);
        entry.parent = parent.request;
        stream.child_list->write()->insert(std::move(local));
    } catch (...) {
        // A child that could not be listed is not kept either.
        stream.children.erase(parent_id);
        // The entry was added before the child existed. Left behind after a failure, it would be
        // found by the next probe and taken for a listed child.
        throw;
    }
}

void PerInputChildRequests::drop_child(InputChildStream& stream, const RequestId& parent_id) {
    ChildEntry* entry = stream.children.find(parent_id);
    if (entry == nullptr) return;
    // Clearing destroys the resource entries but keeps the buffer's capacity, and
    // visit_produced_until_waiting hands that buffer to another child. A buffer without capacity
    // is not worth keeping.
    if (entry->produced.capacity() != 0) {
        entry->produced.clear();
        spare_produced_.push_back(std::move(entry->produced));
    }
    stream.children.erase(parent_id);
}

void PerInputChildRequests::map_whole_list(const Uuid& node_id, std::vector<Uuid> input_pin_ids,
                                           const SharedRequestList& downstream) {
    parents_.clear();
    {
        // The downstream list's lock ends with this block, so it is not held while waiting for
        // mutex_.
        auto list = downstream->read();
        for (const auto& [key, local] : list->requests()) {
            parents_[local.request_id()] =
                Parent{local.request(), local.local_timestamp, finished_at(local, node_id), generation_};
        }
    }
    mapped_once_ = true;

    std::lock_guard lock(mutex_);
    // Pins and stream pointers are replaced together under mutex_, since child_of reads both by
    // the same index.
    mapped_pins_ = std::move(input_pin_ids);
    mapped_streams_.clear();
    departed_.clear();
    sources_.clear();
    for (const auto& held : parents_) add_source(held);
    for (const Uuid& pin_id : mapped_pins_) {
        // Finds the pin's earlier stream or makes an empty one. Its address is kept while later
        // pins may still be added, so streams_ must not move its elements on insertion. Streams of
        // pins that are no longer mapped stay in the map.
        InputChildStream& stream = streams_[pin_id];
        mapped_streams_.push_back(&stream);
        for (const ChildSource& source : sources_) follow_parent(stream, source);
        left_.clear();
        stream.children.for_each([&](const RequestId& parent_id, ChildEntry& entry) {
            // What remains are children whose parent is no longer in the downstream list. Those
            // already done, or whose parent is finished at every node, are dropped; the others
            // stay and their parent goes to departed_.
            if (parents_.contains(parent_id)) return;
            if (!entry.done && finished_everywhere(entry.parent)) {
                entry.done = true;
                remove_child(stream.child_list, entry.child_id);
            }
            if (entry.done) {
                // The identifiers are gathered here and dropped after the walk, so the table is
                // not erased from while for_each goes through it. The departed_ check below keeps
                // a parent found under several pins from being entered twice.
                left_.push_back(parent_id);
            } else if (std::ranges::none_of(departed_,
                                            [&](const auto& held) { return held.first == parent_id; })) {
                departed_.emplace_back(parent_id, entry.parent);
            }
        });
        for (const RequestId& parent_id : left_) drop_child(stream, parent_id);
    }
    sources_.clear();
}

void PerInputChildRequests::map_changes(const Uuid& node_id, const SharedRequestList& downstream) {
    arrived_.clear();
    finished_.clear();
    left_.clear();
    // Marks this pass: a parent met in the list gets the new number, and one still carrying an
    // older number has left.
    ++generation_;
    std::size_t kept = 0;
    {
        auto list = downstream->read();
        for (const auto& [key, local] : list->requests()) {
            const RequestId& id = local.request_id();
            if (auto held = parents_.find(id); held != parents_.end()) {
                Parent& parent = held->second;
                parent.seen = generation_;
                ++kept;
                // The finished flag is set once and not taken back, so a parent enters finished_
                // in one pass and its later states are not queried again.
                if (!parent.finished && finished_at(local, node_id)) {
                    parent.finished = true;
                    finished_.push_back(id);
                }
                continue;
            }
            parents_.emplace(
                id, Parent{local.request(), local.local_timestamp, finished_at(local, node_id), generation_});
            arrived_.push_back(id);
        }
    }
    // The parents the list no longer holds, looked for only when some are missing.
    if (kept + arrived_.size() != parents_.size()) {
        for (auto it = parents_.begin(); it != parents_.end();) {
            if (it->second.seen == generation_) {
                ++it;
                continue;
            }
            // The request is moved out before the erase, because its states at other nodes must
            // still be watched. The identifier is copied to left_ as well, for the children that
            // are already done.
            departed_.emplace_back(it->first, std::move(it->second.request));
            left_.push_back(it->first);
            it = parents_.erase(it);
        }
    }

    std::lock_guard lock(mutex_);
    // A parent that comes back is listed again: it waits no longer.
    for (const RequestId& id : arrived_) {
        std::erase_if(departed_, [&](const auto& held) { return held.first == id; });
    }
    sources_.clear();
    // Sources are built after the sweep over parents_, so the pointers they hold do not refer to
    // erased entries.
    for (const RequestId& id : arrived_) add_source(*parents_.find(id));
    for (InputChildStream* stream : mapped_streams_) {
        for (const ChildSource& source : sources_) follow_parent(*stream, source);
        // The pin's children of the parents that finished leave its list together, in the order
        // the parents finished.
        leaving_children_.clear();
        for (const RequestId& id : finished_) {
            ChildEntry* found = stream->children.find(id);
            // A child already done has left the list before; skipping it keeps its identifier out
            // of the batch. One call then removes the batch under a single write lock per pin.
            if (found == nullptr || found->done) continue;
            found->done = true;
            leaving_children_.push_back(found->child_id);
        }
        if (!leaving_children_.empty()) stream->child_list->write()->remove_requests(leaving_children_);
        // A child whose parent left after finishing here goes with it.
        for (const RequestId& id : left_) {
            const ChildEntry* found = stream->children.find(id);
            if (found != nullptr && found->done) drop_child(*stream, id);
        }
    }
    sources_.clear();
    // The parents that left, newly or before, whose children are still at work: those finished
    // everywhere let their children go, each pin's leaving its list together in the parents'
    // order; the others wait while some pin still holds a child.
    settled_.clear();
    bool any_settled = false;
    // Each departed parent is judged once, before any child is dropped. The loops below use that
    // answer by position, so all pins act on the same verdict even if a request finishes
    // meanwhile, and departed_ must keep its order until the final erase.
    for (const auto& held : departed_) {
        const bool settled = finished_everywhere(held.second);
        settled_.push_back(settled);
        any_settled = any_settled || settled;
    }
    if (any_settled) {
        for (InputChildStream* stream : mapped_streams_) {
            leaving_children_.clear();
            for (std::size_t at = 0; at < departed_.size(); ++at) {
                if (!settled_[at]) continue;
                const ChildEntry* found = stream->children.find(departed_[at].first);
                if (found == nullptr) continue;
                // The identifier is copied first, since drop_child erases the entry `found` points
                // to.
                leaving_children_.push_back(found->child_id);
                drop_child(*stream, departed_[at].first);
            }
            if (!leaving_children_.empty()) stream->child_list->write()->remove_requests(leaving_children_);
        }
    }
    std::size_t at = 0;
    std::erase_if(departed_, [&](const auto& held) {
        // `at` is captured by reference and steps along with departed_, pairing each entry with
        // its verdict. Settled parents go, and so do those for which no mapped pin holds a child
        // any more.
        if (settled_[at++]) return true;
        return std::ranges::none_of(mapped_streams_, [&](const InputChildStream* stream) {
            return stream->children.find(held.first) != nullptr;
        });
    });
}

KestrelResult<std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>>>
PerInputChildRequests::collect_input_resources(const RequestId& parent,
                                               const std::vector<std::shared_ptr<IInputPin>>& input_pins) {
    std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> out;
    // The entries are copied out because the spans are valid just during the visit. A pin that
    // yields nothing gets no key in the map, so callers must not expect one per input.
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
                                                                                  const Uuid& pin_id,
                                                                                  std::size_t index) {
    // Tries the mapped position first, which avoids the lookup by pin identifier. When the
    // caller's order differs from the mapped one, or the child is not there, the search by
    // identifier decides.
    if (index < mapped_pins_.size() && mapped_pins_[index] == pin_id) {
        if (ChildEntry* found = mapped_streams_[index]->children.find(parent)) return found;
    }
    return child_of(parent, pin_id);
}

KestrelResult<PerInputChildRequests::ChildEntry*> PerInputChildRequests::child_of(const RequestId& parent,
                                                                                  const Uuid& pin_id) {
    if (auto stream = streams_.find(pin_id); stream != streams_.end()) {
        if (ChildEntry* found = stream->second.children.find(parent)) return found;
    }
    // A missing child means the mapping pass did not run for this parent and pin. A checked build
    // stops the program here; otherwise the caller receives InvalidState.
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

const PerInputChildRequests::UpstreamLink& PerInputChildRequests::link_of(std::size_t index,
                                                                          const WaitedPin& pin) {
    // Growing links_ can move its elements, so a returned reference is good until the next link_of
    // call; the visiting loop uses it within one iteration.
    if (links_.size() <= index) links_.resize(index + 1);
    UpstreamLink& link = links_[index];
    // The count is read before the link: a change made meanwhile leaves the link stale.
    const std::uint64_t generation = base_pin_wiring_generation();
    if (link.kept && link.pin == pin.pin && same_uuid(link.pin_id, pin.pin_id) &&
        link.generation == generation)
        return link;
    // The type must be exactly BaseInputPin for the link to be kept. A derived or different pin
    // class may answer its connection in its own way, so it is asked again on every call.
    link =
        UpstreamLink{pin.pin, pin.pin_id, generation, velmora::dynamic_type(*pin.pin) == typeid(BaseInputPin),
                     {},      nullptr};
    if (!link.kept) return link;
    std::shared_ptr<IOutputPin> upstream = pin.pin->query_connected_output_pin();
    // A kept link without an upstream is remembered too: its empty weak reference reads as
    // expired, and the pin is skipped until the wiring count changes.
    if (!upstream) return link;
    link.upstream = upstream;
    // A base output pin answers its node's list whatever the request.
    if (velmora::dynamic_type(*upstream) == typeid(BaseOutputPin))
        link.list = upstream->query_request_list(RequestId{});
    return link;
}

KestrelResult<bool> PerInputChildRequests::visit_produced_until_waiting(
    const RequestId& parent, std::span<const WaitedPin> input_pins,
    const std::function<void(std::size_t, std::span<const ResourceEntry>)>& visit, std::size_t from) {
    std::lock_guard lock(mutex_);
    // Stops with false at the first connected pin whose child has no resources yet. Pins before it
    // have been visited by then, so a caller can pass the waiting pin's index as `from` and not
    // see them twice. Unconnected pins do not hold up the result.
    for (std::size_t index = from; index < input_pins.size(); ++index) {
        const UpstreamLink& link = link_of(index, input_pins[index]);
        std::shared_ptr<IOutputPin> upstream;
        if (!link.kept) {
            upstream = input_pins[index].pin->query_connected_output_pin();
            if (!upstream) continue;
        } else if (link.upstream.expired()) {
            continue;
        }
        KestrelResult<ChildEntry*> entry = child_of(parent, input_pins[index].pin_id, index);
        if (!entry) return std::unexpected(std::move(entry.error()));
        ChildEntry& child = **entry;
        // The first non-empty answer is kept in the child, and later calls visit that copy without
        // locking the upstream list again.
        if (child.produced.empty()) {
            const RequestId& child_id = child.child_id;
            SharedRequestList queried;
            const SharedRequestList* list = &link.list;
            if (!*list) {
                if (!upstream) upstream = link.upstream.lock();
                if (!upstream) return false;
                queried = upstream->query_request_list(child_id);
                list = &queried;
            }
            if (!*list) return false;
            // The guard covers the lookup and the copy, as `produced` points into the list. It is
            // released before visit runs on the child's own copy, though mutex_ is still held
            // then.
            auto guard = (*list)->read();
            const LocalRequest* local = guard->find_request(child_id);
            if (!local || local->produced_resources().empty()) return false;
            const std::span<const ResourceEntry> produced = local->produced_resources();
            if (child.produced.capacity() == 0 && !spare_produced_.empty()) {
                child.produced = std::move(spare_produced_.back());
                spare_produced_.pop_back();
            }
            child.produced.assign(produced.begin(), produced.end());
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
        const RequestId& child_id = entry->child_id;
        SharedRequestList list = upstream->query_request_list(child_id);
        if (!list) continue;
        auto guard = list->read();
        // Here visit runs under the list's read guard as well as mutex_, because the span points
        // straight into the list. Nothing is cached, and a child without resources is passed over
        // rather than reported as waiting.
        if (const LocalRequest* local = guard->find_request(child_id)) {
            if (!local->produced_resources().empty()) visit(index, local->produced_resources());
        }
    }
    return {};
}

SharedRequestList PerInputChildRequests::query_child_list(const Uuid& input_pin_id) {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(input_pin_id);
    // A pin that has no stream yet answers null; otherwise the caller shares the very list that
    // later mapping passes go on changing.
    return found == streams_.end() ? nullptr : found->second.child_list;
}

}  // namespace kestrel
