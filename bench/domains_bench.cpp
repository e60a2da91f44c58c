// The engine's resource domains: cooperative steps through the task executor (one requeue per step)
// and host-cache writes and hits of one 1920x1080 YUV420P frame's planes next to memcpy of the
// same bytes.

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-implementations/domains/task_executor.hpp"

namespace {

using namespace kestrel;

// Measures two separate things: how fast the executor cycles tasks that keep asking to run again,
// and how fast the host cache takes in and returns a frame. Each executor iteration reserves
// slots, starts its tasks and waits until all have reported completion. The cache runs and the
// memcpy baseline move the same 3,110,400 bytes per iteration, so their byte rates can be
// compared.
constexpr int kStepsPerTask = 1000;

// Steps per second of yielding tasks, one task per worker, each returning false until its last step.
void BM_TaskExecutorYieldingSteps(benchmark::State& state) {
    const auto workers = static_cast<std::uint64_t>(state.range(0));
    TaskExecutorDomain pool(workers, workers * 2);
    for (auto _ : state) {
        // Tasks hold a reference to this counter, so the iteration must not end before the wait
        // below has seen all of them finish. It is declared before the reservations and therefore
        // destroyed after them.
        std::atomic<std::uint64_t> finished{0};
        std::vector<std::shared_ptr<ITaskExecutorReservation>> reservations;
        for (std::uint64_t w = 0; w < workers; ++w) {
            auto reservation = pool.reserve_task_slot_for_cores(1);
            // The count lives on the heap so that copies of the callable share it between steps.
            auto steps = std::make_shared<int>(0);
            (void)reservation->execute(
                [steps, &finished](std::shared_ptr<ITaskCancellationToken>) -> KestrelResult<bool> {
                    // With 1,000 steps, the first 999 calls return false and the last one returns
                    // true.
                    if (++*steps < kStepsPerTask) return false;
                    finished.fetch_add(1, std::memory_order_release);
                    return true;
                });
            reservations.push_back(std::move(reservation));
        }
        while (finished.load(std::memory_order_acquire) < workers) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(workers) * kStepsPerTask);
}
// Wall-clock time is used because the steps run on the pool's workers, not on the benchmark
// thread. hardware_concurrency may return 0, hence the minimum of 1.
BENCHMARK(BM_TaskExecutorYieldingSteps)
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();

// The three planes of a 1920x1080 YUV420P frame.
struct Frame {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(1920 * 1080, 16);
    std::vector<std::uint8_t> u = std::vector<std::uint8_t>(960 * 540, 128);
    std::vector<std::uint8_t> v = std::vector<std::uint8_t>(960 * 540, 128);
    std::size_t bytes() const { return y.size() + u.size() + v.size(); }
    // The spans point into this frame's vectors and are valid only while it lives and they aren't
    // resized.
    CachePlanes planes() const { return {{std::span(y)}, {std::span(u)}, {std::span(v)}}; }
    CachePlanesMut planes_mut() { return {{std::span(y)}, {std::span(u)}, {std::span(v)}}; }
};

// Member order matters: the ledger must exist before the cache that is constructed with it.
struct Cache {
    std::shared_ptr<HostMemoryLedgerDomain> ledger = std::make_shared<HostMemoryLedgerDomain>(1ull << 30);
    HostCacheDomain cache{ledger, 1ull << 29};
};

void BM_HostCacheWriteFrame(benchmark::State& state) {
    Cache c;
    Frame frame;
    Hash128 key = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.cache.write(key, frame.planes()));
        state.PauseTiming();
        // Removes the frame with the clock paused, so entries don't pile up over the run, and
        // moves on to a new key so that the next write isn't a repeat.
        c.cache.purge(key++);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.bytes()));
}
BENCHMARK(BM_HostCacheWriteFrame);

void BM_HostCacheHitFrame(benchmark::State& state) {
    Cache c;
    Frame frame;
    (void)c.cache.write(7, frame.planes());
    // A separate frame of the same plane sizes receives the data, leaving the source untouched.
    Frame out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.cache.query(7, out.planes_mut()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.bytes()));
}
BENCHMARK(BM_HostCacheHitFrame);

void BM_MemcpyFrame(benchmark::State& state) {
    Frame frame;
    std::vector<std::uint8_t> out(frame.bytes());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.y.data(), frame.y.size());
        // Planes are packed end to end: U starts at byte 2,073,600 and V at 2,592,000.
        std::memcpy(out.data() + frame.y.size(), frame.u.data(), frame.u.size());
        std::memcpy(out.data() + frame.y.size() + frame.u.size(), frame.v.data(), frame.v.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.bytes()));
}
BENCHMARK(BM_MemcpyFrame);

}  // namespace
