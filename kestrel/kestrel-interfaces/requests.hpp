// Requests, the local views nodes keep of them, and the request lists that carry them.
//
// A Request is one pull through the engine graph: the media of one stretch of time. It is shared
// (SharedRequest) by every node that handles it; each node records its path through the request
// states on it, and the domains it needed and was blocked by. A LocalRequest is one node's view: its
// local start time and the resources it reserved and produced. A RequestList holds local requests
// in RequestOrderKey order, with an index by id, the removed ids, two running change digests, a
// cached content hash and the pass's shared domain ledger.
//
// Lock order: a list's lock, then a request's. A request is notified under its shared lock only.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/siphash.hpp"
#include "kestrel/kestrel-core/domain_ledger.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"

namespace kestrel {

// ------------------------------------------------------------------ request ids

// A request's 16-byte UUID; ordered and compared as an unsigned byte string.
struct RequestId {
    Uuid bytes{};

    // A fresh random (version 4) id.
    static RequestId new_v4() { return RequestId{new_v4_uuid()}; }
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
    std::string display() const { return uuid_to_string(bytes); }
    // The 16 bytes in one write, no length prefix.
    void hash(KEHasher& hasher) const { hasher.write(bytes.data(), bytes.size()); }

    // All 16 bytes equal, compared as two words (the maps keyed by id test this on every probe).
    friend bool operator==(const RequestId& a, const RequestId& b) noexcept {
        return same_uuid(a.bytes, b.bytes);
    }
    // Bytewise, as two words (the lists sort and search by id on every pass).
    friend std::strong_ordering operator<=>(const RequestId& a, const RequestId& b) noexcept {
        return uuid_order(a.bytes, b.bytes);
    }
};

// Folds bytes into one 64-bit word, 8 at a time: each chunk read little-endian (a short last chunk
// zero-filled) and XORed in. For a RequestId: the first 8 bytes XOR the last 8.
class XorFoldHasher {
public:
    void write(const void* data, std::size_t size) noexcept;
    std::uint64_t finish() const noexcept { return state_; }

private:
    std::uint64_t state_ = 0;
};

// The hasher of every map and set keyed by RequestId: XorFoldHasher over the 16 bytes, read as its
// two words at once. Inline: the id tables hash an id on every probe.
struct RequestIdXorFoldHasher {
    std::size_t operator()(const RequestId& id) const noexcept {
        const auto [low, high] = uuid_words(id.bytes);
        return static_cast<std::size_t>(low ^ high);
    }
};

// A table from request id to a value, open addressed in one array: the request lists add and drop
// ids on every pass, where a node-based map paid an allocation and a free for each. Beside the
// slots a compact array holds a 32-bit tag per slot (zero for a free one): a probe reads the tags,
// many to a cache line, and looks at a slot only where its tag matches the id's, so an id not here
// costs no read of the slots at all.
template <class Value>
class RequestIdTable {
public:
    const Value* find(const RequestId& id) const noexcept;
    Value* find(const RequestId& id) noexcept { return const_cast<Value*>(std::as_const(*this).find(id)); }
    bool contains(const RequestId& id) const noexcept { return find(id) != nullptr; }
    // Adds the id with the value, or gives an id already here the value; true when it was added.
    bool insert_or_assign(const RequestId& id, const Value& value);
    // Adds the id with the value unless it is here; true when it was added.
    bool insert(const RequestId& id, const Value& value);
    // The id's value, a default one added for an id not here. With `added`, which of the two: the
    // id is looked for once, and the table grows only to add it.
    Value& find_or_add(const RequestId& id);
    Value& find_or_add(const RequestId& id, bool& added);
    // Takes the id out; its value is let go at once.
    bool erase(const RequestId& id) noexcept;
    // Takes out the id whose value `found` is (an answer of find), with no second probe.
    void erase_found(const Value* found) noexcept;
    // Calls f(id, value) for every id, in no particular order; f must not add or take out ids.
    template <class F>
    void for_each(F&& f) {
        for (std::size_t at = 0; at < tags_.size(); ++at) {
            if (tags_[at] != 0) f(std::as_const(slots_[at].id), slots_[at].value);
        }
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    struct Slot {
        RequestId id;
        Value value{};
    };
    // A power of two long (or empty) and at most half used; an id sits at its home slot or after
    // it, with no free slot between (linear probing, erasure by shifting back). The tag of a used
    // slot is its id's hash with the top bit set; the hash's low bits are the id's home.
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> tags_;
    std::size_t size_ = 0;
    static std::uint32_t tag_of(const RequestId& id) noexcept;
    std::size_t home_of_tag(std::uint32_t tag) const noexcept { return tag & (tags_.size() - 1); }
    // The id's slot, or the free slot where it would go; `tag` is the id's.
    std::size_t probe(const RequestId& id, std::uint32_t tag) const noexcept;
    // The id's slot, or a free slot taken for it (the table grown first when it would be more than
    // half used); `added` says which.
    std::size_t place(const RequestId& id, bool& added);
    void grow();
    // Empties the used slot `gap`, moving the later ids of its run back as they need. Inline into
    // erase and erase_found: a call of its own cost more than it saves.
    [[gnu::always_inline]] void erase_slot(std::size_t gap) noexcept;
};

// The lookups, inline: every list insert, release and route change asks them.
template <class Value>
inline std::uint32_t RequestIdTable<Value>::tag_of(const RequestId& id) noexcept {
    // The folded words spread by a Fibonacci multiply; the top bits are the hash, whose low bits
    // pick the slot.
    const std::uint64_t spread =
        static_cast<std::uint64_t>(RequestIdXorFoldHasher{}(id)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::uint32_t>(spread >> 32) | 0x80000000U;
}

template <class Value>
inline std::size_t RequestIdTable<Value>::probe(const RequestId& id, std::uint32_t tag) const noexcept {
    const std::size_t mask = tags_.size() - 1;
    for (std::size_t at = home_of_tag(tag);; at = (at + 1) & mask) {
        const std::uint32_t held = tags_[at];
        if (held == 0 || (held == tag && slots_[at].id == id)) return at;
    }
}

template <class Value>
inline const Value* RequestIdTable<Value>::find(const RequestId& id) const noexcept {
    if (size_ == 0) return nullptr;
    const std::size_t at = probe(id, tag_of(id));
    return tags_[at] != 0 ? &slots_[at].value : nullptr;
}

// A set of request ids that may answer yes for an id never added (a Bloom filter of two bits an id,
// in one cache line), and never answers no for one added since it was last cleared.
class RequestIdFilter {
public:
    void add(const RequestId& id) noexcept {
        const auto [first, second] = bits(id);
        words_[first / 64] |= std::uint64_t{1} << (first % 64);
        words_[second / 64] |= std::uint64_t{1} << (second % 64);
    }
    bool may_hold(const RequestId& id) const noexcept {
        const auto [first, second] = bits(id);
        return ((words_[first / 64] >> (first % 64)) & (words_[second / 64] >> (second % 64)) & 1) != 0;
    }
    void clear() noexcept { words_.fill(0); }

private:
    static constexpr std::size_t kBits = 512;
    // Nine bits of each word of the id: bits a v4 id draws at random.
    static std::pair<std::size_t, std::size_t> bits(const RequestId& id) noexcept {
        const auto [low, high] = uuid_words(id.bytes);
        return {static_cast<std::size_t>(low % kBits), static_cast<std::size_t>((high >> 16) % kBits)};
    }
    std::array<std::uint64_t, kBits / 64> words_{};
};

// ------------------------------------------------------------------ request states

enum class RequestState : std::uint8_t {
    Initial,
    AwaitingResources,
    Resourced,
    AwaitingInputs,
    Executing,
    Completed,
    Canceling,
    Canceled,
    Failed,
};

// The variant name ("Initial" ... "Failed").
std::string_view debug(RequestState state) noexcept;

// Wall-clock milliseconds since the Unix epoch, signed.
std::int64_t request_clock_ms();

struct RequestStateEntry {
    std::int64_t time_ms = 0;
    RequestState state = RequestState::Initial;
    friend bool operator==(const RequestStateEntry&, const RequestStateEntry&) = default;
};

// A node record's states in recording order: the first kHeld in the record itself, all of them on
// the heap once there are more. A record starts at Initial with room for a whole life there
// (Initial, AwaitingResources, Resourced, AwaitingInputs, Executing, Canceling and an end state):
// a request's records are made on every pass, and a history of its own on the heap was an
// allocation and a free for each.
class RequestHistory {
public:
    static constexpr std::size_t kHeld = 8;

    RequestHistory() = default;
    RequestHistory(std::vector<RequestStateEntry> entries);  // NOLINT: a history is its entries

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    const RequestStateEntry* begin() const noexcept { return data(); }
    const RequestStateEntry* end() const noexcept { return data() + size_; }
    const RequestStateEntry& front() const noexcept { return data()[0]; }
    const RequestStateEntry& back() const noexcept { return data()[size_ - 1]; }
    const RequestStateEntry& operator[](std::size_t index) const noexcept { return data()[index]; }

    void push_back(const RequestStateEntry& entry);

    friend bool operator==(const RequestHistory& a, const RequestHistory& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    const RequestStateEntry* data() const noexcept {
        return spilled_.empty() ? held_.data() : spilled_.data();
    }

    std::array<RequestStateEntry, kHeld> held_{};
    std::vector<RequestStateEntry> spilled_;  // every entry, once there are more than kHeld
    std::size_t size_ = 0;
};

// The domains a request needs, or cannot have, at one node. Every reserve of every request fills
// one, which the request's record of the node then keeps: its room comes from recycled blocks.
using DomainList = std::vector<InterfaceId, RecyclingAllocator<InterfaceId, 2>>;

// One node's record for one request.
struct NodeRequestUpdates {
    RequestHistory history;  // recording order; the last entry is the current state
    DomainList required_domains;
    DomainList blocked_domains;

    // The last entry's state; Initial for an empty history.
    RequestState current_state() const noexcept;
    // Records a move to `state` when the transition table allows it. A move to the current state
    // records nothing and succeeds; a refused move is InvalidState "Invalid state transition: {} -> {}".
    KestrelResult<void> update_state(RequestState state);
};

// A node's 16-byte identifier (INode::get_node_id).
using NodeId = Uuid;

// A request's node records in first-touch order: the first kHeld in the request itself, all of
// them on the heap once there are more. A request is made on every pass and passes through a few
// nodes, and a table of its own on the heap was an allocation and a free beside the request's.
// The room for the held records is raw until a record is added there: a request that was made
// with all of them in place wrote some 900 bytes it then wrote over, or never used.
class NodeRecords {
public:
    using value_type = std::pair<NodeId, NodeRequestUpdates>;
    static constexpr std::size_t kHeld = 4;

    NodeRecords() noexcept {}  // NOLINT: the held room stays raw
    NodeRecords(const NodeRecords&) = delete;
    NodeRecords& operator=(const NodeRecords&) = delete;
    ~NodeRecords() {
        if (spilled_.empty()) std::destroy_n(held(), size_);
    }

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    const value_type* begin() const noexcept { return data(); }
    const value_type* end() const noexcept { return data() + size_; }
    value_type* begin() noexcept { return data(); }
    value_type* end() noexcept { return data() + size_; }
    const value_type& operator[](std::size_t index) const noexcept { return data()[index]; }
    value_type& operator[](std::size_t index) noexcept { return data()[index]; }

    // Adds an empty record for the node after the others (made in its place); the record.
    NodeRequestUpdates& emplace_back(const NodeId& node);

private:
    const value_type* held() const noexcept {
        return std::launder(reinterpret_cast<const value_type*>(held_));
    }
    value_type* held() noexcept { return std::launder(reinterpret_cast<value_type*>(held_)); }
    const value_type* data() const noexcept { return spilled_.empty() ? held() : spilled_.data(); }
    value_type* data() noexcept { return spilled_.empty() ? held() : spilled_.data(); }

    // The first min(size_, kHeld) slots hold records while none has spilled; none once they have.
    alignas(value_type) unsigned char held_[kHeld * sizeof(value_type)];
    std::vector<value_type> spilled_;  // every record, once there are more than kHeld
    std::size_t size_ = 0;
};

class Request;
using SharedRequest = std::shared_ptr<RwLocked<Request>>;

// The current state of a request's first node records, readable without the request's lock: the
// executors ask for their node's state of every request on every pass. Written under the request's
// write lock only; a node and its place are published before its state is read. The count, the
// states and the first three nodes share one cache line: a walk reads a request's line for each of
// its entries, seldom in cache.
class alignas(64) RequestStateMirror {
public:
    static constexpr std::size_t kNodes = 8;

    RequestStateMirror() = default;
    // A copy of the values (a request is moved only before it is shared).
    RequestStateMirror(const RequestStateMirror& other) noexcept;
    RequestStateMirror& operator=(const RequestStateMirror& other) noexcept;

    // The node's state; nothing for a node without a mirrored record, with `beyond` set when the
    // node may have a record past the mirrored ones.
    std::optional<RequestState> find(const NodeId& node, bool& beyond) const noexcept {
        const std::size_t count = count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            if (same_uuid(nodes_[i], node)) return states_[i].load(std::memory_order_acquire);
        }
        beyond = count == kNodes;
        return std::nullopt;
    }
    // The same, looked for at record `place` first; `place` is left where the node was found. A
    // walk asks one node's state of every request in its list, and requests that passed the same
    // nodes in the same order hold that node's record at the same place.
    std::optional<RequestState> find(const NodeId& node, std::size_t& place, bool& beyond) const noexcept {
        const std::size_t count = count_.load(std::memory_order_acquire);
        if (place < count && same_uuid(nodes_[place], node)) [[likely]]
            return states_[place].load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            if (same_uuid(nodes_[i], node)) {
                place = i;
                return states_[i].load(std::memory_order_acquire);
            }
        }
        beyond = count == kNodes;
        return std::nullopt;
    }
    // The next record (nothing past kNodes), and a change of the record at `index`.
    void add(const NodeId& node, RequestState state) noexcept;
    void set(std::size_t index, RequestState state) noexcept;
    // The state of the record at `index` (below the count), for its writer.
    RequestState state_at(std::size_t index) const noexcept {
        return states_[index].load(std::memory_order_relaxed);
    }
    // For its writer: the place of the node's record among the mirrored ones, or their count for
    // none there (all of them when the count is kNodes).
    std::size_t place_of(const NodeId& node) const noexcept {
        const std::size_t count = count_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            if (same_uuid(nodes_[i], node)) return i;
        }
        return count;
    }

    // How often a local copy of the request has gained or lost produced resources: counted by
    // push_produced_resource, release_produced_resources and a list's insert of a copy holding
    // some. A reader that found none upstream, with this read before it looked, need not look
    // again while it stands. Counted without the request's lock.
    std::uint64_t produced_changes() const noexcept {
        return produced_changes_.load(std::memory_order_acquire);
    }
    void count_produced_change() const noexcept { produced_changes_.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::size_t> count_{0};
    std::array<std::atomic<RequestState>, kNodes> states_{};
    // Only the first count_ are read (and copied): the rest stay raw.
    std::array<NodeId, kNodes> nodes_;
    mutable std::atomic<std::uint64_t> produced_changes_{0};
};

class Request {
public:
    // A fresh request: new random id, created now, duration at least 1, no node records.
    static SharedRequest new_shared(std::shared_ptr<Semaphore> semaphore, std::uint64_t counter,
                                    Timestamp global_timestamp, std::uint64_t duration);

    const RequestId& request_id() const noexcept { return request_id_; }
    std::uint64_t counter() const noexcept { return counter_; }
    const Timestamp& global_timestamp() const noexcept { return global_timestamp_; }
    std::uint64_t duration() const noexcept { return duration_; }
    std::int64_t created_ms() const noexcept { return created_ms_; }
    const std::shared_ptr<Semaphore>& semaphore() const noexcept { return semaphore_; }
    // First-touch order.
    const NodeRecords& node_updates() const noexcept { return node_updates_; }
    // The current states, for reading without the lock (LocalRequest::query_request_state_for_node).
    const RequestStateMirror& state_mirror() const noexcept { return state_mirror_; }

    // The node's transition; a node without a record is checked as a move from Initial and gets a
    // record (history starting with Initial) only when the move is allowed.
    KestrelResult<void> update_state_for_node(const NodeId& node, RequestState state);
    std::optional<RequestState> query_request_state_for_node(const NodeId& node) const;
    // Keeps the first non-empty list; a node without a record gets one (history: Initial).
    void set_required_resource_domains_for_node(const NodeId& node, DomainList domains);
    // Replaces the node's blocked list; nothing for a node without a record.
    void set_blocked_resource_domains_for_node(const NodeId& node, DomainList domains);
    std::optional<std::vector<InterfaceId>> query_required_resource_domains_for_node(
        const NodeId& node) const;
    std::optional<std::vector<InterfaceId>> query_blocked_resource_domains_for_node(const NodeId& node) const;

    // Signals the semaphore once; a full semaphore is InvalidState
    // "Failed to notify request: remaining={}". Call it under the shared lock.
    KestrelResult<void> notify() const;

private:
    // Made in place in its shared block: a request is made on every pass, and one built beside it
    // and moved in cost a second build, a move and a destruction of every record it has room for.
    friend class RwLocked<Request>;
    Request(std::shared_ptr<Semaphore> semaphore, std::uint64_t counter, Timestamp global_timestamp,
            std::uint64_t duration);
    NodeRequestUpdates* find_node(const NodeId& node) noexcept;
    const NodeRequestUpdates* find_node(const NodeId& node) const noexcept;
    // The place of the node's record, the records' count for none. The mirror, whose line the
    // walks have just read, names the first records' nodes: the records themselves, seldom in
    // cache, are read only past them.
    std::size_t record_of(const NodeId& node) const noexcept;
    // Appends a record for a node that has none yet, its history begun at Initial at `now`; the
    // caller finishes it and then mirrors it (RequestStateMirror::add).
    NodeRequestUpdates& add_node_record(const NodeId& node, std::int64_t now);

    RequestId request_id_;
    std::uint64_t counter_ = 0;
    Timestamp global_timestamp_;
    std::uint64_t duration_ = 1;
    std::int64_t created_ms_ = 0;
    NodeRecords node_updates_;
    // The current states of the first records: the state queries, asked for every request on every
    // pass, read these few bytes instead of each record's history (the records past them are read
    // in their histories).
    RequestStateMirror state_mirror_;
    std::shared_ptr<Semaphore> semaphore_;
};

// ------------------------------------------------------------------ local requests

// The sort key of a request list; compared field by field in this order.
struct RequestOrderKey {
    std::int64_t local_ns = 0;
    std::uint64_t counter = 0;
    std::int64_t global_ns = 0;
    RequestId request_id;

    // "RequestOrderKey { local_ns: 0, counter: 1, global_ns: 0, request_id: <uuid> }"
    std::string debug() const;

    friend bool operator==(const RequestOrderKey&, const RequestOrderKey&) = default;
    friend std::strong_ordering operator<=>(const RequestOrderKey&, const RequestOrderKey&) = default;
};

struct ResourceEntry {
    std::optional<std::string_view> tag;  // static text
    std::shared_ptr<IResourceReservation> resource;
};

// What a node's executor has learned of its own state for a request held in its list. A node's
// state for a request only moves on, so a request once seen past AwaitingResources is never
// reserved there again, and one seen Completed stays so. The marks belong to the list entry and
// are held beside it (RequestEntries::marks): a copy of the entries (into another node's list)
// starts unmarked, a move (a walk taking the entries out and putting them back) keeps them.
struct ExecutorMarks {
    bool past_initial = false;
    bool past_reserve = false;
    bool completed = false;
    // The execute walk found the node's state not yet reserved (no record, Initial or
    // AwaitingResources); it stands until the executor next gives the entry to one of the node's
    // other hooks, the only ones that move such a state (a node whose execute is not asked for
    // those requests moves its state of a request only in its own hooks, with that request's entry).
    bool unreserved = false;

    ExecutorMarks() = default;
    ExecutorMarks(const ExecutorMarks&) noexcept {}
    ExecutorMarks& operator=(const ExecutorMarks&) noexcept {
        past_initial = past_reserve = completed = unreserved = false;
        return *this;
    }
    ExecutorMarks(ExecutorMarks&&) noexcept = default;
    ExecutorMarks& operator=(ExecutorMarks&&) noexcept = default;
};

// What a node's own hooks noted on an entry of its list, for their next call with it (a source
// notes what a waiting request waits for). Like the marks, a copy starts empty and a move keeps it.
struct NodeNote {
    std::uint64_t stamp = 0;  // 0: nothing noted
    std::int64_t value = 0;
    const void* subject = nullptr;

    NodeNote() = default;
    NodeNote(const NodeNote&) noexcept {}
    NodeNote& operator=(const NodeNote&) noexcept {
        stamp = 0;
        value = 0;
        subject = nullptr;
        return *this;
    }
    NodeNote(NodeNote&&) noexcept = default;
    NodeNote& operator=(NodeNote&&) noexcept = default;
};

// One node's working copy of a shared request. Used by one thread at a time. Request lists move
// their entries by their bytes (RequestEntries): a member added here must not point into the
// entry itself (no std::string, std::list or self-referring value; a heap-held one is fine).
class LocalRequest {
public:
    // The request's global timestamp as the local one; all lists empty.
    static LocalRequest new_with_global(SharedRequest request);
    LocalRequest(SharedRequest request);  // NOLINT

    const SharedRequest& request() const noexcept { return request_; }
    RwLocked<Request>::ReadGuard read_request() const { return request_->read(); }
    // The request's id and duration, fixed at its creation: read without its lock.
    const RequestId& request_id() const noexcept { return request_id_; }
    std::uint64_t duration() const noexcept { return duration_; }
    RwLocked<Request>::WriteGuard write_request() const { return request_->write(); }
    // Request::query_request_state_for_node, read from the request's state mirror without its lock
    // (under the lock for a node recorded past the mirrored ones). Inline: the walks ask it for
    // every request of every node's list on every pass.
    std::optional<RequestState> query_request_state_for_node(const NodeId& node) const {
        bool beyond = false;
        std::optional<RequestState> state = state_mirror_->find(node, beyond);
        if (state || !beyond) return state;
        return query_request_state_past_mirror(node);
    }
    // The same, with the mirror's record looked for at `place` first (RequestStateMirror::find).
    std::optional<RequestState> query_request_state_for_node(const NodeId& node, std::size_t& place) const {
        bool beyond = false;
        std::optional<RequestState> state = state_mirror_->find(node, place, beyond);
        if (state || !beyond) return state;
        return query_request_state_past_mirror(node);
    }
    // The shared request's state mirror, reached without its lock.
    const RequestStateMirror& state_mirror() const noexcept { return *state_mirror_; }
    // Starts loading what query_request_state_for_node reads first, for a walk that asks it of
    // the entries after this one.
    void prefetch_state() const noexcept { __builtin_prefetch(state_mirror_); }
    // Starts loading the entry's own field the walks read of it (where its state is), for a walk
    // that reaches it later.
    void prefetch_entry() const noexcept { __builtin_prefetch(&state_mirror_); }

    std::span<const ResourceEntry> reserved_resources() const noexcept {
        return {resources_.data(), reserved_count_};
    }
    std::span<const ResourceEntry> produced_resources() const noexcept {
        return std::span<const ResourceEntry>(resources_).subspan(reserved_count_);
    }
    const DomainList& required_domains() const noexcept { return required_domains_; }
    const DomainList& blocked_domains() const noexcept { return blocked_domains_; }

    // The key: local_ns from the local timestamp, the rest fixed at the request's creation and
    // kept here, so that the lists' inserts take no lock of the request.
    RequestOrderKey order_key() const;

    // One reservation attempt under `tag`: the domain's identifier joins the required list; an
    // existing reservation under the tag stands; otherwise `reserve()` is asked, and an answer that
    // exposes IResourceReservation is kept, while no answer (or another object) marks the domain
    // blocked.
    template <class Reserve>
    void try_reserve_with(std::string_view tag, const InterfaceId& domain_id, Reserve&& reserve) {
        required_domains_.push_back(domain_id);
        if (query_reserved_resource_by_tag(tag)) return;
        auto answer = reserve();
        if (auto reservation = as_reservation(std::move(answer))) {
            add_reserved(ResourceEntry{tag, std::move(reservation)});
        } else {
            blocked_domains_.push_back(domain_id);
        }
    }
    // Memory from a host memory or media domain, under "memory" in the nodes.
    void try_reserve(std::string_view tag, IHostMemoryLedgerDomain& domain, std::uint64_t byte_count);
    void try_reserve(std::string_view tag, IFfmpegHostDomain& domain, std::uint64_t byte_count);
    // A zero-filled heap buffer (an IHostHeapAllocation), under "memory" in the source nodes.
    void try_reserve(std::string_view tag, IHostHeapAllocatorDomain& domain, std::uint64_t byte_count);
    // A task slot, under "task_slot" in the nodes.
    void try_reserve(std::string_view tag, ITaskExecutorDomain& domain);
    // A resource the caller holds itself (the placeholder's "template"): kept only when `available`
    // and `held` is present.
    void try_reserve(std::string_view tag, const InterfaceId& domain_id,
                     const std::shared_ptr<IUnknown>& held, bool available);

    // A domain the request needs at this node without a reservation of its own (a task slot kept by
    // the node), and a domain that cannot serve it now.
    void require_domain(const InterfaceId& domain_id) { required_domains_.push_back(domain_id); }
    void block_domain(const InterfaceId& domain_id) { blocked_domains_.push_back(domain_id); }

    // Closes the reserve phase for `node`: the phase lists are emptied whatever happens; the node
    // becomes AwaitingResources (with its blocked list stored) or Resourced on the request.
    KestrelResult<void> finalize_reservations(const NodeId& node);

    void push_reserved_resource_tagged(std::string_view tag, std::shared_ptr<IResourceReservation> resource);
    // The reservation under the tag, an empty pointer for none; it stands until the reserved
    // resources next change.
    const std::shared_ptr<IResourceReservation>& query_reserved_resource_by_tag(std::string_view tag) const;
    std::shared_ptr<IResourceReservation> release_reserved_resource_by_tag(std::string_view tag);
    std::shared_ptr<IResourceReservation> pop_front_reserved_resource();
    std::vector<std::shared_ptr<IResourceReservation>> release_reserved_resources();
    // Lets the reserved resources go, in order, for a caller that has no use for them.
    void drop_reserved_resources() noexcept;

    void push_produced_resource(std::shared_ptr<IResourceReservation> resource);
    std::vector<std::shared_ptr<IResourceReservation>> get_produced_resources() const;
    std::vector<std::shared_ptr<IResourceReservation>> release_produced_resources();

private:
    friend class RequestList;
    LocalRequest(SharedRequest request, const RequestStateMirror* mirror, const RequestId& id,
                 Timestamp local, std::uint64_t duration, std::uint64_t counter)
        : state_mirror_(mirror),
          local_timestamp(local),
          request_(std::move(request)),
          request_id_(id),
          global_micros_(local.microseconds()),
          global_ns_(local.nanosecond_key()),
          duration_(duration),
          counter_(counter) {}
    static std::shared_ptr<IResourceReservation> as_reservation(const std::shared_ptr<IUnknown>& object);
    // An answer that is a reservation by its type still has to say so; it needs no cast.
    template <std::derived_from<IResourceReservation> T>
    static std::shared_ptr<IResourceReservation> as_reservation(std::shared_ptr<T> object) {
        if (!object || !object->query_interface(IResourceReservation::IID)) return nullptr;
        return object;
    }
    // Adds a reserved resource after the others.
    void add_reserved(ResourceEntry entry);
    // The state of a node recorded past the mirrored ones, under the request's lock.
    std::optional<RequestState> query_request_state_past_mirror(const NodeId& node) const;

    // The reserved resources, then the produced ones, in one array: a node mostly lets its
    // reservations go and then produces, and the produced ones take the room the reserved left.
    // Its room is made for kResourceRoom at the first, from the recycled blocks of that room.
    static constexpr std::size_t kResourceRoom = 4;

    // The fields, those a walk reads of every entry first: with the entry's key before them they
    // share the entry's first cache line (RequestEntries keeps its entries on line bounds).
    // The shared request's mirror, which lives as long as the request does.
    const RequestStateMirror* state_mirror_ = nullptr;

public:
    // The holding list's insertion count when this entry was inserted (RequestList::insert sets it):
    // a reader that has seen the list up to some count passes over the entries at or below it.
    std::uint64_t list_insertion = 0;
    Timestamp local_timestamp;

private:
    SharedRequest request_;
    RequestId request_id_;
    // The request's global time in microseconds and its duration, fixed at its creation: kept here
    // for the list's content hash. Its global time as a key and its counter, likewise, for the key.
    std::int64_t global_micros_ = 0;
    std::int64_t global_ns_ = 0;
    std::uint64_t duration_ = 1;
    std::uint64_t counter_ = 0;
    std::vector<ResourceEntry, RecyclingAllocator<ResourceEntry, kResourceRoom>> resources_;
    DomainList required_domains_;
    DomainList blocked_domains_;

public:
    // Read and written by the node's own hooks only.
    NodeNote node_note;
    // The output pin the request came through, recorded by the node on its first reserve with one.
    std::optional<Uuid> requesting_pin_id;

private:
    // Beside the pin's 17 bytes, in what would be their padding.
    std::uint32_t reserved_count_ = 0;
};

// ------------------------------------------------------------------ request lists

struct RequestListStatus {
    // 0 nothing changed, 1 added, 2 removed, 3 both; relative to the status passed in.
    std::uint64_t change = 0;
    std::uint64_t added_requests_hash = 0;
    std::uint64_t removed_requests_hash = 0;
    friend bool operator==(const RequestListStatus&, const RequestListStatus&) = default;
};

// The two running digests of a list: SipHash-1-3 with the key (0, 0) over every id recorded, in
// order, never reset.
class RequestListStatusHasher {
public:
    std::uint64_t added_requests_hash = 0;
    std::uint64_t removed_requests_hash = 0;

    void update_added_requests_hash(const RequestId& id);
    // A removed id fed to the removals digest, whose value is brought up to date by
    // refresh_removed_requests_hash (then once for several ids: a list taking out a few at once
    // under its lock shows only the last value, and each refresh is four rounds of the hash).
    void feed_removed_request(const RequestId& id) noexcept;
    void refresh_removed_requests_hash() noexcept;

private:
    velmora::SipHasher13 added_;
    velmora::SipHasher13 removed_;
    bool removed_fed_ = false;  // ids fed since the last refresh
};

// A request list's entries in key order, in one array whose live part may start past its front:
// the oldest requests leave a list first, and taking out or putting in an entry moves the entries
// on its shorter side only, none at the front. The spent slots in front are reused by the next
// insert near the front, and reclaimed when the array would otherwise grow while they are many
// (at least half as many as the entries) or the list empties.
// Each entry's executor marks are held in a second array in step with the first, four bytes an
// entry: the walks read every entry's marks on every pass, and most entries are passed over on
// them alone, without a read of the entry. A third array holds four bytes of each entry's id, in
// which a search by id goes through a list's entries a cache line for sixteen of them.
//
// Entries are moved within and between the arrays by their bytes: an entry holds its request and
// resources through std::shared_ptr, std::vector and std::optional members and plain values, none
// of which points into the entry itself, so its bytes at another place are the same entry (and
// the place it left holds nothing to destroy). A list adds and takes out requests on every pass,
// and moving the entries beside them one by one cost a move assignment of every member of each.
class RequestEntries {
public:
    using value_type = std::pair<RequestOrderKey, LocalRequest>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    RequestEntries() = default;
    // The entries, unmarked.
    RequestEntries(const RequestEntries& other);
    RequestEntries(RequestEntries&& other) noexcept
        : entries_(std::exchange(other.entries_, nullptr)),
          marks_(std::exchange(other.marks_, nullptr)),
          id_tags_(std::exchange(other.id_tags_, nullptr)),
          head_(std::exchange(other.head_, 0)),
          end_(std::exchange(other.end_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    RequestEntries& operator=(const RequestEntries& other) {
        if (this != &other) *this = RequestEntries(other);
        return *this;
    }
    RequestEntries& operator=(RequestEntries&& other) noexcept {
        if (this == &other) return *this;
        if (entries_ != nullptr) release();
        entries_ = std::exchange(other.entries_, nullptr);
        marks_ = std::exchange(other.marks_, nullptr);
        id_tags_ = std::exchange(other.id_tags_, nullptr);
        head_ = std::exchange(other.head_, 0);
        end_ = std::exchange(other.end_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }
    ~RequestEntries() {
        if (entries_ != nullptr) release();
    }

    iterator begin() noexcept { return entries_ + head_; }
    iterator end() noexcept { return entries_ + end_; }
    const_iterator begin() const noexcept { return entries_ + head_; }
    const_iterator end() const noexcept { return entries_ + end_; }
    std::size_t size() const noexcept { return end_ - head_; }
    bool empty() const noexcept { return end_ == head_; }

    // The marks of the entry at `index` (from begin()), and of all of them in entry order.
    ExecutorMarks& marks(std::size_t index) noexcept { return marks_[head_ + index]; }
    const ExecutorMarks& marks(std::size_t index) const noexcept { return marks_[head_ + index]; }
    std::span<ExecutorMarks> all_marks() noexcept { return {marks_ + head_, size()}; }

    // The entry of the id, end() for none, found by a read of the id tags in order; only among the
    // `count` entries from index `from` when given.
    const_iterator find_id(const RequestId& id, std::size_t from = 0,
                           std::size_t count = static_cast<std::size_t>(-1)) const noexcept {
        const std::uint32_t tag = id_tag(id);
        const std::size_t last = from < size() ? head_ + from + std::min(count, size() - from) : end_;
        for (std::size_t at = head_ + from; at < last; ++at) {
            if (id_tags_[at] == tag && entries_[at].first.request_id == id) return entries_ + at;
        }
        return end();
    }

    void reserve(std::size_t count);
    // Adds an entry at the end with the marks given.
    void push_back(value_type&& entry, ExecutorMarks&& marks);
    // Puts an entry before `at`, unmarked, moved or copied in place; the pointer to it.
    iterator emplace(const_iterator at, const RequestOrderKey& key, LocalRequest&& request);
    iterator emplace(const_iterator at, const RequestOrderKey& key, const LocalRequest& request);
    // Takes the entry at `at` out and lets it go.
    void erase(iterator at);
    // Takes out the entries at `places` (indices from begin(), each once, in any order; sorted
    // here), whose slots hold nothing the caller has not let go already: the entries between them
    // close up in one move each, on the side of the fewer.
    void close_up(std::span<std::size_t> places) noexcept;
    // Moves the other's entries, with their marks, after the last of these; the other is left empty.
    void append(RequestEntries&& other);

private:
    // Slots [head_, end_) of the arrays hold the entries, their marks and their ids' tags; the
    // others are raw. The marks and the tags share one block, the marks first.
    value_type* entries_ = nullptr;
    ExecutorMarks* marks_ = nullptr;
    std::uint32_t* id_tags_ = nullptr;
    std::size_t head_ = 0;  // the spent slots before the first entry
    std::size_t end_ = 0;
    std::size_t capacity_ = 0;

    // The first four bytes of the id, which a v4 id draws at random.
    static std::uint32_t id_tag(const RequestId& id) noexcept {
        std::uint32_t tag = 0;
        std::memcpy(&tag, id.bytes.data(), sizeof(tag));
        return tag;
    }
    // Destroys the entries and lets the arrays go.
    void release() noexcept;
    // Moves `count` entries and their marks from slot `from` to slot `to` by their bytes (the two
    // runs may overlap); the slots they left are raw.
    void relocate(std::size_t to, std::size_t from, std::size_t count) noexcept;
    // Makes room for one more entry after the last: the entries go to the front when the array is
    // full and has at least half as many spent slots as entries, else into a larger array.
    void make_room_at_end();
    // Opens a raw slot before the entry at `index` (from begin()), moving the entries on its
    // shorter side; the slot's place in the arrays.
    std::size_t open_slot(std::size_t index);
    // Puts the entry's marks and id tag beside it, at the place open_slot gave.
    iterator mark_placed(std::size_t place) noexcept;
    // Moves the entries into arrays of `capacity` slots, from their front.
    void regrow(std::size_t capacity);
};

class RequestList;
using SharedRequestList = std::shared_ptr<RwLocked<RequestList>>;

class RequestList {
public:
    // Sorted by key, one entry per key. A flat array: the walks go through every entry of every
    // node's list on each pass, and a list holds a few dozen at most.
    using Requests = RequestEntries;

    // Empty, with its own fresh ledger.
    RequestList();
    static SharedRequestList new_shared();

    // Adds a request; the same id again keeps the entry already held but still feeds the additions
    // digest, and takes the id out of the removed set. A copy is made in the entry's place.
    void insert(const LocalRequest& request);
    // The same for an entry of another list, under that list's key (the request's order_key()):
    // a list merging another's entries has their keys already.
    void insert(const RequestOrderKey& key, const LocalRequest& request);
    void insert(LocalRequest&& request);
    void insert(const SharedRequest& request);
    const LocalRequest* find_request(const RequestId& id) const;
    LocalRequest* find_request(const RequestId& id);
    // Takes the request out; nothing when the id is not here or its request is out on a walk.
    std::optional<LocalRequest> remove_request(const RequestId& id);
    // Takes out each request as remove_request would, in the order given, and lets them go: the
    // list, its removals and its digests end as after those calls one by one, and the entries
    // left move once for the lot.
    void remove_requests(std::span<const RequestId> ids);
    // Takes the request out without recording a removal: readers of this list no longer see it,
    // while a list that merged it keeps it until its removal is recorded here (adopt_removals).
    std::optional<LocalRequest> release_request(const RequestId& id);
    // A removal is kept while its request exists: once the request is gone no list can hold it, so
    // no route of it can be waiting on the answer, and the list forgets the id.
    bool was_request_removed(const RequestId& id) const {
        return removed_filter_.may_hold(id) && removed_.contains(id);
    }
    // Records removals made in another list; ids still held here are skipped. Given with their
    // requests, the removals are forgotten once the requests are gone; given by id only, they are
    // kept for as long as the list lives.
    void adopt_removals(const std::vector<std::pair<RequestId, SharedRequest>>& removals);
    void adopt_removals(const std::vector<RequestId>& ids);

    // The requests in key order; a walker takes them out (the list keeps its index and removals),
    // and returns them with put_back_requests.
    const Requests& requests() const noexcept { return requests_; }
    Requests take_requests();
    // Entries inserted during the walk replace taken entries of equal key, and a taken entry whose
    // request was inserted again meanwhile and then removed or released stays out: the list ends
    // as if the entries had never left it. `taken` is left empty.
    void put_back_requests(Requests&& taken);

    const SharedDomainLedger& shared_ledger() const noexcept { return shared_ledger_; }
    void set_shared_ledger(SharedDomainLedger ledger) { shared_ledger_ = std::move(ledger); }

    // Inline: the routes ask it of their lists on every pass.
    RequestListStatus get_status(const RequestListStatus& previous) const noexcept {
        RequestListStatus out;
        out.added_requests_hash = status_.added_requests_hash;
        out.removed_requests_hash = status_.removed_requests_hash;
        const bool added = out.added_requests_hash != previous.added_requests_hash;
        const bool removed = out.removed_requests_hash != previous.removed_requests_hash;
        out.change = (added ? 1u : 0u) | (removed ? 2u : 0u);
        return out;
    }
    // Over every request in key order: id, global time in microseconds, duration (XXH3-64);
    // cached until the next insert or removal. While entries are out on a walk it is of those
    // left, and not cached.
    std::uint64_t get_content_hash();
    // The cached hash, readable under the shared lock; nothing after an insert or removal.
    std::optional<std::uint64_t> cached_content_hash() const noexcept { return content_hash_; }

    std::size_t size() const noexcept { return index_.size(); }
    // How many inserts the list has taken, whether or not they added an entry.
    std::uint64_t insertion_count() const noexcept { return insertions_; }
    // The ids that entered the removed set, in order, numbered from the list's first removal; a
    // reader that has seen the first `from` looks at the rest only. Of them the list keeps those
    // still removed and whose request may still exist, each id once at its latest removal: a
    // reader only acts on an id the list still reports removed, and one that had seen its earlier
    // removal has not seen this one.
    std::span<const RequestId> removals_since(std::size_t from) const noexcept;
    std::size_t removal_count() const noexcept { return removals_logged_; }
    // How many removals are kept (the removed set holds no more ids than this).
    std::size_t kept_removal_count() const noexcept { return removal_log_.size(); }

private:
    std::optional<std::uint64_t> content_hash_;
    std::vector<std::uint8_t> content_bytes_;  // reused by get_content_hash
    RequestIdTable<RequestOrderKey> index_;
    // The removed ids, each with the number of its latest removal.
    RequestIdTable<std::size_t> removed_;
    // Every id of removed_, and some it no longer holds: an insert, nearly always of an id never
    // removed here, looks in removed_ only for an id the filter lets through.
    RequestIdFilter removed_filter_;
    SharedDomainLedger shared_ledger_;
    Requests requests_;
    RequestListStatusHasher status_;
    std::uint64_t insertions_ = 0;
    // The kept removals, side by side: the id, its number among all removals, and the request
    // (empty for an id adopted without one, kept then).
    std::vector<RequestId> removal_log_;
    std::vector<std::size_t> removal_numbers_;
    std::vector<std::weak_ptr<RwLocked<Request>>> removal_requests_;
    std::size_t removals_logged_ = 0;
    std::size_t next_removal_sweep_ = kFirstRemovalSweep;
    static constexpr std::size_t kFirstRemovalSweep = 32;
    // The walks whose entries are out (taken and not yet put back), and whether an id left the
    // index while any was: a taken entry may have lost its id then (drop_unindexed).
    std::size_t walks_out_ = 0;
    bool unindexed_on_walk_ = false;
    // put_back_requests with entries inserted during the walk (`taken` not empty).
    [[gnu::noinline]] void merge_back(Requests& taken);
    // Lets go of the entries whose ids the index no longer holds: taken entries whose requests
    // were inserted again during their walk and then taken out.
    [[gnu::noinline]] void drop_unindexed();
    // insert of a copy or a move, under the request's key.
    template <class Local>
    void insert_local(const RequestOrderKey& key, Local&& request);
    static constexpr std::size_t kNotHeld = static_cast<std::size_t>(-1);
    // A list this short is searched by its entries' id tags side by side, where the index's slots
    // and then the search by key would land on scattered memory.
    static constexpr std::size_t kScannedListLength = 32;
    // The index (from the entries' first) of the id's entry, taken out of the index; kNotHeld, with
    // nothing changed, for an id not here or out on a walk. The few entries from `likely` on are
    // tried first.
    std::size_t unindex(const RequestId& id, std::size_t likely);
    // The removed set, the removal log and the removals digest take in a removal of the id; the
    // caller refreshes the digest (RequestListStatusHasher::refresh_removed_requests_hash).
    void record_removal(const RequestId& id, const SharedRequest& request);
    void log_removal(const RequestId& id, const SharedRequest& request);
    // Records one removal made in another list, unless the id is held here; the caller refreshes
    // the digest.
    void adopt_removal(const RequestId& id, const SharedRequest& request);
    // Drops the kept removals of requests that are gone, of ids taken back since, and all but the
    // latest of an id's.
    void sweep_removals();
};

extern template class RequestIdTable<RequestOrderKey>;
extern template class RequestIdTable<std::size_t>;
extern template class RequestIdTable<std::vector<Uuid>>;

}  // namespace kestrel
