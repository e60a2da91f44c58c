/*
 * Keeps copies of multi-plane data in host memory under 128-bit keys, within a byte capacity of
 * its own and the shared host memory ledger. A write looks for a duplicate, reserves its bytes in
 * both accounts, evicting entries while either refuses, then copies the planes and stores the
 * entry. A query copies the bytes back into the caller's planes. One reader-writer mutex guards
 * the map, while use stamps and statistics are atomics, so queries can run side by side. Each
 * entry owns its ledger reservation, and drop_entry returns the bytes to both accounts.
 */
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "kestrel/kestrel-implementations/domains/domain_settings.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kHostCacheTarget = "kestrel_implementations::domains::host_cache";

constexpr std::array<const InterfaceId*, 3> kIds{&IID_IHostCacheDomain, &IID_ICache, &IID_IResourceDomain};

// Sums the segments of each plane, so how a plane is split does not matter: segments of 100 and 50
// bytes count the same as one of 150. An empty plane keeps its place as 0, so {150, 0} differs
// from {150}.
template <class Planes>
std::vector<std::uint64_t> partition_of(const Planes& planes) {
    std::vector<std::uint64_t> partition;
    partition.reserve(planes.size());
    for (const auto& plane : planes) {
        std::uint64_t bytes = 0;
        for (const auto& segment : plane) bytes += segment.size();
        partition.push_back(bytes);
    }
    return partition;
}

// The same key with other plane sizes stops the program. Equal totals are not enough: {100, 50}
// read into {50, 100} would put bytes of one plane into the other.
[[noreturn]] void partition_mismatch(Hash128 key, const std::vector<std::uint64_t>& stored,
                                     const std::vector<std::uint64_t>& presented) {
    velmora::invariant_broken(fmt::format(
        "host cache: plane partition mismatch under key {} — stored {}, presented {}. A determinant is "
        "missing from the key derivation.",
        velmora::num::to_hex32(key), velmora::text::debug(stored), velmora::text::debug(presented)));
}

std::uint64_t available_of(const ResourceStatus& status) { return status.available; }

}  // namespace

HostCacheDomain::HostCacheDomain(std::shared_ptr<IHostMemoryLedgerDomain> ledger, std::uint64_t capacity)
    : ledger_(std::move(ledger)), counter_("host_cache", capacity) {
    velmora::invariant(ledger_ != nullptr, "IHostMemoryLedgerDomain must be registered");
}

IUnknown* HostCacheDomain::query_interface(const InterfaceId& iid) { return answer_query(this, kIds, iid); }
std::span<const InterfaceId* const> HostCacheDomain::get_supported_interface_ids() const { return kIds; }

// The caller holds the mutex, and shared mode is enough because only atomics change. The stored
// bytes are kept and the presented ones are not compared, only their sizes per plane.
CacheWriteOutcome HostCacheDomain::take_duplicate(Hash128 key, CacheEntry& entry,
                                                  const std::vector<std::uint64_t>& presented) {
    if (entry.partition != presented) partition_mismatch(key, entry.partition, presented);
    entry.last_used.store(next_use(), std::memory_order_relaxed);
    duplicates_.fetch_add(1, std::memory_order_relaxed);
    return CacheWriteOutcome::AlreadyPresent;
}

KestrelResult<CacheWriteOutcome> HostCacheDomain::write(Hash128 key, const CachePlanes& planes) {
    const std::vector<std::uint64_t> partition = partition_of(planes);
    std::uint64_t total = 0;
    for (std::uint64_t bytes : partition) total += bytes;
    if (total == 0) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_implementations::domains::host_cache::HostCacheDomain::write",
            fmt::format("write: an entry needs at least one non-empty plane (got {} plane(s), {} byte(s))",
                        planes.size(), total)));
    }
    {
        // This early look saves reserving and copying for a key already stored. The lock ends with
        // the block because evict takes the same mutex exclusively, and holding it here would
        // deadlock.
        std::shared_lock lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end()) {
            return take_duplicate(key, found->second, partition);
        }
    }
    // Such an entry would not fit even an empty cache. Without this test the loop below would
    // evict everything before declining.
    if (total > counter_.capacity()) {
        // exchange returns the earlier value, so only the first decline of this kind logs, even
        // when several threads arrive together.
        if (!logged_too_large_.exchange(true)) {
            VELMORA_WARN(
                kHostCacheTarget,
                "host cache: declining a {} byte entry — the whole budget is {} bytes ({} is too small "
                "for this media). Further declines of this kind are counted in "
                "CacheStatistics::decline_count rather than logged",
                total, counter_.capacity(), kHostCacheVariable);
        }
        declines_.fetch_add(1, std::memory_order_relaxed);
        return CacheWriteOutcome::Declined;
    }

    std::shared_ptr<IUnknown> reservation;
    // Each pass either gets both reservations, evicts at least one entry and tries again, or
    // declines. Other threads may take the freed bytes in between, hence a loop and not a single
    // retry.
    for (;;) {
        if (counter_.try_reserve(total)) {
            reservation = ledger_->reserve_memory(total);
            if (reservation) break;
            // The cache's own bytes go back when the ledger refuses, so no pass carries half a
            // reservation into the next one.
            counter_.release(total);
        }
        const std::uint64_t cache_available = available_of(counter_.get_resource_status());
        const std::uint64_t ledger_available = available_of(ledger_->get_resource_status());
        const std::uint64_t short_of_cache = total > cache_available ? total - cache_available : 0;
        const std::uint64_t short_of_ledger = total > ledger_available ? total - ledger_available : 0;
        // The larger shortage decides: for 100 bytes with 30 free in the cache and 80 in the
        // ledger, the shortages are 70 and 20, so 70 are evicted. Both can read 0 if space was
        // freed since the refusal, and the minimum of 1 still makes evict remove an entry, so a
        // result of 0 means that the cache is empty.
        const std::uint64_t needed = std::max<std::uint64_t>({short_of_cache, short_of_ledger, 1});
        if (evict(needed) == 0) {
            if (!logged_exhausted_.exchange(true)) {
                VELMORA_WARN(
                    kHostCacheTarget,
                    "host cache: declining a {} byte entry — the host-memory budget is exhausted and the "
                    "cache had nothing left to evict. Further declines of this kind are counted in "
                    "CacheStatistics::decline_count rather than logged",
                    total);
            }
            declines_.fetch_add(1, std::memory_order_relaxed);
            return CacheWriteOutcome::Declined;
        }
    }

    // The copy is made outside the lock, so a large entry does not hold up readers. Planes lie
    // back to back without padding, in the order given, and query relies on that same layout.
    CacheBytes data(static_cast<std::size_t>(total));
    std::size_t at = 0;
    for (const auto& plane : planes) {
        for (const auto& segment : plane) {
            if (!segment.empty()) std::memcpy(data.data() + at, segment.data(), segment.size());
            at += segment.size();
        }
    }

    std::unique_lock lock(mutex_);
    // The key must be looked up again, since the mutex was free while bytes were reserved and
    // copied.
    if (auto found = entries_.find(key); found != entries_.end()) {
        // Another writer stored the key meanwhile.
        reservation.reset();
        counter_.release(total);
        return take_duplicate(key, found->second, partition);
    }
    // The entry is built in place because its atomic stamp cannot be copied or moved. It takes
    // over the reservation, which then lives exactly as long as the entry.
    entries_.try_emplace(key, std::move(data), partition, std::move(reservation), next_use());
    writes_.fetch_add(1, std::memory_order_relaxed);
    return CacheWriteOutcome::Stored;
}

bool HostCacheDomain::query(Hash128 key, const CachePlanesMut& planes) {
    // The shared lock is held through the copy, so a purge or an eviction cannot free the bytes
    // while they are being read.
    std::shared_lock lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        misses_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    CacheEntry& entry = found->second;
    const std::vector<std::uint64_t> presented = partition_of(planes);
    // The sizes must match before the first byte is copied, because the loop below takes its
    // offsets from the caller's segments and would otherwise run past the stored data.
    if (presented != entry.partition) partition_mismatch(key, entry.partition, presented);
    std::size_t at = 0;
    for (const auto& plane : planes) {
        for (const auto& segment : plane) {
            if (!segment.empty()) std::memcpy(segment.data(), entry.data.data() + at, segment.size());
            at += segment.size();
        }
    }
    entry.last_used.store(next_use(), std::memory_order_relaxed);
    hits_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// A pure look: it neither renews the entry's stamp nor counts as a hit or a miss.
bool HostCacheDomain::has_entry(Hash128 key) const {
    std::shared_lock lock(mutex_);
    return entries_.contains(key);
}

// The caller must hold the mutex exclusively. The size is read before the erase, which destroys
// the entry, and it equals the total that write reserved, so the counter gets back exactly what
// was taken.
void HostCacheDomain::drop_entry(Map::iterator at) {
    const std::uint64_t bytes = at->second.data.size();
    entries_.erase(at);  // drops the ledger reservation
    counter_.release(bytes);
}

bool HostCacheDomain::purge(Hash128 key) {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    drop_entry(found);
    return true;
}

// Entries removed here or by purge are not counted as evictions.
CachePurgeOutcome HostCacheDomain::purge_all() {
    std::unique_lock lock(mutex_);
    CachePurgeOutcome outcome;
    while (!entries_.empty()) {
        outcome.bytes_released += entries_.begin()->second.data.size();
        ++outcome.entries_removed;
        drop_entry(entries_.begin());
    }
    return outcome;
}

// Removes entries with the smallest use stamps first until at least the needed bytes are gone, and
// returns the bytes removed. Whole entries go, so it can overshoot: a need of 70 with entries of
// 40 bytes removes two, 80 in all.
std::uint64_t HostCacheDomain::evict(std::uint64_t needed) {
    std::unique_lock lock(mutex_);
    std::vector<std::pair<std::uint64_t, Hash128>> order;
    order.reserve(entries_.size());
    for (const auto& [key, entry] : entries_)
        order.emplace_back(entry.last_used.load(std::memory_order_relaxed), key);
    // Pairs sort by stamp first and by key on a tie.
    std::sort(order.begin(), order.end());
    std::uint64_t removed = 0;
    for (const auto& [used, key] : order) {
        if (removed >= needed) break;
        // The exclusive lock has been held since the list was made and each key occurs once, so
        // the lookup finds its entry.
        auto found = entries_.find(key);
        removed += found->second.data.size();
        drop_entry(found);
        evictions_.fetch_add(1, std::memory_order_relaxed);
    }
    return removed;
}

std::uint64_t HostCacheDomain::get_entry_count() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

// The counters are read one after another without the lock, so figures taken during writes or
// queries may not belong to one instant.
CacheStatistics HostCacheDomain::get_statistics() const {
    return CacheStatistics{hits_.load(),       misses_.load(),   writes_.load(),
                           duplicates_.load(), declines_.load(), evictions_.load()};
}

std::shared_ptr<IUnknown> construct_hostcachedomain() {
    static const std::shared_ptr<HostCacheDomain> instance = [] {
        auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
        if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain must be registered");
        // The ledger's capacity is read before the pointer is moved into the domain. The cache's
        // capacity is fixed from then on, and a later change of the variable has no effect on it.
        const std::uint64_t capacity =
            host_cache_capacity(ledger->get_resource_status().capacity,
                                query_configured_host_cache_megabytes(read_setting(kHostCacheVariable)));
        return std::make_shared<HostCacheDomain>(std::move(ledger), capacity);
    }();
    return instance;
}

void register_host_cache_domain() {
    // A setting of 0 still registers the domain; its capacity is then 0 and a write of a new
    // non-empty entry is declined.
    if (query_configured_host_cache_megabytes(read_setting(kHostCacheVariable))) {
        register_resource_domain_with_manager(IID_IHostCacheDomain);
    }
}

}  // namespace kestrel
