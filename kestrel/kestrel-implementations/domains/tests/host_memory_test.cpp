#include "kestrel/kestrel-implementations/domains/host_memory.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

std::shared_ptr<IResourceReservation> as_reservation(std::shared_ptr<IUnknown> object) {
    return query_interface_from_shared<IResourceReservation>(std::move(object));
}

TEST(HostMemoryLedger, ReservationsAgainstTheBudget) {
    // Budget 100 with 60 reserved: 41 more is refused, 40 fits exactly.
    HostMemoryLedgerDomain ledger(100);
    auto held = ledger.reserve_memory(60);
    ASSERT_TRUE(held);
    struct Step {
        std::uint64_t bytes;
        bool granted;
        ResourceStatus after;
    };
    const std::vector<Step> steps = {
        {41, false, {"host_memory", 100, 60, 40, 60}},
        {40, true, {"host_memory", 100, 100, 0, 100}},
        {1, false, {"host_memory", 100, 100, 0, 100}},
    };
    std::vector<std::shared_ptr<IUnknown>> kept;
    for (const Step& step : steps) {
        auto reservation = ledger.reserve_memory(step.bytes);
        EXPECT_EQ(reservation != nullptr, step.granted) << step.bytes;
        EXPECT_EQ(ledger.get_resource_status(), step.after) << step.bytes;
        if (reservation) kept.push_back(reservation);
    }
    EXPECT_EQ(ledger.get_reservation_count(), 2u);

    auto typed = as_reservation(kept.front());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->get_resource_size(), 40u);
    EXPECT_EQ(typed->get_resource_domain_id(), IID_IHostMemoryLedgerDomain);
    EXPECT_TRUE(query_interface_from_shared<IHostMemoryLedgerReservation>(kept.front()));

    typed.reset();
    kept.clear();
    held.reset();
    EXPECT_EQ(ledger.get_resource_status(), (ResourceStatus{"host_memory", 100, 0, 100, 100}));
    EXPECT_EQ(ledger.get_reservation_count(), 0u);
}

TEST(HostMemoryLedger, ZeroBytesAndAZeroBudget) {
    velmora::log::Capture capture("error");
    HostMemoryLedgerDomain ledger(100);
    EXPECT_EQ(ledger.reserve_memory(0), nullptr);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"size must be greater than 0"});

    HostMemoryLedgerDomain empty(0);
    EXPECT_EQ(empty.reserve_memory(1), nullptr);
    EXPECT_EQ(empty.get_resource_status(), (ResourceStatus{"host_memory", 0, 0, 0, 0}));
}

TEST(HostMemoryLedger, ConcurrentReservationsNeverExceedTheCapacity) {
    HostMemoryLedgerDomain ledger(1000);
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::shared_ptr<IUnknown>> held;
            for (int i = 0; i < 20000; ++i) {
                auto r = ledger.reserve_memory(static_cast<std::uint64_t>(7 + (i + t) % 90));
                if (ledger.get_resource_status().used > 1000) over = true;
                if (r) held.push_back(std::move(r));
                if (held.size() > 4 || (i % 3) == 0) held.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(over);
    ResourceStatus status = ledger.get_resource_status();
    EXPECT_EQ(status.used, 0u);
    EXPECT_LE(status.peak, 1000u);
    EXPECT_EQ(ledger.get_reservation_count(), 0u);
}

TEST(HostHeapAllocator, BuffersAreZeroFilledAndCountedInTheLedger) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(100);
    HostHeapAllocatorDomain heap(ledger);
    velmora::log::Capture capture("error");

    EXPECT_EQ(heap.allocate_memory(0), nullptr);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"size must be greater than 0"});
    EXPECT_EQ(heap.get_buffers_allocated(), 0u);

    struct Case {
        std::uint64_t bytes;
        bool granted;
    };
    const std::vector<Case> cases = {{1, true}, {64, true}, {36, false}, {35, true}};
    std::vector<std::shared_ptr<IHostHeapAllocation>> held;
    for (const Case& c : cases) {
        auto allocation = heap.allocate_memory(c.bytes);
        ASSERT_EQ(allocation != nullptr, c.granted) << c.bytes;
        if (!allocation) continue;
        EXPECT_EQ(allocation->get_size(), c.bytes);
        EXPECT_EQ(allocation->get_resource_size(), c.bytes);
        EXPECT_EQ(allocation->get_resource_domain_id(), IID_IHostHeapAllocatorDomain);
        {
            auto bytes = allocation->lock_for_read();
            EXPECT_EQ(bytes->size(), c.bytes);
            EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }));
        }
        (*allocation->lock_for_write())[0] = 0xab;
        EXPECT_EQ((*allocation->lock_for_read())[0], 0xab);
        held.push_back(allocation);
        EXPECT_EQ(heap.get_buffers_allocated(), held.size());
        EXPECT_EQ(ledger->get_reservation_count(), held.size());
        EXPECT_EQ(heap.get_resource_status(), ledger->get_resource_status());
    }
    EXPECT_EQ(heap.get_resource_status(), (ResourceStatus{"host_memory", 100, 100, 0, 100}));

    held.erase(held.begin());  // the one-byte buffer
    EXPECT_EQ(heap.get_buffers_allocated(), 2u);
    EXPECT_EQ(ledger->get_reservation_count(), 2u);
    EXPECT_EQ(heap.get_resource_status().used, 99u);
    held.clear();
    EXPECT_EQ(heap.get_buffers_allocated(), 0u);
    EXPECT_EQ(heap.get_resource_status(), ledger->get_resource_status());
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
}

// A ledger of another class, passing its reservations on to a ledger of this one.
class ForwardingLedger final : public IHostMemoryLedgerDomain {
public:
    explicit ForwardingLedger(std::uint64_t capacity) : inner(capacity) {}
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_IHostMemoryLedgerDomain,
                                                            &IID_IResourceDomain};
    ResourceStatus get_resource_status() const override { return inner.get_resource_status(); }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::uint64_t get_reservation_count() const override { return inner.get_reservation_count(); }
    std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) override {
        ++asked;
        return inner.reserve_memory(byte_count);
    }
    HostMemoryLedgerDomain inner;
    int asked = 0;
};

// Buffers of an allocator on a ledger of another class hold that ledger's reservation objects, as
// buffers on this file's ledger hold theirs in place: counted while the buffer lives, refused
// past the budget.
TEST(HostHeapAllocator, BuffersOnAnotherLedgerHoldItsReservations) {
    auto ledger = std::make_shared<ForwardingLedger>(100);
    HostHeapAllocatorDomain heap(ledger);
    auto first = heap.allocate_memory(60);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_size(), 60u);
    EXPECT_EQ(first->lock_for_read()->size(), 60u);
    EXPECT_EQ(heap.allocate_memory(41), nullptr);
    EXPECT_EQ(ledger->asked, 2);
    EXPECT_EQ(ledger->get_resource_status().used, 60u);
    EXPECT_EQ(ledger->get_reservation_count(), 1u);
    EXPECT_EQ(heap.get_buffers_allocated(), 1u);
    first.reset();
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
    EXPECT_EQ(ledger->get_reservation_count(), 0u);
    EXPECT_EQ(heap.get_buffers_allocated(), 0u);
}

TEST(HostHeapAllocator, TheFirstAccessFromAnyThreadOrEitherSideSeesTheWholeZeroedBuffer) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(std::uint64_t{1} << 24);
    HostHeapAllocatorDomain heap(ledger);
    // Written first: the write lands in a buffer of the full size, read back whole.
    auto written = heap.allocate_memory(4096);
    ASSERT_TRUE(written);
    {
        auto bytes = written->lock_for_write();
        ASSERT_EQ(bytes->size(), 4096u);
        (*bytes)[4095] = 7;
    }
    {
        auto bytes = written->lock_for_read();
        ASSERT_EQ(bytes->size(), 4096u);
        EXPECT_EQ((*bytes)[4095], 7);
        EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end() - 1, [](std::uint8_t b) { return b == 0; }));
    }
    // lock_for_overwrite after another first access is lock_for_write: nothing is written over.
    {
        auto bytes = written->lock_for_overwrite();
        ASSERT_EQ(bytes->size(), 4096u);
        EXPECT_EQ((*bytes)[4095], 7);
        EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end() - 1, [](std::uint8_t b) { return b == 0; }));
    }
    // As the first access it gives the full size, and what its caller writes is what later
    // accesses of either side see.
    auto overwritten = heap.allocate_memory(4096);
    ASSERT_TRUE(overwritten);
    {
        auto bytes = overwritten->lock_for_overwrite();
        ASSERT_EQ(bytes->size(), 4096u);
        for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i % 251);
    }
    for (bool read_side : {true, false}) {
        bool same = true;
        const auto check = [&](const auto& bytes) {
            ASSERT_EQ(bytes->size(), 4096u);
            for (std::size_t i = 0; i < bytes->size(); ++i) same = same && (*bytes)[i] == i % 251;
        };
        if (read_side)
            check(overwritten->lock_for_read());
        else
            check(overwritten->lock_for_write());
        EXPECT_TRUE(same) << read_side;
    }
    overwritten.reset();
    // Read first by many threads at once: each sees the same zeroed storage of the full size.
    for (int round = 0; round < 20; ++round) {
        auto shared = heap.allocate_memory(65536);
        ASSERT_TRUE(shared);
        std::atomic<int> good{0};
        std::vector<const std::uint8_t*> seen(8, nullptr);
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            readers.emplace_back([&, t] {
                auto bytes = shared->lock_for_read();
                seen[t] = bytes->data();
                if (bytes->size() == 65536 &&
                    std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }))
                    ++good;
            });
        }
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(good.load(), 8) << round;
        EXPECT_TRUE(
            std::all_of(seen.begin(), seen.end(), [&](const std::uint8_t* p) { return p == seen[0]; }));
    }
    EXPECT_EQ(heap.get_buffers_allocated(), 1u);
    written.reset();
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
}

// A freed buffer's storage serves the next buffer of its size, which cannot tell: it has its full
// size, reads as zeros whatever the old buffer held, and leaves its bytes to an overwriting first
// writer. Kept storage counts in no budget; other sizes get storage of their own.
TEST(HostHeapAllocator, FreedStorageServesTheNextBufferOfItsSizeAsIfNew) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(std::uint64_t{1} << 24);
    HostHeapAllocatorDomain heap(ledger);
    const HeapStoragePool& pool = heap.storage_pool();
    constexpr std::size_t kSize = 4096;

    const std::uint8_t* first_storage = nullptr;
    {
        auto first = heap.allocate_memory(kSize);
        ASSERT_TRUE(first);
        auto bytes = first->lock_for_write();
        std::fill(bytes->begin(), bytes->end(), std::uint8_t{0xab});
        first_storage = bytes->data();
    }
    EXPECT_EQ(pool.kept_count(), 1u);
    EXPECT_EQ(pool.kept_bytes(), kSize);
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
    EXPECT_EQ(heap.get_buffers_allocated(), 0u);

    auto other_size = heap.allocate_memory(kSize - 1);
    ASSERT_TRUE(other_size);
    EXPECT_NE(other_size->lock_for_read()->data(), first_storage);
    EXPECT_EQ(pool.kept_count(), 1u);

    for (bool overwrite : {false, true}) {
        auto again = heap.allocate_memory(kSize);
        ASSERT_TRUE(again);
        EXPECT_EQ(pool.kept_count(), 0u) << overwrite;
        EXPECT_EQ(again->get_size(), kSize);
        EXPECT_EQ(ledger->get_resource_status().used, kSize + kSize - 1);
        if (overwrite) {
            auto bytes = again->lock_for_overwrite();
            ASSERT_EQ(bytes->size(), kSize);
            EXPECT_EQ(bytes->data(), first_storage);
            for (std::size_t i = 0; i < kSize; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i % 251);
        } else {
            auto bytes = again->lock_for_read();
            ASSERT_EQ(bytes->size(), kSize);
            EXPECT_EQ(bytes->data(), first_storage);
            EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }));
            continue;  // written below by the overwriting one: this one keeps what it was given
        }
        bool same = true;
        auto bytes = again->lock_for_read();
        for (std::size_t i = 0; i < kSize; ++i) same = same && (*bytes)[i] == i % 251;
        EXPECT_TRUE(same);
    }
    other_size.reset();
    EXPECT_EQ(pool.kept_count(), 2u);
    EXPECT_EQ(pool.kept_bytes(), kSize + kSize - 1);
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
}

// The pool keeps at most kPerSize buffers of a size, kSizes sizes and kMaxBytes in all; a size that
// finds no room takes it from the size used longest ago, and storage past a bound is freed with its
// buffer.
TEST(HostHeapAllocator, TheStoragePoolIsBounded) {
    using Pool = HeapStoragePool;
    struct Case {
        const char* bound;
        std::vector<std::uint64_t> sizes;  // buffers alive at once, then freed in this order
        std::size_t kept;
        std::uint64_t kept_bytes;
    };
    auto repeat = [](std::size_t n, std::uint64_t size) { return std::vector<std::uint64_t>(n, size); };
    // One size more than there are bins: the first is made room from for the last.
    std::vector<std::uint64_t> distinct;
    for (std::uint64_t i = 1; i <= Pool::kSizes + 1; ++i) distinct.push_back(i * 64);
    std::uint64_t distinct_kept = 0;
    for (std::size_t i = 1; i < distinct.size(); ++i) distinct_kept += distinct[i];
    const std::uint64_t big = Pool::kMaxBytes / 4;
    // Three quarters of the bytes in one size, then two buffers of another: the first size goes.
    std::vector<std::uint64_t> crowded = repeat(3, big);
    crowded.push_back(big + 64);
    crowded.push_back(big + 64);
    const std::vector<Case> cases = {
        {"per size", repeat(Pool::kPerSize + 3, 256), Pool::kPerSize, Pool::kPerSize * 256},
        {"sizes", distinct, Pool::kSizes, distinct_kept},
        {"largest buffer", repeat(2, Pool::kMaxBytes), 1, Pool::kMaxBytes},
        {"buffer above the bytes", repeat(1, Pool::kMaxBytes + 1), 0, 0},
        {"bytes", repeat(6, big), 4, Pool::kMaxBytes},
        {"bytes made room from", crowded, 2, 2 * (big + 64)},
    };
    for (const Case& c : cases) {
        auto ledger = std::make_shared<HostMemoryLedgerDomain>(std::uint64_t{1} << 32);
        HostHeapAllocatorDomain heap(ledger);
        std::vector<std::shared_ptr<IHostHeapAllocation>> held;
        for (std::uint64_t size : c.sizes) {
            held.push_back(heap.allocate_memory(size));
            ASSERT_TRUE(held.back()) << c.bound;
        }
        for (auto& buffer : held) buffer.reset();
        EXPECT_EQ(heap.storage_pool().kept_count(), c.kept) << c.bound;
        EXPECT_EQ(heap.storage_pool().kept_bytes(), c.kept_bytes) << c.bound;
        EXPECT_EQ(ledger->get_resource_status().used, 0u) << c.bound;
    }
}

// Buffers of several sizes made and freed in a mixed order, against a model that keeps each size's
// freed storage as a stack: a new buffer gets the storage its size freed last, or new storage when
// none of its size is kept, and the pool's figures follow. Among the sizes are some that share
// a slot of the pool's table of the bin each size used last.
TEST(HostHeapAllocator, TheStoragePoolHandsEachSizeBackItsOwnStorage) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(std::uint64_t{1} << 28);
    HostHeapAllocatorDomain heap(ledger);
    const std::array<std::uint64_t, 7> sizes{23, 78, 167, 256, 4096, 9600, 19200};
    std::map<std::uint64_t, std::vector<const std::uint8_t*>> model;  // kept storage by size
    std::vector<std::pair<std::uint64_t, std::shared_ptr<IHostHeapAllocation>>> alive;
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int step = 0; step < 3000; ++step) {
        if (alive.empty() || (next() % 2 == 0 && alive.size() < 40)) {
            const std::uint64_t size = sizes[next() % sizes.size()];
            auto buffer = heap.allocate_memory(size);
            ASSERT_TRUE(buffer);
            const std::uint8_t* given = nullptr;
            {
                auto bytes = buffer->lock_for_overwrite();
                ASSERT_EQ(bytes->size(), size);
                given = bytes->data();
            }
            std::vector<const std::uint8_t*>& kept = model[size];
            if (kept.empty()) {
                for (const auto& [other, storage] : model)
                    EXPECT_EQ(std::count(storage.begin(), storage.end(), given), 0) << step;
            } else {
                EXPECT_EQ(given, kept.back()) << step << " size " << size;
                kept.pop_back();
            }
            alive.emplace_back(size, std::move(buffer));
        } else {
            const std::size_t at = next() % alive.size();
            const std::uint8_t* storage = alive[at].second->lock_for_read()->data();
            model[alive[at].first].push_back(storage);
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::size_t kept_count = 0;
        std::uint64_t kept_bytes = 0;
        for (const auto& [size, storage] : model) {
            kept_count += storage.size();
            kept_bytes += size * storage.size();
        }
        ASSERT_EQ(heap.storage_pool().kept_count(), kept_count) << step;
        ASSERT_EQ(heap.storage_pool().kept_bytes(), kept_bytes) << step;
    }
}

// Buffers made and freed on several threads at once share the pool: each still reads as zeros
// first, and what one writes no other buffer alive at the same time sees.
TEST(HostHeapAllocator, BuffersMadeAndFreedOnManyThreadsShareThePool) {
    auto ledger = std::make_shared<HostMemoryLedgerDomain>(std::uint64_t{1} << 28);
    HostHeapAllocatorDomain heap(ledger);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::uint64_t size = 512 + 512 * static_cast<std::uint64_t>((i + t) % 3);
                auto a = heap.allocate_memory(size);
                auto b = heap.allocate_memory(size);
                if (!a || !b) {
                    ++bad;
                    return;
                }
                const std::uint8_t marks[2] = {static_cast<std::uint8_t>(t + 1),
                                               static_cast<std::uint8_t>(t + 101)};
                const std::shared_ptr<IHostHeapAllocation> both[2] = {a, b};
                for (int k = 0; k < 2; ++k) {
                    auto bytes = both[k]->lock_for_write();
                    if (!std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t x) { return x == 0; }))
                        ++bad;
                    std::fill(bytes->begin(), bytes->end(), marks[k]);
                }
                for (int k = 0; k < 2; ++k) {
                    auto bytes = both[k]->lock_for_read();
                    const std::uint8_t mark = marks[k];
                    if (bytes->size() != size ||
                        !std::all_of(bytes->begin(), bytes->end(), [&](std::uint8_t x) { return x == mark; }))
                        ++bad;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(heap.get_buffers_allocated(), 0u);
    EXPECT_EQ(ledger->get_resource_status().used, 0u);
    // New storage is made only while none of its size is kept, so no more of a size exists than
    // were alive at once (eight).
    EXPECT_GE(heap.storage_pool().kept_count(), 3u);
    EXPECT_LE(heap.storage_pool().kept_count(), 3u * 8u);
}

TEST(ProcessDomains, RegisteredSingletonsAnswerTheirInterfaces) {
    auto null_domain = query_resource_domain_from_manager<IResourceDomain>(IID_IResourceDomain);
    ASSERT_TRUE(null_domain);
    EXPECT_EQ(null_domain->get_resource_status(), (ResourceStatus{"null", 0, 0, 0, 0}));
    EXPECT_EQ(null_domain->get_resource_domain_id(), IID_INullDomain);
    EXPECT_EQ(null_domain->get_primary_interface_id(), IID_IResourceDomain);
    EXPECT_EQ(null_domain->get_supported_interface_ids().size(), 1u);

    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(heap);
    EXPECT_EQ(ledger->get_resource_status().name, "host_memory");
    EXPECT_GT(ledger->get_resource_status().capacity, 0u);
    EXPECT_EQ(heap->get_resource_domain_id(), IID_IHostHeapAllocatorDomain);
    EXPECT_EQ(ledger->get_resource_domain_id(), IID_IHostMemoryLedgerDomain);

    // One instance per process, whichever way it is reached.
    EXPECT_EQ(construct_hostmemoryledgerdomain(), construct_hostmemoryledgerdomain());
    EXPECT_EQ(dynamic_cast<IUnknown*>(ledger.get()), construct_hostmemoryledgerdomain().get());
    auto built = construct_from<IHostHeapAllocatorDomain>(IID_IHostHeapAllocatorDomain);
    EXPECT_EQ(built.get(), heap.get());

    const std::uint64_t used_before = ledger->get_resource_status().used;
    auto allocation = heap->allocate_memory(4096);
    ASSERT_TRUE(allocation);
    EXPECT_EQ(ledger->get_resource_status().used, used_before + 4096);
    EXPECT_EQ(heap->get_resource_status(), ledger->get_resource_status());
    allocation.reset();
    EXPECT_EQ(ledger->get_resource_status().used, used_before);
}

}  // namespace
}  // namespace kestrel
