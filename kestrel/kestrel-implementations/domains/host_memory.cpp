#include "kestrel/kestrel-implementations/domains/host_memory.hpp"

#include <array>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kHostMemoryTarget = "kestrel_implementations::domains::host_memory";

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
    bytes.reserve(static_cast<std::size_t>(size));
    return bytes;
}

}  // namespace

// ------------------------------------------------------------------ ledger

HostMemoryLedgerReservation::~HostMemoryLedgerReservation() {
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

std::shared_ptr<HostMemoryLedgerReservation> HostMemoryLedgerDomain::reserve(std::uint64_t byte_count) {
    if (byte_count == 0) {
        VELMORA_ERROR(kHostMemoryTarget, "size must be greater than 0");
        return nullptr;
    }
    if (!state_->counter.try_reserve(byte_count)) return nullptr;
    state_->reservation_count.fetch_add(1);
    return std::make_shared<HostMemoryLedgerReservation>(state_, byte_count);
}

std::shared_ptr<IUnknown> HostMemoryLedgerDomain::reserve_memory(std::uint64_t byte_count) {
    return reserve(byte_count);
}

// ------------------------------------------------------------------ heap

HostHeapAllocation::HostHeapAllocation(std::shared_ptr<IUnknown> reservation,
                                       std::shared_ptr<std::atomic<std::uint64_t>> live, std::uint64_t size)
    : reservation_(std::move(reservation)),
      live_(std::move(live)),
      size_(size),
      buffer_(heap_storage_of(size)) {}

HostHeapAllocation::~HostHeapAllocation() { live_->fetch_sub(1); }

void HostHeapAllocation::size_on_first_access(Bytes& bytes, bool zeroed) const {
    if (filled_.load(std::memory_order_relaxed)) return;
    if (zeroed)
        bytes.resize(static_cast<std::size_t>(size_), std::uint8_t{0});
    else
        bytes.resize(static_cast<std::size_t>(size_));
    filled_.store(true, std::memory_order_release);
}

void HostHeapAllocation::zero_fill_once() const { size_on_first_access(*buffer_.write(), true); }

RwLocked<IHostHeapAllocation::Bytes>::WriteGuard HostHeapAllocation::lock_for_write() {
    auto bytes = buffer_.write();
    size_on_first_access(*bytes, true);
    return bytes;
}

RwLocked<IHostHeapAllocation::Bytes>::WriteGuard HostHeapAllocation::lock_for_overwrite() {
    auto bytes = buffer_.write();
    size_on_first_access(*bytes, false);
    return bytes;
}

IUnknown* HostHeapAllocation::query_interface(const InterfaceId& iid) {
    return answer_query(this, kAllocationIds, iid);
}
std::span<const InterfaceId* const> HostHeapAllocation::get_supported_interface_ids() const {
    return kAllocationIds;
}

HostHeapAllocatorDomain::HostHeapAllocatorDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger)
    : ledger_(std::move(ledger)), live_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    velmora::invariant(ledger_ != nullptr, "Failed to get host memory domain");
}

IUnknown* HostHeapAllocatorDomain::query_interface(const InterfaceId& iid) {
    return answer_query(this, kAllocatorIds, iid);
}
std::span<const InterfaceId* const> HostHeapAllocatorDomain::get_supported_interface_ids() const {
    return kAllocatorIds;
}

std::shared_ptr<IHostHeapAllocation> HostHeapAllocatorDomain::allocate_memory(std::uint64_t byte_count) {
    std::shared_ptr<IUnknown> reservation = ledger_->reserve_memory(byte_count);
    if (!reservation) return nullptr;
    live_->fetch_add(1);
    return std::make_shared<HostHeapAllocation>(std::move(reservation), live_, byte_count);
}

// ------------------------------------------------------------------ null

IUnknown* NullDomain::query_interface(const InterfaceId& iid) { return answer_query(this, kNullIds, iid); }
std::span<const InterfaceId* const> NullDomain::get_supported_interface_ids() const { return kNullIds; }

// ------------------------------------------------------------------ constructors

std::shared_ptr<IUnknown> construct_hostmemoryledgerdomain() {
    static const std::shared_ptr<HostMemoryLedgerDomain> instance = std::make_shared<HostMemoryLedgerDomain>(
        host_memory_budget(query_physical_memory_bytes(), read_setting(kMaxHostMemoryVariable)));
    return instance;
}

std::shared_ptr<IUnknown> construct_hostheapallocatordomain() {
    static const std::shared_ptr<HostHeapAllocatorDomain> instance = [] {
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
