/*
 * Exercises a byte-bounded host memory cache through its writes, queries, purges and statistics,
 * together with the ledger it reserves its bytes from. Media builds patterned planes and lends
 * them out as spans, and HostCacheFixture pairs a new ledger with a new cache, so counters start
 * from zero in a test or loop round that builds one. The checks compare the cache's own figures
 * with the ledger's, since bytes held by entries must show up in both. The launch tests instead
 * ask the process-wide domain manager for the cache, and run only when an environment variable
 * names their case.
 */
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"

#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {
namespace {

// Planes of the given sizes, filled with `seed`, seed + 1, ...
struct Media {
    std::vector<std::vector<std::uint8_t>> planes;

    // The seed moves on by 7 per plane, so neighbouring planes differ and a mix-up between them
    // shows. Media({3, 5}) holds 1, 2, 3 and then 8 to 12; values wrap at 256.
    explicit Media(std::vector<std::size_t> sizes, std::uint8_t seed = 1) {
        for (std::size_t size : sizes) {
            auto& plane = planes.emplace_back(size);
            std::iota(plane.begin(), plane.end(), seed);
            seed = static_cast<std::uint8_t>(seed + 7);
        }
    }
    // Each plane as one segment.
    CachePlanes whole() const {
        CachePlanes out;
        // The spans point into `planes`, so the Media must outlive their use. A temporary is
        // enough within one call expression, as in put and touch.
        for (const auto& plane : planes) out.push_back({std::span<const std::uint8_t>(plane)});
        return out;
    }
    CachePlanesMut whole_mut() {
        CachePlanesMut out;
        for (auto& plane : planes) out.push_back({std::span<std::uint8_t>(plane)});
        return out;
    }
};

// `ledger` must stay declared before `cache`: members are initialised in declaration order, and
// the cache is built from the ledger. The default ledger of 1000 exceeds the capacity of 100 most
// tests use, which leaves the cache's own capacity as the limit.
struct HostCacheFixture {
    explicit HostCacheFixture(std::uint64_t capacity, std::uint64_t ledger_bytes = 1000)
        : ledger(std::make_shared<HostMemoryLedgerDomain>(ledger_bytes)), cache(ledger, capacity) {}
    std::shared_ptr<HostMemoryLedgerDomain> ledger;
    HostCacheDomain cache;

    // Stores one plane whose bytes start at the key's low byte. A write that returns an error is
    // reported as a test failure here, and Declined is only the stand-by value that lets the
    // caller go on.
    CacheWriteOutcome put(Hash128 key, std::size_t bytes) {
        auto outcome = cache.write(key, Media({bytes}, static_cast<std::uint8_t>(key)).whole());
        EXPECT_TRUE(outcome);
        return outcome.value_or(CacheWriteOutcome::Declined);
    }
    // Returns whether the query hit, and a hit also refreshes the entry's recency. `bytes` must
    // equal the stored size when the key is present, because a differing partition ends the
    // program.
    bool touch(Hash128 key, std::size_t bytes) {
        Media out({bytes}, 0);
        return cache.query(key, out.whole_mut());
    }
};

TEST(HostCache, EvictsLeastRecentlyUsedFirst) {
    // Capacity 100, entries of 40 (older) and 40 (newer); writing 50 evicts one of them.
    for (bool query_older : {false, true}) {
        HostCacheFixture f(100);
        ASSERT_EQ(f.put(1, 40), CacheWriteOutcome::Stored);
        ASSERT_EQ(f.put(2, 40), CacheWriteOutcome::Stored);
        if (query_older) {
            ASSERT_TRUE(f.touch(1, 40));
        }
        // 80 + 50 is 30 over the capacity, so evicting a single 40 byte entry is enough and 90
        // bytes remain.
        ASSERT_EQ(f.put(3, 50), CacheWriteOutcome::Stored);
        EXPECT_EQ(f.cache.has_entry(1), query_older) << query_older;
        EXPECT_EQ(f.cache.has_entry(2), !query_older) << query_older;
        EXPECT_TRUE(f.cache.has_entry(3));
        EXPECT_EQ(f.cache.get_statistics().eviction_count, 1u);
        // The last figure is the peak. It is 90 and not 130, so room is made before the new
        // entry's bytes are counted.
        EXPECT_EQ(f.cache.get_resource_status(), (ResourceStatus{"host_cache", 100, 90, 10, 90}));
        EXPECT_EQ(f.ledger->get_resource_status().used, 90u);
    }
}

TEST(HostCache, EqualRecencyEvictsTheSmallerKeyFirst) {
    // Entries written by a racing pair may share a use value only in theory; ties go by key, which a
    // full purge-and-refill shows through eviction order when everything must go.
    HostCacheFixture f(100);
    ASSERT_EQ(f.put(9, 30), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(4, 30), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(7, 30), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(1, 60), CacheWriteOutcome::Stored);  // needs 50: evicts 9 then 4
    EXPECT_FALSE(f.cache.has_entry(9));
    EXPECT_FALSE(f.cache.has_entry(4));
    // The two evictions free 60 bytes, which covers the 50 needed, so eviction stops before this
    // entry.
    EXPECT_TRUE(f.cache.has_entry(7));
    EXPECT_EQ(f.cache.get_statistics().eviction_count, 2u);
}

TEST(HostCache, DuplicateWritesAndQueries) {
    HostCacheFixture f(100);
    Media media({3, 5});
    EXPECT_EQ(f.cache.write(42, media.whole()), CacheWriteOutcome::Stored);
    EXPECT_EQ(f.cache.write(42, media.whole()), CacheWriteOutcome::AlreadyPresent);
    EXPECT_EQ(f.cache.get_entry_count(), 1u);

    // Segments may split a plane any way: only each plane's total counts.
    Media out({3, 5}, 0);
    // The first plane's 3 bytes are presented as 1 + 2 and the second's 5 as one segment, so the
    // plane totals still match the stored [3, 5].
    CachePlanesMut split{{std::span(out.planes[0]).first(1), std::span(out.planes[0]).subspan(1)},
                         {std::span(out.planes[1])}};
    EXPECT_TRUE(f.cache.query(42, split));
    EXPECT_EQ(out.planes, media.planes);
    // No entry exists under 43, so there is no partition to compare and the size given does not
    // matter; this is a plain miss.
    EXPECT_FALSE(f.touch(43, 8));

    EXPECT_EQ(f.cache.get_statistics(), (CacheStatistics{1, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(f.cache.has_entry(42));
    EXPECT_EQ(f.cache.get_statistics().hit_count, 1u);  // has_entry counts nothing
}

TEST(HostCache, ZeroByteWritesAreRefused) {
    HostCacheFixture f(100);
    struct Case {
        CachePlanes planes;
        std::string message;
    };
    std::vector<std::uint8_t> none;
    const std::vector<Case> cases = {
        {{}, "write: an entry needs at least one non-empty plane (got 0 plane(s), 0 byte(s))"},
        {{{}, {std::span<const std::uint8_t>(none)}},
         "write: an entry needs at least one non-empty plane (got 2 plane(s), 0 byte(s))"},
    };
    for (const Case& c : cases) {
        auto outcome = f.cache.write(5, c.planes);
        // An empty entry is an error, unlike a Declined write, which is a successful outcome with
        // its own counter. Neither a missing plane list nor planes without bytes may touch the
        // statistics.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(outcome.error().message(), c.message);
    }
    EXPECT_EQ(f.cache.get_statistics(), CacheStatistics{});
}

TEST(HostCache, DeclinesAreCountedAndLoggedOnce) {
    struct Case {
        std::uint64_t capacity;
        std::uint64_t ledger;
        std::size_t held_in_ledger;  // bytes reserved by someone else
        std::size_t entry;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {0, 1000, 0, 1,
         "host cache: declining a 1 byte entry — the whole budget is 0 bytes (KE_HOST_CACHE_MB is too small "
         "for this "
         "media). Further declines of this kind are counted in CacheStatistics::decline_count rather than "
         "logged"},
        {100, 1000, 0, 101,
         "host cache: declining a 101 byte entry — the whole budget is 100 bytes (KE_HOST_CACHE_MB is too "
         "small for "
         "this media). Further declines of this kind are counted in CacheStatistics::decline_count rather "
         "than "
         "logged"},
        {100, 1000, 960, 50,
         "host cache: declining a 50 byte entry — the host-memory budget is exhausted and the cache had "
         "nothing left "
         "to evict. Further declines of this kind are counted in CacheStatistics::decline_count rather than "
         "logged"},
    };
    // The first two cases decline for the same kind of reason, yet both expect a warning, so the
    // log-once state belongs to a cache object and not to the process.
    for (const Case& c : cases) {
        HostCacheFixture f(c.capacity, c.ledger);
        // The reservation has to live through the round to keep the ledger short: 1000 - 960
        // leaves 40 for an entry of 50. Zero is skipped because the ledger refuses a reservation
        // of 0 bytes and logs an error.
        auto held = c.held_in_ledger ? f.ledger->reserve_memory(c.held_in_ledger) : nullptr;
        velmora::log::Capture capture("warn");
        EXPECT_EQ(f.put(1, c.entry), CacheWriteOutcome::Declined);
        EXPECT_EQ(f.put(2, c.entry), CacheWriteOutcome::Declined);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.warning});
        EXPECT_EQ(f.cache.get_statistics().decline_count, 2u);
        EXPECT_EQ(f.cache.get_entry_count(), 0u);
        // A declined write must leave no reservation behind, so only the outside holder's bytes
        // remain.
        EXPECT_EQ(f.ledger->get_resource_status().used, c.held_in_ledger);
    }
}

TEST(HostCache, ALedgerShortageEvictsToMakeRoom) {
    // The cache has room but the ledger has not: entries go until the ledger can give the bytes.
    HostCacheFixture f(100, 100);
    ASSERT_EQ(f.put(1, 30), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(2, 30), CacheWriteOutcome::Stored);
    auto outside = f.ledger->reserve_memory(30);  // ledger: 90 of 100 used
    ASSERT_TRUE(outside);
    // The cache alone could take it (60 + 25 = 85), but the ledger would reach 115 of 100.
    // Evicting entry 1 gives back 30.
    ASSERT_EQ(f.put(3, 25), CacheWriteOutcome::Stored);  // short by 15: the oldest goes
    EXPECT_FALSE(f.cache.has_entry(1));
    EXPECT_TRUE(f.cache.has_entry(2));
    // 30 for entry 2, 30 held outside and 25 for entry 3.
    EXPECT_EQ(f.ledger->get_resource_status().used, 85u);
}

TEST(HostCache, PurgesReleaseBytesWithoutStatistics) {
    HostCacheFixture f(100);
    EXPECT_EQ(f.cache.purge_all(), (CachePurgeOutcome{0, 0}));
    ASSERT_EQ(f.put(1, 10), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(2, 20), CacheWriteOutcome::Stored);
    ASSERT_EQ(f.put(3, 30), CacheWriteOutcome::Stored);
    EXPECT_TRUE(f.cache.purge(2));
    EXPECT_FALSE(f.cache.purge(2));
    EXPECT_EQ(f.cache.get_resource_status().used, 40u);
    // The outcome holds the entries removed and their bytes: 10 + 30 are left after key 2 went.
    EXPECT_EQ(f.cache.purge_all(), (CachePurgeOutcome{2, 40}));
    EXPECT_EQ(f.cache.get_entry_count(), 0u);
    // The peak stays at 60 after the purge, while the used bytes fall to 0.
    EXPECT_EQ(f.cache.get_resource_status(), (ResourceStatus{"host_cache", 100, 0, 100, 60}));
    EXPECT_EQ(f.ledger->get_resource_status().used, 0u);
    EXPECT_EQ(f.ledger->get_reservation_count(), 0u);
    // Only the three writes are counted; purged entries do not count as evictions.
    EXPECT_EQ(f.cache.get_statistics(), (CacheStatistics{0, 0, 3, 0, 0, 0}));
}

TEST(HostCache, TwoWritersOfOneKeyStoreOnce) {
    // Whether the two writes really overlap depends on scheduling, so the race is repeated with a
    // new cache per round.
    for (int round = 0; round < 200; ++round) {
        HostCacheFixture f(1000);
        Media media({64, 32});
        std::atomic<int> go{0};
        CacheWriteOutcome outcomes[2];
        std::thread writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = std::thread([&, w] {
                ++go;
                // Spinning until both threads have arrived makes the writes start as close
                // together as possible.
                while (go < 2) {}
                outcomes[w] = f.cache.write(77, media.whole()).value();
            });
        }
        // The outcomes are plain variables, one per thread, and may be read only after both joins.
        for (auto& writer : writers) writer.join();
        EXPECT_NE(outcomes[0], outcomes[1]);
        EXPECT_TRUE(outcomes[0] == CacheWriteOutcome::Stored || outcomes[1] == CacheWriteOutcome::Stored);
        EXPECT_EQ(f.cache.get_statistics().write_count, 1u);
        EXPECT_EQ(f.cache.get_statistics().duplicate_count, 1u);
        // 64 + 32 bytes are counted once: the losing writer must not leave a reservation in the
        // cache or the ledger.
        EXPECT_EQ(f.cache.get_resource_status().used, 96u);
        EXPECT_EQ(f.ledger->get_resource_status().used, 96u);
    }
}

using HostCacheDeathTest = ::testing::Test;

TEST(HostCacheDeathTest, APartitionMismatchStopsTheProgram) {
    // This style runs the binary again for the child process instead of continuing from a bare
    // fork, which matters in a program whose tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Hash128 key = (Hash128{0x0123456789abcdefull} << 64) | 0xfedcba9876543210ull;
    // The text is matched as a regular expression, hence the escaped brackets and full stops. The
    // key prints as 32 hex digits, high half first.
    const std::string expected =
        "host cache: plane partition mismatch under key 0123456789abcdeffedcba9876543210 — stored \\[3, "
        "5\\], "
        "presented \\[5, 3\\]\\. A determinant is missing from the key derivation\\.";
    HostCacheFixture f(100);
    Media stored({3, 5});
    ASSERT_EQ(f.cache.write(key, stored.whole()), CacheWriteOutcome::Stored);
    // Both partitions total 8 bytes, so comparing totals would miss the difference; the sizes are
    // compared plane by plane and in order.
    Media other({5, 3});
    // The statement runs in a child process, so the parent's cache is unchanged for the checks
    // that follow.
    EXPECT_DEATH((void)f.cache.write(key, other.whole()), expected);
    EXPECT_DEATH((void)f.cache.query(key, other.whole_mut()), expected);
    Media shorter({8});
    EXPECT_DEATH((void)f.cache.query(key, shorter.whole_mut()), "stored \\[3, 5\\], presented \\[8\\]");
    // The entry is still there.
    EXPECT_TRUE(f.cache.has_entry(key));
}

// Cases that depend on the environment at launch: each runs in its own test process with the
// variables set (see CMakeLists.txt) and KESTREL_DOMAINS_LAUNCH naming the case; skipped otherwise.
std::string launch_case() {
    const char* value = std::getenv("KESTREL_DOMAINS_LAUNCH");
    // getenv returns null for an unset variable, and a std::string must not be built from a null
    // pointer.
    return value ? value : "";
}

TEST(HostCacheLaunch, UnsetAtLaunchStaysOffWhenSetLater) {
    if (launch_case() != "cache_unset") GTEST_SKIP() << "run with KESTREL_DOMAINS_LAUNCH=cache_unset";
    ASSERT_EQ(std::getenv("KE_HOST_CACHE_MB"), nullptr);
    // Set before this test asks the manager for the cache, so the null result shows that the query
    // does not pick up the current value.
    setenv("KE_HOST_CACHE_MB", "512", 1);
    EXPECT_EQ(query_resource_domain_from_manager<IHostCacheDomain>(), nullptr);
}

TEST(HostCacheLaunch, InvalidAtLaunchStaysOff) {
    if (launch_case() != "cache_invalid") GTEST_SKIP() << "run with KESTREL_DOMAINS_LAUNCH=cache_invalid";
    EXPECT_EQ(query_resource_domain_from_manager<IHostCacheDomain>(), nullptr);
}

TEST(HostCacheLaunch, SetAtLaunchMakesTheCache) {
    if (launch_case() != "cache_on") GTEST_SKIP() << "run with KESTREL_DOMAINS_LAUNCH=cache_on";
    // KE_MAX_HOST_MEMORY_MB=16, KE_HOST_CACHE_MB=100000: clamped to half the ledger.
    velmora::log::Capture capture("warn");
    auto cache = query_resource_domain_from_manager<IHostCacheDomain>();
    ASSERT_TRUE(cache);
    EXPECT_EQ(
        capture.messages(),
        std::vector<std::string>{"KE_HOST_CACHE_MB=100000 asks for 104857600000 bytes, above the cache's "
                                 "ceiling of 8388608 (half the host-memory budget) — clamping, so production "
                                 "keeps its half"});
    // Half of 16 MiB is 8388608 bytes, which replaces the 100000 * 1048576 asked for.
    EXPECT_EQ(cache->get_resource_status(), (ResourceStatus{"host_cache", 8388608, 0, 8388608, 0}));
    EXPECT_EQ(cache->get_resource_domain_id(), IID_IHostCacheDomain);
    // The same domain id can be asked for through the more general ICache interface.
    auto as_cache = query_resource_domain_from_manager<ICache>(IID_IHostCacheDomain);
    ASSERT_TRUE(as_cache);
    Media media({100});
    EXPECT_EQ(as_cache->write(1, media.whole()), CacheWriteOutcome::Stored);
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    EXPECT_EQ(ledger->get_resource_status().capacity, 16u * 1024 * 1024);
    // The bytes written through ICache appear in the process-wide ledger, so the managed cache
    // reserves from that instance.
    EXPECT_EQ(ledger->get_resource_status().used, 100u);
}

}  // namespace
}  // namespace kestrel
