// The host memory domains: the ledger that holds the engine's one budget of host memory and hands
// out byte reservations against it, the heap allocator whose zero-filled buffers each hold a ledger
// reservation of their size, and the null domain, which has no capacity.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kestrel/kestrel-core/rw_mutex.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// The ledger's state, shared with every reservation so that reservations may outlive the domain.
struct HostMemoryLedgerState {
    explicit HostMemoryLedgerState(std::uint64_t capacity) : counter("host_memory", capacity) {}
    ResourceCounter counter;
    std::atomic<std::uint64_t> reservation_count{0};
};

// Bytes reserved against the ledger for as long as the hold lives, held inside its owner: a heap
// buffer keeps its bytes' reservation this way rather than as an object of its own. Counted in the
// ledger's reservations like a reservation object.
class HostMemoryLedgerHold {
public:
    HostMemoryLedgerHold() = default;
    HostMemoryLedgerHold(HostMemoryLedgerHold&& other) noexcept
        : state_(std::move(other.state_)), size_(std::exchange(other.size_, 0)) {}
    HostMemoryLedgerHold& operator=(HostMemoryLedgerHold&&) = delete;
    ~HostMemoryLedgerHold();

    std::uint64_t size() const noexcept { return size_; }

private:
    friend class HostMemoryLedgerDomain;
    HostMemoryLedgerHold(std::shared_ptr<HostMemoryLedgerState> state, std::uint64_t size)
        : state_(std::move(state)), size_(size) {}

    std::shared_ptr<HostMemoryLedgerState> state_;
    std::uint64_t size_ = 0;
};

class HostMemoryLedgerReservation final : public IHostMemoryLedgerReservation {
public:
    explicit HostMemoryLedgerReservation(HostMemoryLedgerHold hold) : hold_(std::move(hold)) {}

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostMemoryLedgerReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::uint64_t get_resource_size() const override { return hold_.size(); }

private:
    HostMemoryLedgerHold hold_;
};

class HostMemoryLedgerDomain final : public IHostMemoryLedgerDomain {
public:
    // A ledger with its own budget (the process-wide one comes from construct_hostmemoryledgerdomain).
    explicit HostMemoryLedgerDomain(std::uint64_t capacity)
        : state_(std::make_shared<HostMemoryLedgerState>(capacity)) {}

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    ResourceStatus get_resource_status() const override { return state_->counter.get_resource_status(); }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }

    std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) override;
    std::uint64_t get_reservation_count() const override { return state_->reservation_count.load(); }

    // The same as reserve_memory, typed.
    std::shared_ptr<HostMemoryLedgerReservation> reserve(std::uint64_t byte_count);
    // The same reservation held in place; nothing when reserve would answer nothing.
    std::optional<HostMemoryLedgerHold> hold(std::uint64_t byte_count);

private:
    std::shared_ptr<HostMemoryLedgerState> state_;
};

// The storage of freed heap buffers, kept for the next buffers of the same sizes: a render frees
// and makes about as many buffers of each size on every pass. Storage taken from here is empty
// with room for exactly the size asked, as new storage is, so a buffer made on it sizes, zeroes
// or leaves unwritten its bytes on the first access as a buffer on new storage does. The pool is
// bounded: kSizes sizes, kPerSize buffers of each and kMaxBytes in all. A size that finds no room
// takes it from the size taken or kept longest ago, whose storage is freed; storage past the
// bounds is freed with its buffer. Taking allocates nothing and keeping allocates nothing, each
// under a short lock of its own. Kept storage is outside the ledger's figures: its buffers
// released their reservations.
class HeapStoragePool {
public:
    using Bytes = IHostHeapAllocation::Bytes;
    static constexpr std::size_t kSizes = 16;
    static constexpr std::size_t kPerSize = 2048;
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{32} << 20;

    HeapStoragePool() = default;
    HeapStoragePool(const HeapStoragePool&) = delete;
    HeapStoragePool& operator=(const HeapStoragePool&) = delete;

    // Empty storage with room for exactly `size` bytes: kept storage of that room, else new.
    Bytes take(std::uint64_t size);
    // Keeps the storage of `bytes` (its room, not its contents) for a later take, unless the pool
    // is full; what is not kept is freed with `bytes` by the caller.
    void keep(Bytes& bytes) noexcept;

    // Buffers' storage kept now, and its bytes.
    std::size_t kept_count() const;
    std::uint64_t kept_bytes() const;

private:
    struct Bin {
        std::uint64_t size = 0;
        std::size_t count = 0;
        std::uint64_t used = 0;  // the pool's clock at the bin's last take or keep
        std::array<Bytes, kPerSize> kept;
    };
    // Keeps the storage, or finds the bin whose storage must go first and empties it: true when it
    // did, and the storage waits for another try.
    bool place_or_make_room(Bytes& bytes, std::uint64_t room) noexcept;
    // Frees every storage the bin keeps.
    void make_room_from(Bin* bin) noexcept;
    // The bin keeping storage of `size`, when the bin last used for that size still does; the
    // caller holds the lock. A size is kept in at most one bin, so this is the bin a scan finds.
    Bin* recent_bin_of(std::uint64_t size) noexcept;
    // Notes `bin` as the one last used for its size.
    void note_recent(const Bin& bin) noexcept;

    mutable RwMutex mutex_;
    std::array<Bin, kSizes> bins_;
    // The index of the bin last used for each size, by a hash of the size; any entry may be stale.
    std::array<std::uint8_t, 64> recent_{};
    std::uint64_t kept_bytes_ = 0;
    std::uint64_t clock_ = 0;
};

// What a heap allocator shares with its buffers, which may outlive it.
struct HostHeapShared {
    std::atomic<std::uint64_t> live{0};
    HeapStoragePool pool;
};

class HostHeapAllocation final : public IHostHeapAllocation {
public:
    // Its bytes reserved by a reservation object of the ledger, or held in place.
    HostHeapAllocation(std::shared_ptr<IUnknown> reservation, std::shared_ptr<HostHeapShared> shared,
                       std::uint64_t size);
    HostHeapAllocation(HostMemoryLedgerHold hold, std::shared_ptr<HostHeapShared> shared);
    ~HostHeapAllocation() override;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostHeapAllocation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return size_; }

    RwLocked<Bytes>::ReadGuard lock_for_read() const override {
        if (!filled_.load(std::memory_order_acquire)) zero_fill_once();
        return buffer_.read();
    }
    RwLocked<Bytes>::WriteGuard lock_for_write() override;
    RwLocked<Bytes>::WriteGuard lock_for_overwrite() override;
    std::uint64_t get_size() const override { return size_; }

private:
    std::shared_ptr<IUnknown> reservation_;
    HostMemoryLedgerHold hold_;
    std::shared_ptr<HostHeapShared> shared_;
    std::uint64_t size_;
    // The storage is allocated with the buffer and zero-filled on the first access: a buffer held
    // only as a reservation of its size (a node's output memory when the output goes elsewhere) is
    // never written, and one whose first access is lock_for_overwrite is written only by its user.
    // The flag is set under the buffer's write lock, by whichever access sized the storage first;
    // a reader checks it without the lock (a new buffer is written once each pass, and a
    // std::once_flag's first call takes its slow path every time).
    void zero_fill_once() const;
    // Sizes the storage, zeroed or left unwritten, unless an access did already; the caller holds
    // the buffer's write lock.
    void size_on_first_access(Bytes& bytes, bool zeroed) const;
    mutable std::atomic<bool> filled_{false};
    mutable RwLocked<Bytes> buffer_;
};

class HostHeapAllocatorDomain final : public IHostHeapAllocatorDomain {
public:
    // Draws on `ledger`, which must be present.
    explicit HostHeapAllocatorDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // The ledger's figures: the allocator reports the budget it draws on.
    ResourceStatus get_resource_status() const override { return ledger_->get_resource_status(); }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }

    std::shared_ptr<IHostHeapAllocation> allocate_memory(std::uint64_t byte_count) override;
    std::uint64_t get_buffers_allocated() const override { return shared_->live.load(); }

    // The freed buffers' storage kept for new buffers.
    const HeapStoragePool& storage_pool() const { return shared_->pool; }

private:
    std::shared_ptr<IHostMemoryLedgerDomain> ledger_;
    // The ledger as this file's class, whose reservations a buffer holds in place; none for
    // another ledger.
    HostMemoryLedgerDomain* own_ledger_ = nullptr;
    std::shared_ptr<HostHeapShared> shared_;
};

class NullDomain final : public IResourceDomain {
public:
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    ResourceStatus get_resource_status() const override { return ResourceStatus{"null", 0, 0, 0, 0}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_INullDomain; }
};

// Class constructors: each returns the one process-wide instance, made on its first call.
std::shared_ptr<IUnknown> construct_hostmemoryledgerdomain();
std::shared_ptr<IUnknown> construct_hostheapallocatordomain();
std::shared_ptr<IUnknown> construct_nulldomain();

}  // namespace kestrel
