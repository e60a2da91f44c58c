#include "kestrel/kestrel-interfaces/requests.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <xxhash.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/core_support.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-interfaces/request_id_table_impl.hpp"

namespace kestrel {

// ------------------------------------------------------------------ request ids

void XorFoldHasher::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, 8);
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
        state_ ^= word;
        bytes += n;
        size -= n;
    }
}

template class RequestIdTable<RequestOrderKey>;
template class RequestIdTable<std::size_t>;
template class RequestIdTable<std::vector<Uuid>>;

// ------------------------------------------------------------------ request states

namespace {

constexpr std::string_view kStateNames[] = {"Initial",        "AwaitingResources", "Resourced",
                                            "AwaitingInputs", "Executing",         "Completed",
                                            "Canceling",      "Canceled",          "Failed"};

constexpr bool transition_listed(RequestState from, RequestState to) noexcept {
    using S = RequestState;
    switch (from) {
        case S::Initial:
            return to == S::AwaitingResources || to == S::Resourced || to == S::Canceling ||
                   to == S::Canceled || to == S::Failed;
        case S::AwaitingResources:
            return to == S::Resourced || to == S::Canceling || to == S::Canceled || to == S::Failed;
        case S::Resourced:
            return to == S::AwaitingInputs || to == S::Executing || to == S::Canceling || to == S::Canceled ||
                   to == S::Failed;
        case S::AwaitingInputs:
            return to == S::Executing || to == S::Canceling || to == S::Canceled || to == S::Failed;
        case S::Executing:
            return to == S::Completed || to == S::Canceling || to == S::Canceled || to == S::Failed;
        case S::Canceling: return to == S::Canceled || to == S::Failed;
        case S::Completed:
        case S::Canceled:
        case S::Failed: return to == S::Initial;
    }
    return false;
}

// The moves listed above, a bit for each state moved to in a word for each state moved from:
// every state move of every request asks, and a lookup is a few instructions where the cases were
// a chain of tests.
constexpr std::size_t kStateCount = std::size(kStateNames);
constexpr std::array<std::uint16_t, kStateCount> kAllowedMoves = [] {
    std::array<std::uint16_t, kStateCount> moves{};
    for (std::size_t from = 0; from < kStateCount; ++from) {
        for (std::size_t to = 0; to < kStateCount; ++to) {
            if (transition_listed(static_cast<RequestState>(from), static_cast<RequestState>(to)))
                moves[from] = static_cast<std::uint16_t>(moves[from] | (1u << to));
        }
    }
    return moves;
}();

bool transition_allowed(RequestState from, RequestState to) noexcept {
    const auto row = static_cast<std::size_t>(from);
    const auto column = static_cast<std::size_t>(to);
    return row < kStateCount && column < kStateCount && ((kAllowedMoves[row] >> column) & 1u) != 0;
}

// NodeRequestUpdates::update_state's answer to a move the transition table refuses.
[[gnu::noinline]] KestrelResult<void> refused_move(RequestState current, RequestState state) {
    return std::unexpected(
        make_error(ErrorType::InvalidState,
                   fmt::format("Invalid state transition: {} -> {}", debug(current), debug(state)),
                   "kestrel_core::request::NodeRequestUpdates::update_state"));
}

// Records the move of NodeRequestUpdates::update_state from `current`, the record's current state,
// stamped with now(), which is read only for a move that is recorded.
template <class Now>
KestrelResult<void> record_move(NodeRequestUpdates& updates, RequestState current, RequestState state,
                                Now&& now) {
    if (state == current) return {};
    if (!transition_allowed(current, state)) return refused_move(current, state);
    updates.history.push_back(RequestStateEntry{now(), state});
    return {};
}

}  // namespace

std::string_view debug(RequestState state) noexcept {
    auto i = static_cast<std::size_t>(state);
    return i < std::size(kStateNames) ? kStateNames[i] : std::string_view("?");
}

std::int64_t request_clock_ms() {
    const std::uint64_t now = get_current_time_ms();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(now, kMax));
}

RequestHistory::RequestHistory(std::vector<RequestStateEntry> entries) : size_(entries.size()) {
    if (size_ <= kHeld) {
        std::copy(entries.begin(), entries.end(), held_.begin());
    } else {
        spilled_ = std::move(entries);
    }
}

void RequestHistory::push_back(const RequestStateEntry& entry) {
    if (size_ < kHeld) {
        held_[size_++] = entry;
        return;
    }
    if (spilled_.empty()) {
        spilled_.reserve(2 * kHeld);
        spilled_.assign(held_.begin(), held_.end());
    }
    spilled_.push_back(entry);
    ++size_;
}

RequestState NodeRequestUpdates::current_state() const noexcept {
    return history.empty() ? RequestState::Initial : history.back().state;
}

KestrelResult<void> NodeRequestUpdates::update_state(RequestState state) {
    return record_move(*this, current_state(), state, &request_clock_ms);
}

// ------------------------------------------------------------------ requests

RequestStateMirror::RequestStateMirror(const RequestStateMirror& other) noexcept { *this = other; }

RequestStateMirror& RequestStateMirror::operator=(const RequestStateMirror& other) noexcept {
    if (this == &other) return *this;
    const std::size_t count = other.count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        nodes_[i] = other.nodes_[i];
        states_[i].store(other.states_[i].load(std::memory_order_acquire), std::memory_order_relaxed);
    }
    count_.store(count, std::memory_order_release);
    produced_changes_.store(other.produced_changes(), std::memory_order_release);
    return *this;
}

void RequestStateMirror::add(const NodeId& node, RequestState state) noexcept {
    const std::size_t count = count_.load(std::memory_order_relaxed);
    if (count == kNodes) return;
    nodes_[count] = node;
    states_[count].store(state, std::memory_order_relaxed);
    count_.store(count + 1, std::memory_order_release);
}

void RequestStateMirror::set(std::size_t index, RequestState state) noexcept {
    if (index < kNodes) states_[index].store(state, std::memory_order_release);
}

Request::Request(std::shared_ptr<Semaphore> semaphore, std::uint64_t counter, Timestamp global_timestamp,
                 std::uint64_t duration)
    : request_id_(RequestId::new_v4()),
      counter_(counter),
      global_timestamp_(global_timestamp),
      duration_(std::max<std::uint64_t>(duration, 1)),
      created_ms_(request_clock_ms()),
      semaphore_(std::move(semaphore)) {}

SharedRequest Request::new_shared(std::shared_ptr<Semaphore> semaphore, std::uint64_t counter,
                                  Timestamp global_timestamp, std::uint64_t duration) {
    return std::allocate_shared<RwLocked<Request>>(RecyclingAllocator<RwLocked<Request>>(),
                                                   std::move(semaphore), counter, global_timestamp, duration);
}

static_assert(std::is_nothrow_move_constructible_v<NodeRecords::value_type>);

NodeRequestUpdates& NodeRecords::emplace_back(const NodeId& node) {
    if (size_ < kHeld) {
        auto* record = ::new (static_cast<void*>(held() + size_))
            value_type(std::piecewise_construct, std::forward_as_tuple(node), std::forward_as_tuple());
        ++size_;
        return record->second;
    }
    if (spilled_.empty()) {
        // The held records move out and end there: the room reserved takes them and the new one
        // with no reallocation, and their moves do not throw.
        spilled_.reserve(2 * kHeld);
        value_type* const records = held();
        for (std::size_t i = 0; i < kHeld; ++i) spilled_.push_back(std::move(records[i]));
        std::destroy_n(records, kHeld);
    }
    auto& record =
        spilled_.emplace_back(std::piecewise_construct, std::forward_as_tuple(node), std::forward_as_tuple());
    ++size_;
    return record.second;
}

NodeRequestUpdates& Request::add_node_record(const NodeId& node, std::int64_t now) {
    NodeRequestUpdates& fresh = node_updates_.emplace_back(node);
    fresh.history.push_back(RequestStateEntry{now, RequestState::Initial});
    return fresh;
}

// Inline: every state move and domain record of a request looks its node up.
[[gnu::always_inline]] inline std::size_t Request::record_of(const NodeId& node) const noexcept {
    // The mirror holds the first min(records, kNodes) records' nodes, in record order: a place
    // below kNodes is the node's record, or the count of records when it has none.
    const std::size_t mirrored = state_mirror_.place_of(node);
    if (mirrored < RequestStateMirror::kNodes) return mirrored;
    for (std::size_t i = RequestStateMirror::kNodes; i < node_updates_.size(); ++i) {
        if (same_uuid(node_updates_[i].first, node)) return i;
    }
    return node_updates_.size();
}

NodeRequestUpdates* Request::find_node(const NodeId& node) noexcept {
    const std::size_t at = record_of(node);
    return at < node_updates_.size() ? &node_updates_[at].second : nullptr;
}

const NodeRequestUpdates* Request::find_node(const NodeId& node) const noexcept {
    const std::size_t at = record_of(node);
    return at < node_updates_.size() ? &node_updates_[at].second : nullptr;
}

KestrelResult<void> Request::update_state_for_node(const NodeId& node, RequestState state) {
    const std::size_t at = record_of(node);
    if (at < node_updates_.size() && at < RequestStateMirror::kNodes) {
        // A mirrored record's current state is read from the mirror rather than from the end of
        // its history: a move to the state it holds touches no record.
        const RequestState current = state_mirror_.state_at(at);
        if (state == current) return {};
        auto moved = record_move(node_updates_[at].second, current, state, &request_clock_ms);
        if (moved) state_mirror_.set(at, state);
        return moved;
    }
    if (at < node_updates_.size()) return node_updates_[at].second.update_state(state);
    // A move refused from Initial leaves the node without a record. The record and the move it
    // starts with share one reading of the clock.
    if (state != RequestState::Initial && !transition_allowed(RequestState::Initial, state))
        return refused_move(RequestState::Initial, state);
    const std::int64_t now = request_clock_ms();
    NodeRequestUpdates& fresh = add_node_record(node, now);
    if (state != RequestState::Initial) fresh.history.push_back(RequestStateEntry{now, state});
    state_mirror_.add(node, state);
    return {};
}

std::optional<RequestState> Request::query_request_state_for_node(const NodeId& node) const {
    bool beyond = false;
    if (std::optional<RequestState> mirrored = state_mirror_.find(node, beyond)) return mirrored;
    if (!beyond) return std::nullopt;
    for (std::size_t i = RequestStateMirror::kNodes; i < node_updates_.size(); ++i) {
        if (same_uuid(node_updates_[i].first, node)) return node_updates_[i].second.current_state();
    }
    return std::nullopt;
}

void Request::set_required_resource_domains_for_node(const NodeId& node, DomainList domains) {
    if (NodeRequestUpdates* existing = find_node(node)) {
        if (existing->required_domains.empty()) existing->required_domains = std::move(domains);
        return;
    }
    NodeRequestUpdates& fresh = add_node_record(node, request_clock_ms());
    fresh.required_domains = std::move(domains);
    state_mirror_.add(node, RequestState::Initial);
}

void Request::set_blocked_resource_domains_for_node(const NodeId& node, DomainList domains) {
    if (NodeRequestUpdates* existing = find_node(node)) existing->blocked_domains = std::move(domains);
}

std::optional<std::vector<InterfaceId>> Request::query_required_resource_domains_for_node(
    const NodeId& node) const {
    const NodeRequestUpdates* updates = find_node(node);
    if (!updates) return std::nullopt;
    return std::vector<InterfaceId>(updates->required_domains.begin(), updates->required_domains.end());
}

std::optional<std::vector<InterfaceId>> Request::query_blocked_resource_domains_for_node(
    const NodeId& node) const {
    const NodeRequestUpdates* updates = find_node(node);
    if (!updates) return std::nullopt;
    return std::vector<InterfaceId>(updates->blocked_domains.begin(), updates->blocked_domains.end());
}

KestrelResult<void> Request::notify() const {
    auto signaled = semaphore_->signal();
    if (!signaled) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("Failed to notify request: remaining={}", signaled.error().room),
                       "kestrel_core::request::Request::notify"));
    }
    return {};
}

// ------------------------------------------------------------------ local requests

std::string RequestOrderKey::debug() const {
    return fmt::format("RequestOrderKey {{ local_ns: {}, counter: {}, global_ns: {}, request_id: {} }}",
                       local_ns, counter, global_ns, request_id.display());
}

LocalRequest::LocalRequest(SharedRequest request) : LocalRequest(new_with_global(std::move(request))) {}

LocalRequest LocalRequest::new_with_global(SharedRequest request) {
    // The id, times, length and counter are fixed at the request's creation, and its mirror lives
    // where it was made: none needs the request's lock.
    const Request& fixed = request->unguarded();
    return LocalRequest(std::move(request), &fixed.state_mirror(), fixed.request_id(),
                        fixed.global_timestamp(), fixed.duration(), fixed.counter());
}

std::optional<RequestState> LocalRequest::query_request_state_past_mirror(const NodeId& node) const {
    return request_->read()->query_request_state_for_node(node);
}

RequestOrderKey LocalRequest::order_key() const {
    return RequestOrderKey{local_timestamp.nanosecond_key(), counter_, global_ns_, request_id_};
}

std::shared_ptr<IResourceReservation> LocalRequest::as_reservation(const std::shared_ptr<IUnknown>& object) {
    if (!object || !object->query_interface(IResourceReservation::IID)) return nullptr;
    return std::dynamic_pointer_cast<IResourceReservation>(object);
}

void LocalRequest::try_reserve(std::string_view tag, IHostMemoryLedgerDomain& domain,
                               std::uint64_t byte_count) {
    try_reserve_with(tag, domain.get_primary_interface_id(),
                     [&] { return domain.reserve_memory(byte_count); });
}

void LocalRequest::try_reserve(std::string_view tag, IFfmpegHostDomain& domain, std::uint64_t byte_count) {
    try_reserve_with(tag, domain.get_primary_interface_id(),
                     [&] { return domain.reserve_memory(byte_count); });
}

void LocalRequest::try_reserve(std::string_view tag, IHostHeapAllocatorDomain& domain,
                               std::uint64_t byte_count) {
    try_reserve_with(tag, domain.get_primary_interface_id(),
                     [&] { return domain.allocate_memory(byte_count); });
}

void LocalRequest::try_reserve(std::string_view tag, ITaskExecutorDomain& domain) {
    try_reserve_with(tag, domain.get_primary_interface_id(), [&] { return domain.reserve_task_slot(); });
}

void LocalRequest::try_reserve(std::string_view tag, const InterfaceId& domain_id,
                               const std::shared_ptr<IUnknown>& held, bool available) {
    try_reserve_with(tag, domain_id, [&] { return available ? held : nullptr; });
}

KestrelResult<void> LocalRequest::finalize_reservations(const NodeId& node) {
    DomainList required = std::exchange(required_domains_, {});
    DomainList blocked = std::exchange(blocked_domains_, {});
    auto request = request_->write();
    request->set_required_resource_domains_for_node(node, std::move(required));
    if (blocked.empty()) return request->update_state_for_node(node, RequestState::Resourced);
    auto moved = request->update_state_for_node(node, RequestState::AwaitingResources);
    if (moved) request->set_blocked_resource_domains_for_node(node, std::move(blocked));
    return moved;
}

void LocalRequest::add_reserved(ResourceEntry entry) {
    if (resources_.capacity() == 0) resources_.reserve(kResourceRoom);
    resources_.insert(resources_.begin() + static_cast<std::ptrdiff_t>(reserved_count_), std::move(entry));
    ++reserved_count_;
}

void LocalRequest::push_reserved_resource_tagged(std::string_view tag,
                                                 std::shared_ptr<IResourceReservation> resource) {
    add_reserved(ResourceEntry{tag, std::move(resource)});
}

namespace {
const std::shared_ptr<IResourceReservation> kNoReservation;
}  // namespace

const std::shared_ptr<IResourceReservation>& LocalRequest::query_reserved_resource_by_tag(
    std::string_view tag) const {
    // Answered in place: most callers only test it, or copy it once themselves.
    for (const ResourceEntry& e : reserved_resources()) {
        if (e.tag && *e.tag == tag) return e.resource;
    }
    return kNoReservation;
}

std::shared_ptr<IResourceReservation> LocalRequest::release_reserved_resource_by_tag(std::string_view tag) {
    const auto reserved_end = resources_.begin() + static_cast<std::ptrdiff_t>(reserved_count_);
    auto found = std::find_if(resources_.begin(), reserved_end,
                              [&](const ResourceEntry& e) { return e.tag && *e.tag == tag; });
    if (found == reserved_end) return nullptr;
    auto resource = std::move(found->resource);
    resources_.erase(found);
    --reserved_count_;
    return resource;
}

std::shared_ptr<IResourceReservation> LocalRequest::pop_front_reserved_resource() {
    if (reserved_count_ == 0) return nullptr;
    auto resource = std::move(resources_.front().resource);
    resources_.erase(resources_.begin());
    --reserved_count_;
    return resource;
}

std::vector<std::shared_ptr<IResourceReservation>> LocalRequest::release_reserved_resources() {
    std::vector<std::shared_ptr<IResourceReservation>> out;
    out.reserve(reserved_count_);
    for (std::size_t i = 0; i < reserved_count_; ++i) out.push_back(std::move(resources_[i].resource));
    drop_reserved_resources();
    return out;
}

void LocalRequest::drop_reserved_resources() noexcept {
    resources_.erase(resources_.begin(), resources_.begin() + static_cast<std::ptrdiff_t>(reserved_count_));
    reserved_count_ = 0;
}

void LocalRequest::push_produced_resource(std::shared_ptr<IResourceReservation> resource) {
    if (resources_.capacity() == 0) resources_.reserve(kResourceRoom);
    resources_.emplace_back(std::nullopt, std::move(resource));
    state_mirror_->count_produced_change();
}

std::vector<std::shared_ptr<IResourceReservation>> LocalRequest::get_produced_resources() const {
    std::vector<std::shared_ptr<IResourceReservation>> out;
    const std::span<const ResourceEntry> produced = produced_resources();
    out.reserve(produced.size());
    for (const ResourceEntry& e : produced) out.push_back(e.resource);
    return out;
}

std::vector<std::shared_ptr<IResourceReservation>> LocalRequest::release_produced_resources() {
    std::vector<std::shared_ptr<IResourceReservation>> out;
    out.reserve(resources_.size() - reserved_count_);
    for (std::size_t i = reserved_count_; i < resources_.size(); ++i)
        out.push_back(std::move(resources_[i].resource));
    if (resources_.size() > reserved_count_) state_mirror_->count_produced_change();
    resources_.resize(reserved_count_);
    return out;
}

// ------------------------------------------------------------------ request lists

// An entry is put in place by its move, which must not throw once the entries beside it have
// moved aside for it.
static_assert(std::is_nothrow_move_constructible_v<RequestEntries::value_type>);
static_assert(
    std::is_nothrow_constructible_v<RequestEntries::value_type, const RequestOrderKey&, LocalRequest&&>);
// A list taking out several entries lets their requests go first and keeps searching by their keys,
// which are left as they are.
static_assert(std::is_trivially_destructible_v<RequestOrderKey>);

namespace {
// An entry is four cache lines and its array starts on a line: each entry's key and the fields
// after it that the walks read (LocalRequest) lie in one line, never across two.
constexpr std::size_t kEntryAlignment = 64;
static_assert(sizeof(RequestEntries::value_type) == 4 * kEntryAlignment);

RequestEntries::value_type* allocate_entries(std::size_t capacity) {
    return static_cast<RequestEntries::value_type*>(
        ::operator new (capacity * sizeof(RequestEntries::value_type), std::align_val_t{kEntryAlignment}));
}
void deallocate_entries(RequestEntries::value_type* entries, std::size_t capacity) noexcept {
    ::operator delete (entries, capacity * sizeof(RequestEntries::value_type),
                       std::align_val_t{kEntryAlignment});
}

// The block of `capacity` marks followed by as many id tags.
constexpr std::size_t kSideBytes = sizeof(ExecutorMarks) + sizeof(std::uint32_t);
static_assert(sizeof(ExecutorMarks) % alignof(std::uint32_t) == 0);
std::pair<ExecutorMarks*, std::uint32_t*> allocate_side(std::size_t capacity) {
    const std::size_t bytes = kSideBytes * capacity;
    auto* block = static_cast<unsigned char*>(::operator new(bytes));
    return {reinterpret_cast<ExecutorMarks*>(block),
            reinterpret_cast<std::uint32_t*>(block + capacity * sizeof(ExecutorMarks))};
}
void deallocate_side(ExecutorMarks* marks, std::size_t capacity) noexcept {
    const std::size_t bytes = kSideBytes * capacity;
    ::operator delete(static_cast<void*>(marks), bytes);
}
}  // namespace

RequestEntries::RequestEntries(const RequestEntries& other) : RequestEntries() {
    // Counted one by one, so that a copy that throws leaves only whole entries to destroy.
    reserve(other.size());
    for (const value_type& entry : other) {
        ::new (static_cast<void*>(entries_ + end_)) value_type(entry);
        ::new (static_cast<void*>(marks_ + end_)) ExecutorMarks();
        id_tags_[end_] = id_tag(entry.first.request_id);
        ++end_;
    }
}

void RequestEntries::release() noexcept {
    std::destroy(entries_ + head_, entries_ + end_);
    if (entries_ != nullptr) {
        deallocate_entries(entries_, capacity_);
        deallocate_side(marks_, capacity_);
    }
    entries_ = nullptr;
    marks_ = nullptr;
    id_tags_ = nullptr;
    head_ = end_ = capacity_ = 0;
}

void RequestEntries::relocate(std::size_t to, std::size_t from, std::size_t count) noexcept {
    if (count == 0 || to == from) return;
    std::memmove(static_cast<void*>(entries_ + to), static_cast<const void*>(entries_ + from),
                 count * sizeof(value_type));
    std::memmove(static_cast<void*>(marks_ + to), static_cast<const void*>(marks_ + from),
                 count * sizeof(ExecutorMarks));
    std::memmove(id_tags_ + to, id_tags_ + from, count * sizeof(std::uint32_t));
}

void RequestEntries::regrow(std::size_t capacity) {
    value_type* entries = allocate_entries(capacity);
    ExecutorMarks* marks = nullptr;
    std::uint32_t* tags = nullptr;
    try {
        std::tie(marks, tags) = allocate_side(capacity);
    } catch (...) {
        deallocate_entries(entries, capacity);
        throw;
    }
    const std::size_t count = size();
    if (count != 0) {
        std::memcpy(static_cast<void*>(entries), static_cast<const void*>(begin()),
                    count * sizeof(value_type));
        std::memcpy(static_cast<void*>(marks), static_cast<const void*>(marks_ + head_),
                    count * sizeof(ExecutorMarks));
        std::memcpy(tags, id_tags_ + head_, count * sizeof(std::uint32_t));
    }
    if (entries_ != nullptr) {
        deallocate_entries(entries_, capacity_);
        deallocate_side(marks_, capacity_);
    }
    entries_ = entries;
    marks_ = marks;
    id_tags_ = tags;
    head_ = 0;
    end_ = count;
    capacity_ = capacity;
}

void RequestEntries::reserve(std::size_t count) {
    if (capacity_ - head_ >= count) return;
    if (capacity_ >= count) {
        relocate(0, head_, size());
        end_ -= head_;
        head_ = 0;
        return;
    }
    regrow(count);
}

void RequestEntries::make_room_at_end() {
    if (end_ < capacity_) return;
    // The entries move to the front only when that frees room for at least half as many again:
    // a list that keeps its length while its oldest entries leave would otherwise move all of
    // them each time a few slots were spent.
    if (head_ > 0 && 2 * head_ >= size()) {
        relocate(0, head_, size());
        end_ -= head_;
        head_ = 0;
        return;
    }
    regrow(capacity_ == 0 ? 1 : 2 * capacity_);
}

void RequestEntries::push_back(value_type&& entry, ExecutorMarks&& marks) {
    make_room_at_end();
    ::new (static_cast<void*>(entries_ + end_)) value_type(std::move(entry));
    ::new (static_cast<void*>(marks_ + end_)) ExecutorMarks(std::move(marks));
    id_tags_[end_] = id_tag(entries_[end_].first.request_id);
    ++end_;
}

std::size_t RequestEntries::open_slot(std::size_t index) {
    if (head_ > 0 && index <= size() / 2) {
        // The entries before it move down one, into a spent slot.
        relocate(head_ - 1, head_, index);
        --head_;
    } else {
        make_room_at_end();
        relocate(head_ + index + 1, head_ + index, size() - index);
        ++end_;
    }
    return head_ + index;
}

RequestEntries::iterator RequestEntries::mark_placed(std::size_t place) noexcept {
    ::new (static_cast<void*>(marks_ + place)) ExecutorMarks();
    id_tags_[place] = id_tag(entries_[place].first.request_id);
    return entries_ + place;
}

RequestEntries::iterator RequestEntries::emplace(const_iterator at, const RequestOrderKey& key,
                                                 LocalRequest&& request) {
    const std::size_t place = open_slot(static_cast<std::size_t>(at - begin()));
    ::new (static_cast<void*>(entries_ + place)) value_type(key, std::move(request));
    return mark_placed(place);
}

RequestEntries::iterator RequestEntries::emplace(const_iterator at, const RequestOrderKey& key,
                                                 const LocalRequest& request) {
    const std::size_t place = open_slot(static_cast<std::size_t>(at - begin()));
    try {
        ::new (static_cast<void*>(entries_ + place)) value_type(key, request);
    } catch (...) {
        // A copy that throws leaves no slot open.
        std::size_t opened = place - head_;
        close_up(std::span(&opened, 1));
        throw;
    }
    return mark_placed(place);
}

void RequestEntries::erase(iterator at) {
    std::size_t index = static_cast<std::size_t>(at - begin());
    std::destroy_at(at);
    close_up(std::span(&index, 1));
}

void RequestEntries::close_up(std::span<std::size_t> places) noexcept {
    if (places.empty()) return;
    std::sort(places.begin(), places.end());
    const std::size_t count = places.size();
    const std::size_t first = places.front();
    const std::size_t last = places.back();
    // The entries kept before the last spent slot, and those kept after the first.
    const std::size_t kept_before = last + 1 - count;
    const std::size_t kept_after = size() - first - count;
    if (kept_before <= kept_after) {
        // The runs before the last spent slot move up against it, the nearest first; the spent
        // slots end up in front.
        std::size_t to = head_ + last + 1;
        for (std::size_t i = count; i-- > 0;) {
            const std::size_t from = i == 0 ? 0 : places[i - 1] + 1;
            const std::size_t length = places[i] - from;
            to -= length;
            relocate(to, head_ + from, length);
        }
        head_ += count;
    } else {
        // The runs after the first spent slot move down against it, the nearest first.
        std::size_t to = head_ + first;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = places[i] + 1;
            const std::size_t length = (i + 1 < count ? places[i + 1] : size()) - from;
            relocate(to, head_ + from, length);
            to += length;
        }
        end_ -= count;
    }
    if (empty()) head_ = end_ = 0;
}

void RequestEntries::append(RequestEntries&& other) {
    const std::size_t count = other.size();
    if (count == 0) return;
    const std::size_t total = size() + count;
    if (capacity_ < total) {
        regrow(std::max(total, 2 * capacity_));
    } else {
        reserve(total);
    }
    std::memcpy(static_cast<void*>(entries_ + end_), static_cast<const void*>(other.begin()),
                count * sizeof(value_type));
    std::memcpy(static_cast<void*>(marks_ + end_), static_cast<const void*>(other.marks_ + other.head_),
                count * sizeof(ExecutorMarks));
    std::memcpy(id_tags_ + end_, other.id_tags_ + other.head_, count * sizeof(std::uint32_t));
    end_ += count;
    // The other's slots are raw now: its arrays are kept, empty.
    other.head_ = other.end_ = 0;
}

void RequestListStatusHasher::update_added_requests_hash(const RequestId& id) {
    added_.write(id.bytes.data(), id.bytes.size());
    added_requests_hash = added_.finish();
}

void RequestListStatusHasher::feed_removed_request(const RequestId& id) noexcept {
    removed_.write(id.bytes.data(), id.bytes.size());
    removed_fed_ = true;
}

void RequestListStatusHasher::refresh_removed_requests_hash() noexcept {
    if (!removed_fed_) return;
    removed_requests_hash = removed_.finish();
    removed_fed_ = false;
}

namespace {
// The first entry not below `key`. A request mostly joins a list after all it holds (the newest)
// and leaves it first (the oldest): both ends are looked at before a search, whose steps land on
// entries far apart.
template <class Entries>
auto lower_bound_key(Entries& requests, const RequestOrderKey& key) {
    if (requests.empty() || requests.end()[-1].first < key) return requests.end();
    if (!(requests.begin()->first < key)) return requests.begin();
    return std::lower_bound(requests.begin() + 1, requests.end() - 1, key,
                            [](const auto& entry, const RequestOrderKey& k) { return entry.first < k; });
}
}  // namespace

RequestList::RequestList() : shared_ledger_(new_shared_domain_ledger()) {}

SharedRequestList RequestList::new_shared() { return std::make_shared<RwLocked<RequestList>>(); }

void RequestList::insert(const SharedRequest& request) { insert(LocalRequest::new_with_global(request)); }

RequestList::Requests RequestList::take_requests() {
    ++walks_out_;
    // Moved from, the list's entries are left as a fresh, empty array.
    return Requests(std::move(requests_));
}

template <class Local>
void RequestList::insert_local(const RequestOrderKey& key, Local&& request) {
    status_.update_added_requests_hash(key.request_id);
    if (removed_filter_.may_hold(key.request_id)) removed_.erase(key.request_id);
    if (is_checked_build()) {
        if (request.order_key() != key) {
            velmora::invariant_broken(
                fmt::format("request {} inserted under a key not its own", key.request_id.display()));
        }
        const RequestOrderKey* found = index_.find(key.request_id);
        if (found != nullptr && *found != key) {
            velmora::invariant_broken(fmt::format("request id {} re-inserted with different ordering fields",
                                                  key.request_id.display()));
        }
    }
    const std::uint64_t insertion = ++insertions_;
    auto at = lower_bound_key(requests_, key);
    if (at == requests_.end() || at->first != key) {
        if (!request.produced_resources().empty()) request.state_mirror_->count_produced_change();
        requests_.emplace(at, key, std::forward<Local>(request))->second.list_insertion = insertion;
    }
    index_.insert_or_assign(key.request_id, key);
    content_hash_.reset();
}

void RequestList::insert(const LocalRequest& request) { insert_local(request.order_key(), request); }

void RequestList::insert(const RequestOrderKey& key, const LocalRequest& request) {
    insert_local(key, request);
}

void RequestList::insert(LocalRequest&& request) {
    const RequestOrderKey key = request.order_key();
    insert_local(key, std::move(request));
}

const LocalRequest* RequestList::find_request(const RequestId& id) const {
    if (index_.empty()) return nullptr;
    if (requests_.size() <= kScannedListLength) {
        const auto found = requests_.find_id(id);
        return found == requests_.end() ? nullptr : &found->second;
    }
    const RequestOrderKey* key = index_.find(id);
    if (key == nullptr) return nullptr;
    auto found = lower_bound_key(requests_, *key);
    return found == requests_.end() || found->first != *key ? nullptr : &found->second;
}

LocalRequest* RequestList::find_request(const RequestId& id) {
    return const_cast<LocalRequest*>(std::as_const(*this).find_request(id));
}

std::size_t RequestList::unindex(const RequestId& id, std::size_t likely) {
    // The oldest requests mostly leave first, and those of one sender among the others' of the same
    // times: a few entries from the likely one are matched by their id tags before the index is
    // looked in, then the rest of a short list, and the one found goes when the index holds its id
    // (the index is then the one probe). An id a short list's entries lack is not here, or out on
    // a walk.
    constexpr std::size_t kNearby = 8;
    auto near = requests_.find_id(id, likely, kNearby);
    if (near == requests_.end() && requests_.size() <= kScannedListLength) {
        near = requests_.find_id(id, 0, likely);
        if (near == requests_.end()) near = requests_.find_id(id, likely + kNearby);
        if (near == requests_.end()) return kNotHeld;
    }
    if (near != requests_.end()) {
        if (!index_.erase(id)) return kNotHeld;
        unindexed_on_walk_ = unindexed_on_walk_ || walks_out_ != 0;
        return static_cast<std::size_t>(near - requests_.begin());
    }
    const RequestOrderKey* key = index_.find(id);
    if (key == nullptr) return kNotHeld;
    const auto found = lower_bound_key(requests_, *key);
    if (found == requests_.end() || found->first != *key) return kNotHeld;
    index_.erase_found(key);
    unindexed_on_walk_ = unindexed_on_walk_ || walks_out_ != 0;
    return static_cast<std::size_t>(found - requests_.begin());
}

std::optional<LocalRequest> RequestList::release_request(const RequestId& id) {
    const std::size_t at = unindex(id, 0);
    if (at == kNotHeld) return std::nullopt;
    const RequestEntries::iterator found = requests_.begin() + at;
    std::optional<LocalRequest> out(std::move(found->second));
    requests_.erase(found);
    content_hash_.reset();
    return out;
}

void RequestList::record_removal(const RequestId& id, const SharedRequest& request) {
    if (removed_.insert(id, removals_logged_)) {
        removed_filter_.add(id);
        log_removal(id, request);
    }
    status_.feed_removed_request(id);
}

namespace {
// Brings the removals digest up to date on leaving a scope that recorded removals, by a throw too.
class RemovalsDigestRefresh {
public:
    explicit RemovalsDigestRefresh(RequestListStatusHasher& status) noexcept : status_(status) {}
    RemovalsDigestRefresh(const RemovalsDigestRefresh&) = delete;
    RemovalsDigestRefresh& operator=(const RemovalsDigestRefresh&) = delete;
    ~RemovalsDigestRefresh() { status_.refresh_removed_requests_hash(); }

private:
    RequestListStatusHasher& status_;
};
}  // namespace

std::optional<LocalRequest> RequestList::remove_request(const RequestId& id) {
    std::optional<LocalRequest> out = release_request(id);
    if (out) {
        const RemovalsDigestRefresh refresh(status_);
        record_removal(id, out->request());
    }
    return out;
}

void RequestList::remove_requests(std::span<const RequestId> ids) {
    // Each entry taken out is let go where it stands, its key left for the searches of the others
    // (a key needs no destruction), and the entries close up once for every kBatch of them. Its
    // request is held until its removal is recorded, as remove_request's answer holds it. The
    // requests mostly leave in key order: the entries after the last one taken are tried first.
    constexpr std::size_t kBatch = 32;
    std::array<std::size_t, kBatch> spent{};
    std::size_t count = 0;
    std::size_t next = 0;
    const auto close = [&] {
        requests_.close_up(std::span(spent).first(count));
        count = 0;
        next = 0;
    };
    const RemovalsDigestRefresh refresh(status_);
    try {
        for (const RequestId& id : ids) {
            const std::size_t at = unindex(id, next);
            if (at == kNotHeld) continue;
            LocalRequest& local = requests_.begin()[at].second;
            const SharedRequest request = std::move(local.request_);
            std::destroy_at(&local);
            spent[count++] = at;
            next = at + 1;
            content_hash_.reset();
            record_removal(id, request);
            if (count == kBatch) close();
        }
    } catch (...) {
        // A record that throws (its log grows) leaves the list whole.
        close();
        throw;
    }
    close();
}

void RequestList::adopt_removal(const RequestId& id, const SharedRequest& request) {
    if (index_.contains(id)) return;
    if (removed_.insert(id, removals_logged_)) {
        removed_filter_.add(id);
        log_removal(id, request);
        status_.feed_removed_request(id);
    }
}

void RequestList::adopt_removals(const std::vector<std::pair<RequestId, SharedRequest>>& removals) {
    const RemovalsDigestRefresh refresh(status_);
    for (const auto& [id, request] : removals) adopt_removal(id, request);
}

void RequestList::adopt_removals(const std::vector<RequestId>& ids) {
    const RemovalsDigestRefresh refresh(status_);
    for (const RequestId& id : ids) adopt_removal(id, nullptr);
}

std::span<const RequestId> RequestList::removals_since(std::size_t from) const noexcept {
    const auto first = std::lower_bound(removal_numbers_.begin(), removal_numbers_.end(), from);
    return std::span<const RequestId>(removal_log_)
        .subspan(static_cast<std::size_t>(first - removal_numbers_.begin()));
}

void RequestList::log_removal(const RequestId& id, const SharedRequest& request) {
    removal_log_.push_back(id);
    removal_numbers_.push_back(removals_logged_++);
    removal_requests_.emplace_back(request);
    if (removal_log_.size() >= next_removal_sweep_) sweep_removals();
}

void RequestList::sweep_removals() {
    // A request that is gone is in no list and no route: nothing can still ask about its id. Of
    // the rest an entry is kept while its id is still removed, and at that id's latest removal.
    // The filter is made again of the ids kept, which are the removed set's: an id enters the set
    // only with a removal logged at its number, and leaves it by an insert (its log entries then
    // dropped here) or here. Those swept out stop letting inserts through.
    removed_filter_.clear();
    std::size_t out = 0;
    for (std::size_t i = 0; i < removal_log_.size(); ++i) {
        const RequestId& id = removal_log_[i];
        std::size_t* latest = removed_.find(id);
        if (latest == nullptr || *latest != removal_numbers_[i]) continue;
        const std::weak_ptr<RwLocked<Request>>& request = removal_requests_[i];
        const std::weak_ptr<RwLocked<Request>> none;
        // A removal adopted by id holds no request, which reads as expired too.
        if (request.expired() && (request.owner_before(none) || none.owner_before(request))) {
            removed_.erase_found(latest);
            continue;
        }
        removed_filter_.add(id);
        if (out != i) {
            removal_log_[out] = id;
            removal_numbers_[out] = removal_numbers_[i];
            removal_requests_[out] = std::move(removal_requests_[i]);
        }
        ++out;
    }
    removal_log_.resize(out);
    removal_numbers_.resize(out);
    removal_requests_.resize(out);
    next_removal_sweep_ = std::max(kFirstRemovalSweep, 2 * removal_log_.size());
}

namespace {
[[gnu::noinline]] void check_walked_keys(const RequestList::Requests& taken) {
    for (const auto& [key, request] : taken) {
        if (request.order_key() != key) {
            velmora::invariant_broken(
                fmt::format("request ordering fields mutated during a walk (key {})", key.debug()));
        }
    }
}
}  // namespace

void RequestList::put_back_requests(Requests&& taken) {
    // Every walk of every list ends here, mostly with nothing inserted meanwhile: that case is
    // kept to a move, the merge apart.
    if (is_checked_build()) check_walked_keys(taken);
    if (walks_out_ != 0) --walks_out_;
    if (requests_.empty()) {
        requests_ = std::move(taken);
    } else if (!taken.empty()) {
        merge_back(taken);
    }
    if (unindexed_on_walk_) [[unlikely]]
        drop_unindexed();
}

void RequestList::drop_unindexed() {
    // The index holds the id of every entry here and of every entry out on a walk, and no other:
    // an insert indexes the entry it makes or finds, a removal or release takes the id out with
    // the entry it finds here. A taken entry whose id it lost was inserted again during its walk
    // and taken out since, as this list held it then.
    for (std::size_t at = requests_.size(); at-- > 0;) {
        const RequestEntries::iterator entry = requests_.begin() + at;
        if (!index_.contains(entry->first.request_id)) {
            requests_.erase(entry);
            content_hash_.reset();
        }
    }
    // Entries still out on another walk are looked at when they come back.
    if (walks_out_ == 0) unindexed_on_walk_ = false;
}

void RequestList::merge_back(Requests& taken) {
    // Requests mostly join a list after all it holds: entries inserted during the walk that all
    // come after the taken ones follow them as they are.
    if (taken.end()[-1].first < requests_.begin()->first) {
        taken.append(std::move(requests_));
        requests_ = std::move(taken);
        return;
    }
    // Both runs are sorted: merge them, an entry inserted meanwhile winning over its taken twin.
    // Each entry goes with its marks.
    Requests merged;
    merged.reserve(taken.size() + requests_.size());
    std::size_t from_taken = 0;
    const std::size_t taken_count = taken.size();
    auto* const taken_entries = taken.begin();
    auto* const inserted_entries = requests_.begin();
    for (std::size_t inserted = 0; inserted < requests_.size(); ++inserted) {
        auto& entry = inserted_entries[inserted];
        while (from_taken < taken_count && taken_entries[from_taken].first < entry.first) {
            merged.push_back(std::move(taken_entries[from_taken]), std::move(taken.marks(from_taken)));
            ++from_taken;
        }
        if (from_taken < taken_count && taken_entries[from_taken].first == entry.first) ++from_taken;
        merged.push_back(std::move(entry), std::move(requests_.marks(inserted)));
    }
    for (; from_taken < taken_count; ++from_taken)
        merged.push_back(std::move(taken_entries[from_taken]), std::move(taken.marks(from_taken)));
    requests_ = std::move(merged);
    // The taken twins of entries inserted meanwhile go now, under the list's lock.
    taken = Requests{};
}

std::uint64_t RequestList::get_content_hash() {
    if (content_hash_) return *content_hash_;
    // One run of XXH3 over the concatenated fields gives what feeding them one by one would.
    // Each entry's 32 bytes are written in place: the id, then the time and the length as
    // little-endian words.
    constexpr std::size_t kEntryBytes = 32;
    content_bytes_.resize(requests_.size() * kEntryBytes);
    std::uint8_t* out = content_bytes_.data();
    for (const auto& [key, local] : requests_) {
        const RequestId& id = key.request_id;
        static_assert(sizeof(id.bytes) == 16);
        std::memcpy(out, id.bytes.data(), 16);
        std::uint64_t micros = static_cast<std::uint64_t>(local.global_micros_);
        std::uint64_t duration = local.duration_;
        // Each word stored whole: a loop of byte stores is not merged into one by the compiler.
        if constexpr (std::endian::native == std::endian::big) {
            micros = std::byteswap(micros);
            duration = std::byteswap(duration);
        }
        std::memcpy(out + 16, &micros, 8);
        std::memcpy(out + 24, &duration, 8);
        out += kEntryBytes;
    }
    const std::uint64_t hash = XXH3_64bits(content_bytes_.data(), content_bytes_.size());
    // During a walk the hash is of the entries left here, not of the list the walk puts back.
    if (walks_out_ == 0) content_hash_ = hash;
    return hash;
}

}  // namespace kestrel
