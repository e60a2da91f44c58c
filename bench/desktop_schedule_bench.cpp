// The desktop player's scheduling and send order, each against the plain work it wraps, in the
// same run:
//   - a steady pipeline pass (drop the oldest audio request, windowed top_up_audio back to 24)
//     against dropping the oldest and creating and inserting one request directly;
//   - drain_consecutive of 64 parked chunks against sending the same 64 chunks straight (only the
//     drain or the sends are timed);
//   - get_position_index at the end of a three-hour plan in 5 ms chunks (its linear walk) against
//     std::upper_bound over the plan's prefix sums.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/send_order.hpp"

namespace {

using namespace kestrel;
using namespace kestrel::desktop_player;

// Compares scheduling and ordered sending with hand-written equivalents that work on the same
// sizes: 240-sample chunks at 48 kHz, a window of 24 requests, and batches of 64 chunks. The
// request benchmarks fill the window first, then remove one request and add one per iteration, so
// the list keeps its size. The chunk benchmarks time themselves by hand to leave their setup out.
// The lookup benchmarks search one plan for its last sample.
constexpr Timebase k48k{1, 48000};
constexpr std::uint64_t kWindow = 24;

// Three hours are 518,400,000 samples, which makes 2,160,000 chunks of 240. The window is set
// after from_plan, on the finished policy.
SchedulePolicy three_hours_in_5ms_chunks() {
    CadencePlan plan;
    plan.request_semaphore = Semaphore::new_shared(0, std::numeric_limits<std::uint64_t>::max());
    plan.sample_rate = 48000;
    plan.audio_sample_count = 48000LL * 3600 * 3;
    plan.chunk_ms = 5;
    SchedulePolicy policy = SchedulePolicy::from_plan(plan);
    policy.window_positions = kWindow;
    return policy;
}

// Takes the first entry as the oldest, so it relies on requests() iterating in issue order and on
// a list that isn't empty. The write guard is released on return, before the caller locks the list
// again to insert.
void drop_oldest(const SharedRequestList& list) {
    auto guard = list->write();
    // The id is copied out first, because the entry it is read from goes away with the removal.
    const RequestId oldest = guard->requests().begin()->second.read_request()->request_id();
    (void)guard->remove_request(oldest);
}

void BM_SteadyPassTopUp(benchmark::State& state) {
    SchedulePolicy policy = three_hours_in_5ms_chunks();
    SharedRequestList list = RequestList::new_shared();
    policy.top_up_audio(list);
    for (auto _ : state) {
        drop_oldest(list);
        // A long run can reach the end of the plan. Starting over keeps top_up_audio supplied with
        // positions, and both counters go back together because no issued positions means no
        // issued samples.
        if (policy.next_audio_position == policy.audio_position_count) {
            policy.next_audio_position = 0;
            policy.issued_audio_samples = 0;
        }
        benchmark::DoNotOptimize(policy.top_up_audio(list));
    }
}
BENCHMARK(BM_SteadyPassTopUp);

void BM_SteadyPassDirectInsert(benchmark::State& state) {
    const std::shared_ptr<Semaphore> semaphore =
        Semaphore::new_shared(0, std::numeric_limits<std::uint64_t>::max());
    SharedRequestList list = RequestList::new_shared();
    std::uint64_t counter = 0;
    // Requests 0 to 23 fill the window. The first timed insert is number 24, with timestamp 24 ×
    // 240 = 5,760.
    for (; counter < kWindow; ++counter)
        list->write()->insert(Request::new_shared(
            semaphore, counter, Timestamp{static_cast<double>(counter) * 240.0, k48k}, 240));
    for (auto _ : state) {
        drop_oldest(list);
        list->write()->insert(Request::new_shared(
            semaphore, counter, Timestamp{static_cast<double>(counter) * 240.0, k48k}, 240));
        ++counter;
    }
}
BENCHMARK(BM_SteadyPassDirectInsert);

struct Chunk {
    std::uint64_t ordinal = 0;
    std::uint64_t samples = 240;
};
struct ChunkWeight {
    std::uint64_t operator()(const Chunk& chunk) const noexcept { return chunk.samples; }
};
// Doesn't own the vector, which must outlive the sender. Callers reserve 64 entries, so push_back
// doesn't reallocate while timed.
struct VectorSender {
    std::vector<Chunk>* out;
    bool send(Chunk chunk) {
        out->push_back(chunk);
        return true;
    }
};

constexpr std::uint64_t kParked = 64;

void BM_DrainParkedChunks(benchmark::State& state) {
    SendOrderBuffer<Chunk, ChunkWeight> buffer(std::make_shared<std::atomic<std::uint64_t>>(0), 256);
    std::vector<Chunk> out;
    out.reserve(kParked);
    VectorSender sender{&out};
    for (auto _ : state) {
        out.clear();
        // Ordinals continue from what the buffer expects next, so the 64 parked chunks form one
        // unbroken run. Parking them happens before the clock starts.
        const std::uint64_t base = buffer.next_ordinal;
        for (std::uint64_t i = 0; i < kParked; ++i) buffer.parked.insert_or_assign(base + i, Chunk{base + i});
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.drain_consecutive(sender));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_DrainParkedChunks)->UseManualTime();

void BM_SendChunksStraight(benchmark::State& state) {
    std::atomic<std::uint64_t> counter{0};
    std::vector<Chunk> chunks(kParked);
    std::vector<Chunk> out;
    out.reserve(kParked);
    VectorSender sender{&out};
    std::uint64_t next = 0;
    for (auto _ : state) {
        out.clear();
        for (std::uint64_t i = 0; i < kParked; ++i) chunks[i] = Chunk{next + i};
        const auto start = std::chrono::steady_clock::now();
        for (const Chunk& chunk : chunks) {
            // Adds each chunk's weight to an atomic, 64 × 240 = 15,360 per pass, so the baseline
            // includes sample accounting as well as the send.
            counter.fetch_add(chunk.samples, std::memory_order_acq_rel);
            sender.send(chunk);
        }
        next += kParked;
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
// Without manual time, the preparation of the chunks would be counted too.
BENCHMARK(BM_SendChunksStraight)->UseManualTime();

void BM_PositionIndexWalk(benchmark::State& state) {
    const SchedulePolicy policy = three_hours_in_5ms_chunks();
    // The last sample, 518,399,999, lies in the final chunk, which is the longest way for a walk
    // from the front.
    const Timestamp end{static_cast<double>(48000LL * 3600 * 3 - 1), k48k};
    for (auto _ : state) benchmark::DoNotOptimize(policy.get_position_index(end));
    state.counters["positions"] = static_cast<double>(policy.audio_position_count);
}
BENCHMARK(BM_PositionIndexWalk)->Unit(benchmark::kMicrosecond);

void BM_PositionIndexUpperBound(benchmark::State& state) {
    const SchedulePolicy policy = three_hours_in_5ms_chunks();
    std::vector<std::uint64_t> ends(policy.audio_position_lengths.size());
    // Each entry becomes the end of its position: 240, 480, 720 and so on. The sums are built
    // once, outside the timing.
    std::inclusive_scan(policy.audio_position_lengths.begin(), policy.audio_position_lengths.end(),
                        ends.begin());
    const Timestamp end{static_cast<double>(48000LL * 3600 * 3 - 1), k48k};
    for (auto _ : state) {
        const auto r = static_cast<std::uint64_t>(end.convert_to_timebase(k48k).whole_samples());
        // upper_bound finds the first end greater than r: sample 239 gives index 0, and sample 240
        // gives 1, since an end belongs to the next position.
        benchmark::DoNotOptimize(std::upper_bound(ends.begin(), ends.end(), r) - ends.begin());
    }
}
BENCHMARK(BM_PositionIndexUpperBound)->Unit(benchmark::kMicrosecond);

}  // namespace
