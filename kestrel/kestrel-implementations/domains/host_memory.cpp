/*
 * Meters host memory against one byte budget and builds heap buffers on top of it. An allocation
 * first wins bytes from the ledger, then takes storage from a pool of freed buffers or from the
 * heap, and sizes that storage only when a lock on it is first asked for. On destruction the
 * storage goes back to the pool before the bytes return to the ledger. Ledger state and pool are
 * shared through pointers, so buffers and reservations can outlive the domain that made them. The
 * pool has its own mutex and the ledger uses atomic counts, so neither depends on a buffer's lock.
 */
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"

#include <array>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kHostMemoryTarget = "kestrel_implementations::domains::host_memory";

// Each list serves both answer_query and get_supported_interface_ids, so the two agree. The arrays
// have static storage, which keeps the returned spans valid after the object is gone.
constexpr std::array<const InterfaceId*, 2> kHostMemoryReservationIds{&IID_IHostMemoryLedgerReservation,
                                                                      &IID_IResourceReservation};
constexpr std::array<const InterfaceId*, 2> kLedgerIds{&IID_IHostMemoryLedgerDomain, &IID_IResourceDomain};
constexpr std::array<const InterfaceId*, 2> kAllocationIds{&IID_IHostHeapAllocation,
                                                           &IID_IResourceReservation};
constexpr std::array<const InterfaceId*, 2> kAllocatorIds{&IID_IHostHeapAllocatorDomain,
                                                          &IID_IResourceDomain};
constexpr std::array<const InterfaceId*, 1> kNullIds{&IID_IResourceDomain};

// Room for `size` bytes, not yet written: the storage is allocated with the buffer, its zeroing
// waits for the first access.
IHostHeapAllocation::Bytes heap_storage_of(std::uint64_t size) {
    IHostHeapAllocation::Bytes bytes;
    // Only capacity is set and size() stays 0. The later resize therefore treats every byte as new
    // and fits without reallocating.
    bytes.reserve(static_cast<std::size_t>(size));
    return bytes;
}

}  // namespace

// ------------------------------------------------------------------ ledger

HostMemoryLedgerHold::~HostMemoryLedgerHold() {
    // A default-made or moved-from hold has no state and gives nothing back, so passing a hold
    // along by moves releases its bytes exactly once.
    if (!state_) return;
    state_->counter.release(size_);
    state_->reservation_count.fetch_sub(1);
}

IUnknown* HostMemoryLedgerReservation::query_interface(const InterfaceId& iid) {
    return answer_query(this, kHostMemoryReservationIds, iid);
}
std::span<const InterfaceId* const> HostMemoryLedgerReservation::get_supported_interface_ids() const {
    return kHostMemoryReservationIds;
}

IUnknown* HostMemoryLedgerDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kLedgerIds, iid);
}
std::span<const InterfaceId* const> HostMemoryLedgerDomain::get_supported_interface_ids() const {
    return kLedgerIds;
}

// A zero size is logged as an error, while a full budget is refused without a log line here. Both
// give nullopt and leave the ledger's figures unchanged.
std::optional<HostMemoryLedgerHold> HostMemoryLedgerDomain::hold(std::uint64_t byte_count) {
    if (byte_count == 0) {
        VELMORA_ERROR(kHostMemoryTarget, "size must be greater than 0");
        return std::nullopt;
    }
    if (!state_->counter.try_reserve(byte_count)) return std::nullopt;
    // Counted only after the bytes are won, so a refused request never shows up as a reservation.
    // The hold's destructor undoes both steps.
    state_->reservation_count.fetch_add(1);
    return HostMemoryLedgerHold(state_, byte_count);
}

std::shared_ptr<HostMemoryLedgerReservation> HostMemoryLedgerDomain::reserve(std::uint64_t byte_count) {
    std::optional<HostMemoryLedgerHold> held = hold(byte_count);
    if (!held) return nullptr;
    // Until the move, `held` owns the bytes, so if making the object throws, they go back to the
    // ledger.
    return std::make_shared<HostMemoryLedgerReservation>(std::move(*held));
}

std::shared_ptr<IUnknown> HostMemoryLedgerDomain::reserve_memory(std::uint64_t byte_count) {
    return reserve(byte_count);
}

// ------------------------------------------------------------------ storage pool

namespace {

// The recent-bin entry of a size: the top bits of a multiplicative hash.
std::size_t recent_slot(std::uint64_t size) noexcept {
    // Shifting a 64-bit product right by 58 leaves 6 bits, 0 to 63, which matches the 64 entries
    // of recent_. A change to that array's length needs a matching shift.
    return static_cast<std::size_t>((size * 0x9e3779b97f4a7c15u) >> 58);
}

}  // namespace

// Two sizes can share a slot, and a bin can be emptied or given to another size, so the noted bin
// counts only if it still holds storage of this very size. A null result means "scan", not
// "absent".
HeapStoragePool::Bin* HeapStoragePool::recent_bin_of(std::uint64_t size) noexcept {
    Bin& bin = bins_[recent_[recent_slot(size)]];
    return bin.count != 0 && bin.size == size ? &bin : nullptr;
}

void HeapStoragePool::note_recent(const Bin& bin) noexcept {
    // `bin` must be an element of bins_, since its index comes from pointer subtraction. With 16
    // bins the index fits in a byte.
    recent_[recent_slot(bin.size)] = static_cast<std::uint8_t>(&bin - bins_.data());
}

IHostHeapAllocation::Bytes HeapStoragePool::take(std::uint64_t size) {
    // Larger sizes are never kept, so they skip the lock and the search.
    if (size <= kMaxBytes) {
        std::lock_guard lock(mutex_);
        Bin* found = recent_bin_of(size);
        for (std::size_t i = 0; found == nullptr && i < bins_.size(); ++i)
            if (bins_[i].size == size && bins_[i].count != 0) found = &bins_[i];
        if (found != nullptr) {
            found->used = ++clock_;
            kept_bytes_ -= size;
            note_recent(*found);
            // The newest storage leaves first. When the count reaches 0 the bin is free for
            // another size, although its old size value remains.
            return std::move(found->kept[--found->count]);
        }
    }
    return heap_storage_of(size);
}

void HeapStoragePool::keep(Bytes& bytes) noexcept {
    // Storage is filed by its capacity, not by the number of bytes in use. A buffer that was never
    // accessed has size 0 but can still be kept.
    const std::uint64_t room = bytes.capacity();
    if (room == 0 || room > kMaxBytes) return;
    // Each true result means another size's bin was chosen and emptied, so the attempt is
    // repeated. For example, with 30 MiB kept, a 4 MiB buffer does not fit in 32 MiB; if the
    // oldest other bin held 1 MiB, 29 + 4 is still too much and a further bin must go.
    while (place_or_make_room(bytes, room)) {}
}

bool HeapStoragePool::place_or_make_room(Bytes& bytes, std::uint64_t room) noexcept {
    Bin* oldest = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Neither term exceeds 32 MiB, so the sum cannot overflow.
        const bool fits = kept_bytes_ + room <= kMaxBytes;
        Bin* own = recent_bin_of(room);
        Bin* empty = nullptr;
        // The noted bin is enough when the bytes fit. Otherwise the full scan is needed even for a
        // known size, because it also finds the bin to evict.
        if (own == nullptr || !fits) {
            own = nullptr;
            for (Bin& bin : bins_) {
                if (bin.count == 0) {
                    if (empty == nullptr) empty = &bin;
                } else if (bin.size == room) {
                    own = &bin;
                } else if (oldest == nullptr || bin.used < oldest->used) {
                    oldest = &bin;
                }
            }
        }
        Bin* into = own != nullptr ? own : empty;
        if (into != nullptr && fits) {
            // A full bin does not evict other sizes; the caller keeps `bytes` and frees it.
            if (into->count == kPerSize) return false;
            into->size = room;
            into->used = ++clock_;
            // Clearing drops the contents but not the capacity, so a later take gets empty
            // storage.
            bytes.clear();
            into->kept[into->count++] = std::move(bytes);
            kept_bytes_ += room;
            note_recent(*into);
            return false;
        }
        // No bin or no bytes left: the size used longest ago makes room, unless this size holds
        // everything kept.
        if (oldest == nullptr) return false;
    }
    // Called after the scope above has released mutex_, which make_room_from locks again itself.
    make_room_from(oldest);
    return true;
}

namespace {

// Room for storage moved out of a bin, made only for the slots used: a bin's whole room is large.
union EvictedSlot {
    // The empty constructor and destructor leave the member's lifetime to construct_at and
    // destroy_at, so unused slots cost nothing to set up or tear down.
    EvictedSlot() {}
    ~EvictedSlot() {}
    IHostHeapAllocation::Bytes bytes;
};

}  // namespace

void HeapStoragePool::make_room_from(Bin* bin) noexcept {
    // Freed once the lock is let go.
    std::array<EvictedSlot, kPerSize> evicted;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // The lock was dropped since the bin was chosen, so its count and size are read afresh. An
        // already emptied bin gives 0 and nothing is freed.
        count = bin->count;
        for (std::size_t i = 0; i < count; ++i) std::construct_at(&evicted[i].bytes, std::move(bin->kept[i]));
        kept_bytes_ -= bin->size * count;
        bin->count = 0;
    }
    // Covers exactly the slots constructed above; the others never held a live object.
    for (std::size_t i = 0; i < count; ++i) std::destroy_at(&evicted[i].bytes);
}

std::size_t HeapStoragePool::kept_count() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Bin& bin : bins_) count += bin.count;
    return count;
}

std::uint64_t HeapStoragePool::kept_bytes() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

// ------------------------------------------------------------------ heap

HostHeapAllocation::HostHeapAllocation(std::shared_ptr<IUnknown> reservation,
                                       std::shared_ptr<HostHeapShared> shared, std::uint64_t size)
    : reservation_(std::move(reservation)),
      shared_(std::move(shared)),
      size_(size),
      buffer_(shared_->pool.take(size)) {}

// The size is read from the member hold_, because the parameter has been moved from and reports 0.
// This relies on hold_ and shared_ being declared before size_ and buffer_.
HostHeapAllocation::HostHeapAllocation(HostMemoryLedgerHold hold, std::shared_ptr<HostHeapShared> shared)
    : hold_(std::move(hold)),
      shared_(std::move(shared)),
      size_(hold_.size()),
      buffer_(shared_->pool.take(size_)) {}

HostHeapAllocation::~HostHeapAllocation() {
    // Nobody else holds the buffer now: its lock is free.
    shared_->pool.keep(*buffer_.write());
    // Members are destroyed after this body in reverse order, so storage the pool did not keep is
    // freed before hold_ or reservation_ returns its bytes to the ledger.
    shared_->live.fetch_sub(1);
}

void HostHeapAllocation::size_on_first_access(Bytes& bytes, bool zeroed) const {
    // Relaxed is enough because the caller holds the write lock. The release store below pairs
    // with the acquire load in lock_for_read, which runs without that lock.
    if (filled_.load(std::memory_order_relaxed)) return;
    if (zeroed)
        bytes.resize(static_cast<std::size_t>(size_), std::uint8_t{0});
    else
        bytes.resize(static_cast<std::size_t>(size_));
    filled_.store(true, std::memory_order_release);
}

// Several first readers may arrive together; the write lock lets one fill the storage and the rest
// find the flag set. The guard ends with this statement, so lock_for_read can then take its read
// lock.
void HostHeapAllocation::zero_fill_once() const { size_on_first_access(*buffer_.write(), true); }

RwLocked<IHostHeapAllocation::Bytes>::WriteGuard HostHeapAllocation::lock_for_write() {
    auto bytes = buffer_.write();
    size_on_first_access(*bytes, true);
    return bytes;
}

// On a first access the bytes are indeterminate, so the caller must write them before reading. The
// flag is set all the same, so a later read will not zero what was written. After an earlier
// access the contents are left as they were.
RwLocked<IHostHeapAllocation::Bytes>::WriteGuard HostHeapAllocation::lock_for_overwrite() {
    auto bytes = buffer_.write();
    size_on_first_access(*bytes, false);
    return bytes;
}

IUnknown* HostHeapAllocation::query_interface(const InterfaceId& iid) {
    // Asked by the identifiers' own constants whenever a buffer is made over an allocation: those
    // are answered by address before any comparison of names.
    if (&iid == &IID_IHostHeapAllocation || &iid == &IID_IResourceReservation) return this;
    return answer_query(this, kAllocationIds, iid);
}
std::span<const InterfaceId* const> HostHeapAllocation::get_supported_interface_ids() const {
    return kAllocationIds;
}

HostHeapAllocatorDomain::HostHeapAllocatorDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : ledger_(std::move(ledger)), shared_(std::make_shared<HostHeapShared>()) {
    velmora::invariant(ledger_ != nullptr, "Failed to get host memory domain");
    // Null for any other ledger class, which sends allocate_memory through reserve_memory. The raw
    // pointer stays valid because ledger_ owns the object.
    own_ledger_ = dynamic_cast<HostMemoryLedgerDomain*>(ledger_.get());
}

IUnknown* HostHeapAllocatorDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kAllocatorIds, iid);
}
std::span<const InterfaceId* const> HostHeapAllocatorDomain::get_supported_interface_ids() const {
    return kAllocatorIds;
}

// Returns null when the ledger refuses the bytes, and no storage is taken in that case.
std::shared_ptr<IHostHeapAllocation> HostHeapAllocatorDomain::allocate_memory(std::uint64_t byte_count) {
    if (own_ledger_ != nullptr) {
        std::optional<HostMemoryLedgerHold> hold = own_ledger_->hold(byte_count);
        if (!hold) return nullptr;
        // Raised before construction to match the decrement in the allocation's destructor, and
        // only once the reservation has succeeded.
        shared_->live.fetch_add(1);
        return std::allocate_shared<HostHeapAllocation>(RecyclingAllocator<HostHeapAllocation>(),
                                                        std::move(*hold), shared_);
    }
    std::shared_ptr<IUnknown> reservation = ledger_->reserve_memory(byte_count);
    if (!reservation) return nullptr;
    shared_->live.fetch_add(1);
    return std::allocate_shared<HostHeapAllocation>(RecyclingAllocator<HostHeapAllocation>(),
                                                    std::move(reservation), shared_, byte_count);
}

// ------------------------------------------------------------------ null

IUnknown* NullDomain::query_interface(const InterfaceId& iid) { return answer_query(this, kNullIds, iid); }
std::span<const InterfaceId* const> NullDomain::get_supported_interface_ids() const { return kNullIds; }

// ------------------------------------------------------------------ constructors

std::shared_ptr<IUnknown> construct_hostmemoryledgerdomain() {
    // The function-local static is initialised once even under concurrent first calls, so the
    // budget is fixed then and later changes to the setting have no effect.
    static const std::shared_ptr<HostMemoryLedgerDomain> instance = std::make_shared<HostMemoryLedgerDomain>(
        host_memory_budget(query_physical_memory_bytes(), read_setting(kMaxHostMemoryVariable)));
    return instance;
}

std::shared_ptr<IUnknown> construct_hostheapallocatordomain() {
    static const std::shared_ptr<HostHeapAllocatorDomain> instance = [] {
        // The ledger must be obtainable from the domain manager by the first call, because the
        // allocator keeps this one for its whole life.
        auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
        if (!ledger) velmora::invariant_broken("Failed to get host memory domain");
        return std::make_shared<HostHeapAllocatorDomain>(std::move(ledger));
    }();
    return instance;
}

std::shared_ptr<IUnknown> construct_nulldomain() {
    static const std::shared_ptr<NullDomain> instance = std::make_shared<NullDomain>();
    return instance;
}

}  // namespace kestrel
