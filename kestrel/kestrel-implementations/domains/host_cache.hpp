// The host cache domain: an optional, process-wide store of decoded media planes in host memory,
// keyed by a 128-bit content key. Entries draw their bytes from the host memory ledger, the cache
// keeps to its own capacity (at most half the ledger's budget) and evicts least-recently-used
// entries to make room. It exists only when KE_HOST_CACHE_MB is set at launch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// An entry's buffer is written in full right after it is made, so its bytes start unwritten.
using CacheBytes = std::vector<std::uint8_t, UnwrittenAllocator<std::uint8_t>>;

struct CacheEntry {
    CacheEntry(CacheBytes bytes, std::vector<std::uint64_t> planes,
               std::shared_ptr<IUnknown> ledger_reservation, std::uint64_t used)
        : data(std::move(bytes)),
          partition(std::move(planes)),
          reservation(std::move(ledger_reservation)),
          last_used(used) {}
    CacheBytes data;                        // every plane, back to back
    std::vector<std::uint64_t> partition;   // bytes per plane
    std::shared_ptr<IUnknown> reservation;  // the ledger's bytes for `data`
    std::atomic<std::uint64_t> last_used;
};

struct Hash128Hasher {
    std::size_t operator()(Hash128 key) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(key) ^
                                        static_cast<std::uint64_t>(key >> 64));
    }
};

class HostCacheDomain final : public IHostCacheDomain {
public:
    // A cache of `capacity` bytes drawing on `ledger`, which must be present.
    HostCacheDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger, std::uint64_t capacity);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostCacheDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // ICache
    KestrelResult<CacheWriteOutcome> write(Hash128 key, const CachePlanes& planes) override;
    bool query(Hash128 key, const CachePlanesMut& planes) override;
    bool has_entry(Hash128 key) const override;
    bool purge(Hash128 key) override;
    std::uint64_t get_entry_count() const override;
    CacheStatistics get_statistics() const override;

    // IResourceDomain
    ResourceStatus get_resource_status() const override { return counter_.get_resource_status(); }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostCacheDomain; }

    CachePurgeOutcome purge_all() override;

private:
    using Map = std::unordered_map<Hash128, CacheEntry, Hash128Hasher>;

    std::uint64_t next_use() noexcept { return use_clock_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Under the read or write lock: AlreadyPresent for an entry of the same partition (its recency
    // and the duplicate count raised); a different partition stops the program.
    CacheWriteOutcome take_duplicate(Hash128 key, CacheEntry& entry,
                                     const std::vector<std::uint64_t>& presented);
    // Under the write lock: gives the entry's bytes back to the counter and the ledger.
    void drop_entry(Map::iterator at);
    // Evicts least-recently-used entries until `needed` bytes went; the bytes removed.
    std::uint64_t evict(std::uint64_t needed);

    std::shared_ptr<IHostMemoryLedgerDomain> ledger_;
    ResourceCounter counter_;
    mutable std::shared_mutex mutex_;
    Map entries_;  // guarded by mutex_
    std::atomic<std::uint64_t> use_clock_{0};
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<std::uint64_t> duplicates_{0};
    std::atomic<std::uint64_t> declines_{0};
    std::atomic<std::uint64_t> evictions_{0};
    std::atomic<bool> logged_too_large_{false};
    std::atomic<bool> logged_exhausted_{false};
};

// The class constructor: the one process-wide cache, made on its first call (the ledger from the
// domain manager, the capacity from KE_HOST_CACHE_MB).
std::shared_ptr<IUnknown> construct_hostcachedomain();
// Registers the cache with the domain manager when KE_HOST_CACHE_MB holds a valid setting now.
// Called once, at start-up; a later change of the variable is not seen.
void register_host_cache_domain();

}  // namespace kestrel
