// The waveform tile cache and the render queue: replacing, the 64 MiB budget and the eviction
// order, saturating tile spans, runs of adjacent tiles and how passes start and end.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/waveform_rig.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::waveform {
namespace {

using testing::FakeRenderer;
using testing::flat_tile;
using testing::WaveformRig;
using Cx = WaveformController::Cx;

constexpr WaveformLod L(std::uint8_t v) { return WaveformLod{v}; }

// A window with nothing to draw: the cache and queue are driven by hand.
Session empty() {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A");
    return b.build();
}

TileKey key(std::uint64_t clip, std::uint8_t lod, std::uint64_t index) {
    return {clip, L(lod), tile_start(0, index, L(lod))};
}

void put(WaveformController& w, const TileKey& k) { w.insert_tile(k, flat_tile(k.lod, k.start)); }

// Fills the cache to exactly the budget with tiles of clip 1000 at the current tick.
// The cache counts tiles, not their memory, so one tile may stand for all of them.
void fill_to_budget(WaveformController& w) {
    const SharedTile one = flat_tile(L(0), 0);
    for (std::uint64_t i = 0; i < kCacheBudget / kTileBytes; ++i) w.insert_tile(key(1000, 0, i), one);
}

TEST(WaveformTileSpan, SaturatesFromLevel54) {
    EXPECT_EQ(tile_span(L(0)), 1024u);
    EXPECT_EQ(tile_span(L(53)), std::uint64_t{1} << 63);
    EXPECT_EQ(tile_span(L(54)), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(tile_span(L(255)), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(tile_start(0, 0, L(54)), 0u);
    for (const std::uint64_t k : {1u, 2u, 300u}) {
        EXPECT_EQ(tile_start(0, k, L(54)), std::numeric_limits<std::uint64_t>::max()) << k;
    }
    EXPECT_EQ(tile_start(std::uint64_t{1} << 63, 1, L(53)), std::numeric_limits<std::uint64_t>::max());
}

TEST(WaveformCache, ReinsertingReplacesTheTileAndClearsStale) {
    WaveformRig rig(empty());
    rig.edit([](WaveformController& w, Cx&) {
        const TileKey k = key(5, 2, 3);
        put(w, k);
        w.stale.insert(k);
        w.tick = 7;
        const SharedTile fresh = flat_tile(k.lod, k.start, 0.25f);
        w.insert_tile(k, fresh);
        EXPECT_EQ(w.tiles.at(5).at({k.lod, k.start}), fresh);
        EXPECT_EQ(w.cached_bytes, kTileBytes);
        EXPECT_FALSE(w.stale.contains(k));
        EXPECT_EQ(w.last_used.at(k), 7u);
        EXPECT_EQ(testing::cache_faults(w), "");
    });
}

TEST(WaveformCache, TheBudgetIsInclusive) {
    WaveformRig rig(empty());
    rig.edit([](WaveformController& w, Cx&) {
        fill_to_budget(w);
        ASSERT_EQ(w.cached_bytes, 67'108'864u);
        w.enforce_cache_budget();
        EXPECT_EQ(w.cached_bytes, 67'108'864u);
        w.tick += 1;
        put(w, key(2, 0, 0));
        w.enforce_cache_budget();
        EXPECT_EQ(w.cached_bytes, 67'108'864u);
        EXPECT_FALSE(w.has_tile(key(1000, 0, 0)));  // the oldest, first in key order
        EXPECT_TRUE(w.has_tile(key(1000, 0, 1)));
        EXPECT_TRUE(w.has_tile(key(2, 0, 0)));
        EXPECT_EQ(testing::cache_faults(w), "");
    });
}

TEST(WaveformCache, WantedTilesAndFirstTilesOfRunningPassesAreKept) {
    WaveformRig rig(empty());
    rig.edit([](WaveformController& w, Cx&) {
        fill_to_budget(w);
        put(w, key(2, 0, 0));
        for (std::uint64_t i = 1; i < 4096; ++i) w.wanted.insert(key(1000, 0, i));
        w.wanted.insert(key(2, 0, 0));
        w.running.emplace(key(1000, 0, 0), RunningPass{gui::Task(), 1});
        w.enforce_cache_budget();
        EXPECT_EQ(w.cached_bytes, kCacheBudget + kTileBytes);  // over budget, nothing evictable
        w.running.clear();
        w.enforce_cache_budget();  // tries again
        EXPECT_EQ(w.cached_bytes, kCacheBudget);
        EXPECT_FALSE(w.has_tile(key(1000, 0, 0)));
        EXPECT_EQ(testing::cache_faults(w), "");
    });
}

TEST(WaveformCache, TilesOfOneTickGoInKeyOrder) {
    struct Case {
        std::uint64_t over;
        std::vector<TileKey> kept;
    };
    const std::vector<TileKey> young{key(2, 1, 0), key(1, 3, 0), key(1, 2, 5)};
    const Case cases[] = {{1, {key(1, 3, 0), key(2, 1, 0)}}, {2, {key(2, 1, 0)}}, {3, {}}};
    for (const auto& c : cases) {
        WaveformRig rig(empty());
        rig.edit([&](WaveformController& w, Cx&) {
            for (const auto& k : young) put(w, k);
            w.tick += 1;
            const SharedTile one = flat_tile(L(0), 0);
            for (std::uint64_t i = 0; i < kCacheBudget / kTileBytes - young.size() + c.over; ++i) {
                w.insert_tile(key(1000, 0, i), one);
            }
            w.enforce_cache_budget();
            std::vector<TileKey> kept;
            for (const auto& k : young) {
                if (w.has_tile(k)) kept.push_back(k);
            }
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(kept, c.kept) << c.over;
            EXPECT_EQ(w.cached_bytes, kCacheBudget);
        });
    }
}

TEST(WaveformCache, EvictingASourcesLastTileRemovesItAndItsPaint) {
    WaveformRig rig(empty());
    rig.edit([](WaveformController& w, Cx&) {
        w.lengths[3] = 5000;
        w.ranges[3] = {0, 5000};
        put(w, key(3, 0, 0));
        ASSERT_TRUE(w.paint.contains(3));
        w.tick += 1;
        fill_to_budget(w);
        w.enforce_cache_budget();
        EXPECT_FALSE(w.tiles.contains(3));
        EXPECT_FALSE(w.paint.contains(3));
    });
}

// Random refreshes, tile arrivals, evictions and removals keep the cache's books straight.
TEST(WaveformCache, InvariantsHoldThroughARandomSequence) {
    velmora::testing::SessionBuilder b;
    b.lane(1, "A");
    for (ClipId id = 10; id < 16; ++id) {
        b.clip(1, velmora::testing::audio_clip(id, (id - 10) * 3'000'000, 2'500'000));
    }
    WaveformRig rig(b.build(), 8, FakeRenderer::Mode::Nothing);
    std::mt19937_64 random(81);
    const auto pick = [&](std::uint64_t n) { return random() % n; };
    for (int step = 0; step < 500; ++step) {
        switch (pick(5)) {
            case 0: rig.view(pick(18'000'000), 1 + pick(4'000'000)); break;
            case 1:
                rig.land([&](Session& s) {
                    auto& clips = s.tracks.at(1).clips;
                    if (!clips.empty() && pick(3) == 0)
                        clips.erase(clips.begin() + static_cast<long>(pick(clips.size())));
                    s.master_db = static_cast<float>(pick(4));
                });
                break;
            default:
                rig.edit([&](WaveformController& w, Cx&) {
                    const std::uint64_t many = pick(3) == 0 ? 900 : 20;
                    for (std::uint64_t i = 0; i < many; ++i) {
                        put(w, key(10 + pick(8), static_cast<std::uint8_t>(pick(12)), pick(2000)));
                    }
                    if (pick(2) == 0) w.enforce_cache_budget();
                    w.tick += pick(2);
                });
        }
        rig.app().run_until_idle();
        ASSERT_EQ(testing::cache_faults(rig.controller()), "") << "step " << step;
    }
}

// ---- render queue

std::vector<TileRequest> adjacent(ClipId clip, WaveformLod lod, std::uint64_t from, std::uint64_t count) {
    std::vector<TileRequest> out;
    for (std::uint64_t k = 0; k < count; ++k) out.push_back({1, clip, tile_start(0, from + k, lod), lod});
    return out;
}

void want(WaveformController& w, const std::vector<TileRequest>& requests) {
    for (const auto& r : requests) w.wanted.insert({r.clip, r.lod, r.start});
}

TEST(WaveformQueue, AdjacentTilesMakeRunsOfAtMost256) {
    WaveformRig rig(empty(), 8, FakeRenderer::Mode::Nothing);
    const auto requests = adjacent(5, L(9), 0, 300);
    rig.edit([&](WaveformController& w, Cx& cx) {
        want(w, requests);
        w.queue_requests(requests);
        ASSERT_EQ(w.queue.size(), 2u);
        EXPECT_EQ(w.queue[0].count, 256u);
        EXPECT_EQ(w.queue[1].count, 44u);
        EXPECT_EQ(w.queue[1].start, tile_start(0, 256, L(9)));
        EXPECT_EQ(w.queued_keys.size(), 300u);
        w.start_queued(cx);
        EXPECT_TRUE(w.queued_keys.empty());
        EXPECT_EQ(w.in_flight.size(), 300u);
    });
    ASSERT_TRUE(rig.settle());
    auto calls = rig.renderer().calls();
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].finer, 0);
    EXPECT_EQ(calls[1].finer, 2);
    EXPECT_TRUE(rig.controller().in_flight.empty());
}

TEST(WaveformQueue, RunsBreakAtGapsSourcesAndLevelsAndTakeFinerLevelsBySize) {
    WaveformRig rig(empty(), 8, FakeRenderer::Mode::Nothing);
    rig.edit([&](WaveformController& w, Cx&) {
        std::vector<TileRequest> requests = adjacent(5, L(9), 0, 32);
        for (const auto& more :
             {adjacent(5, L(9), 33, 33), adjacent(6, L(9), 66, 100), adjacent(6, L(2), 166, 129)}) {
            requests.insert(requests.end(), more.begin(), more.end());
        }
        w.queue_requests(requests);
        std::vector<std::uint32_t> counts;
        for (const auto& run : w.queue) counts.push_back(run.count);
        EXPECT_EQ(counts, (std::vector<std::uint32_t>{32, 33, 100, 129}));
    });
}

TEST(WaveformQueue, KeysQueuedOrInFlightMakeNoSecondRun) {
    WaveformRig rig(empty(), 8, FakeRenderer::Mode::Gated);
    const auto requests = adjacent(5, L(3), 0, 4);
    rig.edit([&](WaveformController& w, Cx& cx) {
        want(w, requests);
        w.queue_requests(requests);
        w.queue_requests(requests);
        EXPECT_EQ(w.queue.size(), 1u);
        w.start_queued(cx);
        w.queue_requests(requests);
        EXPECT_TRUE(w.queue.empty());
        EXPECT_EQ(w.running.size(), 1u);
    });
    rig.renderer().open_gate();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.renderer().calls().size(), 1u);
}

TEST(WaveformQueue, ARunCachedWhileItWaitedIsDroppedAndTheNextTried) {
    WaveformRig rig(empty(), 8, FakeRenderer::Mode::Nothing);
    rig.edit([&](WaveformController& w, Cx& cx) {
        const auto first = adjacent(30, L(4), 0, 2);
        const auto second = adjacent(40, L(4), 0, 1);
        want(w, first);
        want(w, second);
        w.queue_requests(first);
        w.queue_requests(second);
        for (const auto& r : first) put(w, {r.clip, r.lod, r.start});
        w.start_queued(cx);
        EXPECT_TRUE(w.queue.empty());
        ASSERT_EQ(w.running.size(), 1u);
        EXPECT_EQ(w.running.begin()->first.clip, 40u);
    });
    ASSERT_TRUE(rig.settle());
}

TEST(WaveformQueue, AnOutdatedRunIsDropped) {
    WaveformRig rig(empty(), 8, FakeRenderer::Mode::Nothing);
    rig.edit([&](WaveformController& w, Cx& cx) {
        const auto requests = adjacent(30, L(4), 0, 2);
        want(w, requests);
        w.queue_requests(requests);
        w.generations[30] = 4;
        w.start_queued(cx);
        EXPECT_TRUE(w.running.empty());
        EXPECT_TRUE(w.queued_keys.empty());
    });
}

TEST(WaveformQueue, PassesEndingWithoutTilesStartTheNextRuns) {
    for (const std::optional<std::uint32_t> parallelism :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{12}}) {
        const std::size_t limit = parallelism ? 6 : 2;
        WaveformRig rig(empty(), parallelism, FakeRenderer::Mode::Gated);
        rig.edit([&](WaveformController& w, Cx& cx) {
            for (ClipId clip = 1; clip <= 8; ++clip) {
                const auto requests = adjacent(100 + clip, L(1), 0, 1);
                want(w, requests);
                w.queue_requests(requests);
            }
            w.start_queued(cx);
            EXPECT_EQ(w.running.size(), limit);
            EXPECT_EQ(w.queue.size(), 8 - limit);
        });
        rig.renderer().set_mode(FakeRenderer::Mode::Nothing);
        rig.renderer().open_gate();
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.renderer().calls().size(), 8u);
        EXPECT_TRUE(rig.controller().in_flight.empty());
    }
}

}  // namespace
}  // namespace velmora::waveform
