// The splitter's request and plane rules: the earliest live serve, the derived-pull snapshot, the
// scatter and split plane pairs, the plane accumulators and retiring a pull.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_rules.hpp"

namespace kestrel {
namespace {

const Uuid kNode = new_v4_uuid();

SharedRequest request_at(double start, std::uint64_t length = 480) {
    return Request::new_shared(Semaphore::new_shared(0, 1024), 0, Timestamp{start, Timebase{1, 48000}},
                               length);
}

// A request whose history for the splitter's node walks `states` (none: no record at all).
SharedRequest request_in(const std::vector<RequestState>& states) {
    SharedRequest request = request_at(0);
    for (RequestState state : states) EXPECT_TRUE(request->write()->update_state_for_node(kNode, state));
    return request;
}

PendingOutputServe serve(std::int64_t start, SharedRequest request) {
    return PendingOutputServe{std::move(request), start, start + 480};
}

PendingMap map_of(std::vector<PendingOutputServe> serves) {
    PendingMap map;
    for (PendingOutputServe& s : serves) {
        const RequestId id = s.request->read()->request_id();
        map.insert_or_assign(id, std::move(s));
    }
    return map;
}

ChannelSplitList split_of(std::vector<std::pair<std::uint64_t, std::uint8_t>> entries) {
    std::vector<ChannelSplitEntry> list;
    for (const auto& [source, code] : entries) list.push_back({source, position_from_code(code)});
    auto made = ChannelSplitList::from_entries(std::move(list));
    EXPECT_TRUE(made);
    return made ? *made : ChannelSplitList{};
}

using S = RequestState;
const std::vector<S> kCompleted{S::Resourced, S::Executing, S::Completed};
const std::vector<S> kCanceled{S::Canceled};
const std::vector<S> kFailed{S::AwaitingResources, S::Failed};
const std::vector<S> kCanceling{S::AwaitingResources, S::Resourced, S::Canceling};

TEST(SplitterRules, EarliestLiveServe) {
    EXPECT_EQ(earliest_live_serve(PendingMap{}, kNode), nullptr);

    const PendingMap settled = map_of({serve(0, request_in(kCompleted)), serve(-960, request_in(kCanceled)),
                                       serve(480, request_in(kFailed))});
    EXPECT_EQ(earliest_live_serve(settled, kNode), nullptr);

    struct Case {
        const char* name;
        std::vector<PendingOutputServe> serves;
        std::int64_t chosen_start;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"signed starts", {serve(0, request_in({})), serve(-480, request_in({S::Resourced}))}, -480});
    cases.push_back({"one Canceling among settled",
                     {serve(-960, request_in(kCompleted)), serve(960, request_in(kCanceling)),
                      serve(0, request_in(kFailed))},
                     960});
    cases.push_back(
        {"one with no record", {serve(-960, request_in(kCanceled)), serve(240, request_in({}))}, 240});
    cases.push_back({"a record of another node only",
                     {serve(7,
                            [] {
                                SharedRequest r = request_at(0);
                                EXPECT_TRUE(r->write()->update_state_for_node(new_v4_uuid(), S::Failed));
                                return r;
                            }())},
                     7});
    for (Case& c : cases) {
        const PendingMap map = map_of(std::move(c.serves));
        const PendingOutputServe* chosen = earliest_live_serve(map, kNode);
        ASSERT_NE(chosen, nullptr) << c.name;
        EXPECT_EQ(chosen->start, c.chosen_start) << c.name;
    }

    // Equal starts: the serve met first in the map's own order.
    const PendingMap tied =
        map_of({serve(100, request_in(kCompleted)), serve(100, request_in({})),
                serve(100, request_in({S::AwaitingResources})), serve(100, request_in({}))});
    const PendingOutputServe* first_live = nullptr;
    for (const auto& [id, s] : tied)
        if (!first_live && s.is_live(kNode)) first_live = &s;
    EXPECT_EQ(earliest_live_serve(tied, kNode), first_live);
}

// An output's pending requests: one entry per id in the order first added; a second add of an id
// replaces its entry where it stands, and taking one out keeps the others' order.
TEST(SplitterRules, PendingRequestsKeepOneEntryPerIdInArrivalOrder) {
    const std::vector<SharedRequest> requests{request_at(0), request_at(480), request_at(960)};
    auto id_of = [&](std::size_t i) { return requests[i]->read()->request_id(); };
    auto starts = [](const PendingMap& map) {
        std::vector<std::int64_t> out;
        for (const auto& [id, serve] : map) out.push_back(serve.start);
        return out;
    };
    PendingMap map;
    for (std::size_t i = 0; i < requests.size(); ++i)
        map.insert_or_assign(id_of(i), serve(static_cast<std::int64_t>(480 * i), requests[i]));
    map.insert_or_assign(id_of(1), serve(7, requests[1]));
    EXPECT_EQ(starts(map), (std::vector<std::int64_t>{0, 7, 960}));
    EXPECT_EQ(map.size(), 3u);
    for (const auto& [id, s] : map) EXPECT_EQ(id, s.request->read()->request_id());

    EXPECT_EQ(map.erase(id_of(0)), 1u);
    EXPECT_EQ(map.erase(id_of(0)), 0u);
    EXPECT_FALSE(map.contains(id_of(0)));
    EXPECT_TRUE(map.contains(id_of(2)));
    EXPECT_EQ(starts(map), (std::vector<std::int64_t>{7, 960}));
    EXPECT_EQ(map.erase(id_of(2)), 1u);
    EXPECT_EQ(map.erase(id_of(1)), 1u);
    EXPECT_TRUE(map.empty());
}

// A refill from the list: the map becomes the incoming requests in their order; a request it
// already held keeps its handle (no second owner is made), one no longer listed is let go, a new one
// is taken, an id met twice keeps its first place with the later values, and the spare storage is
// left empty.
TEST(SplitterRules, PendingRequestsRefillFromTheListKeepingHeldHandles) {
    const std::vector<SharedRequest> requests{request_at(0), request_at(480), request_at(960),
                                              request_at(1440)};
    auto id_of = [&](std::size_t i) { return requests[i]->read()->request_id(); };
    auto incoming = [&](std::size_t i, std::int64_t start, std::optional<bool> live = std::nullopt,
                        std::int64_t length = 480) {
        return IncomingServe{id_of(i), start, start + length, &requests[i], live};
    };
    auto starts = [](const PendingMap& map) {
        std::vector<std::int64_t> out;
        for (const auto& [id, serve] : map) out.push_back(serve.start);
        return out;
    };
    PendingMap map;
    EXPECT_EQ(map.longest(), 0u);
    EXPECT_EQ(map.furthest_end(), std::numeric_limits<std::int64_t>::min());
    std::vector<PendingMap::value_type> spare;
    const std::vector<IncomingServe> first{incoming(0, 0, std::nullopt, 4000), incoming(1, 480),
                                           incoming(2, 960)};
    map.refill(first, spare);
    EXPECT_EQ(starts(map), (std::vector<std::int64_t>{0, 480, 960}));
    EXPECT_EQ(map.longest(), 4000u);
    EXPECT_EQ(map.furthest_end(), 4000);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].use_count(), 2) << i;

    // 0 leaves, 3 arrives before 2 (held out of order), 1 and 2 stay with new values.
    const std::vector<IncomingServe> second{incoming(1, 7, true), incoming(3, 1440), incoming(2, 9, false)};
    map.refill(second, spare);
    EXPECT_TRUE(spare.empty());
    EXPECT_EQ(starts(map), (std::vector<std::int64_t>{7, 1440, 9}));
    EXPECT_EQ(requests[0].use_count(), 1);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(requests[i].use_count(), 2) << i;
    std::vector<std::optional<bool>> lives;
    for (const auto& [id, serve] : map) {
        EXPECT_EQ(id, serve.request->read()->request_id());
        EXPECT_EQ(serve.end, serve.start + 480);
        lives.push_back(serve.live);
    }
    EXPECT_EQ(lives, (std::vector<std::optional<bool>>{true, std::nullopt, false}));
    EXPECT_EQ(map.longest(), 480u);
    EXPECT_EQ(map.furthest_end(), 1920);
    // Taking the furthest one out measures the rest again.
    EXPECT_EQ(map.erase(id_of(3)), 1u);
    EXPECT_EQ(map.furthest_end(), 489);
    map.insert_or_assign(id_of(3), PendingOutputServe{requests[3], -100, 900});
    EXPECT_EQ(map.longest(), 1000u);
    EXPECT_EQ(map.furthest_end(), 900);

    // The same id twice: one entry, where the first stood, with the second's start.
    const std::vector<IncomingServe> repeated{incoming(3, 1), incoming(0, 2), incoming(3, 3)};
    map.refill(repeated, spare);
    EXPECT_EQ(starts(map), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(map.furthest_end(), 483);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(requests[1].use_count(), 1);
    EXPECT_EQ(requests[3].use_count(), 2);

    map.refill({}, spare);
    EXPECT_TRUE(map.empty());
    for (const SharedRequest& request : requests) EXPECT_EQ(request.use_count(), 1);
}

// A refill of a map that held the last list's requests against a refill of an empty map, list by
// list: the entries, their handles and values and the measures must agree whichever change came,
// whether or not the map could keep its entries where they stood.
TEST(SplitterRules, PendingRequestsRefilledStepByStepAgreeWithAFreshRefill) {
    std::vector<SharedRequest> requests;
    for (int i = 0; i < 10; ++i) requests.push_back(request_at(480.0 * i));
    auto id_of = [&](std::size_t i) { return requests[i]->read()->request_id(); };
    // Request `r` under the id of request `id` (its own unless told), at `start`.
    struct In {
        std::size_t r;
        std::int64_t start;
        std::optional<bool> live = std::nullopt;
        std::optional<std::size_t> id = std::nullopt;
    };
    struct Step {
        const char* what;
        std::vector<In> list;
    };
    const std::vector<Step> steps{
        {"the first requests", {{0, 0}, {1, 480}, {2, 960}}},
        {"the oldest leaves, one comes", {{1, 480}, {2, 960}, {3, 1440}}},
        {"the same requests with new values", {{1, 7, true}, {2, 9, false}, {3, 1440, true}}},
        {"one leaves, two come", {{2, 960}, {3, 1440}, {4, 1920}, {5, 2400}}},
        {"one in the middle leaves", {{2, 960}, {4, 1920}, {5, 2400}}},
        {"the oldest comes back after the others", {{4, 1920}, {5, 2400}, {2, 960}}},
        {"a kept id with another request", {{4, 1920}, {8, 2400, std::nullopt, 5}, {2, 960}}},
        {"a new request under a leaving one's id", {{8, 2400, std::nullopt, 5}, {2, 960}, {9, 1, true, 4}}},
        {"a new id met twice", {{2, 960}, {9, 1, true, 4}, {6, 3, false}, {7, 4}, {6, 5, true}}},
        {"the newest leave", {{2, 960}, {9, 1, true, 4}}},
        {"one entry stays, the newest leaves", {{2, 11}}},
        {"everything leaves", {}},
        {"new requests after none", {{3, 1440}, {4, 1920}}},
        {"the same list again", {{3, 1440}, {4, 1920}}},
    };
    auto incoming_of = [&](const std::vector<In>& list) {
        std::vector<IncomingServe> out;
        for (const In& in : list)
            out.push_back(IncomingServe{id_of(in.id.value_or(in.r)), in.start, in.start + 480,
                                        &requests[in.r], in.live});
        return out;
    };
    // Per entry its id, request, start, end and liveness.
    auto view_of = [](const PendingMap& map) {
        std::vector<std::tuple<RequestId, const void*, std::int64_t, std::int64_t, std::optional<bool>>> out;
        for (const auto& [id, serve] : map)
            out.emplace_back(id, serve.request.get(), serve.start, serve.end, serve.live);
        return out;
    };
    PendingMap kept;
    std::vector<PendingMap::value_type> spare;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<IncomingServe> incoming = incoming_of(step.list);
        // Every entry has read its state once: an entry kept for the same request keeps where its
        // states are mirrored, a new one reads it again.
        std::vector<std::pair<RequestId, const void*>> held_before;
        for (const auto& [id, serve] : kept) {
            (void)serve.is_live(kNode);
            held_before.emplace_back(id, serve.request.get());
        }
        kept.refill(incoming, spare);
        for (const auto& [id, serve] : kept) {
            const bool was_held =
                std::ranges::find(held_before, std::pair<RequestId, const void*>{id, serve.request.get()}) !=
                held_before.end();
            EXPECT_EQ(serve.mirror, was_held ? &serve.request->read()->state_mirror() : nullptr);
        }
        EXPECT_TRUE(spare.empty());
        PendingMap fresh;
        std::vector<PendingMap::value_type> fresh_spare;
        fresh.refill(incoming, fresh_spare);
        EXPECT_EQ(view_of(kept), view_of(fresh));
        EXPECT_EQ(kept.longest(), fresh.longest());
        EXPECT_EQ(kept.furthest_end(), fresh.furthest_end());
        EXPECT_EQ(kept.ascending(), fresh.ascending());
        // One handle in each map for every entry, none for a request let go.
        for (std::size_t r = 0; r < requests.size(); ++r) {
            const auto held = std::ranges::count_if(
                kept, [&](const auto& entry) { return entry.second.request == requests[r]; });
            EXPECT_EQ(requests[r].use_count(), 1 + 2 * held) << r;
        }
    }
}

// A pending request's liveness follows its state as it moves, asked again after the first read,
// also for a node recorded after as many others as the request mirrors, and for an incoming
// request read through its list entry.
TEST(SplitterRules, PendingRequestsReadTheirLivenessAsTheirStateMoves) {
    for (const std::size_t others : {std::size_t{0}, std::size_t{3}, RequestStateMirror::kNodes}) {
        SCOPED_TRACE(others);
        SharedRequest request = request_at(0);
        for (std::size_t i = 0; i < others; ++i)
            ASSERT_TRUE(request->write()->update_state_for_node(new_v4_uuid(), S::Failed));
        const PendingOutputServe pending = serve(0, request);
        LocalRequest local = LocalRequest::new_with_global(request);
        const IncomingServe incoming{local.request_id(), 0, 480, &local.request(), std::nullopt, &local};
        EXPECT_TRUE(pending.is_live(kNode)) << "no record";
        EXPECT_TRUE(incoming.is_live(kNode)) << "no record";
        for (const auto& [state, live] : std::vector<std::pair<S, bool>>{{S::AwaitingResources, true},
                                                                         {S::Resourced, true},
                                                                         {S::Executing, true},
                                                                         {S::Completed, false},
                                                                         {S::Initial, true},
                                                                         {S::Canceled, false}}) {
            ASSERT_TRUE(request->write()->update_state_for_node(kNode, state));
            EXPECT_EQ(pending.is_live(kNode), live) << debug(state);
            EXPECT_EQ(incoming.is_live(kNode), live) << debug(state);
        }
    }
}

// Whether an output's pending starts never fall in their order, as each change leaves them.
TEST(SplitterRules, PendingRequestsTellWhetherTheirStartsNeverFall) {
    const std::vector<SharedRequest> requests{request_at(0), request_at(480), request_at(960)};
    auto id_of = [&](std::size_t i) { return requests[i]->read()->request_id(); };
    auto incoming = [&](std::size_t i, std::int64_t start) {
        return IncomingServe{id_of(i), start, start + 480, &requests[i], std::nullopt};
    };
    std::vector<PendingMap::value_type> spare;
    struct Case {
        const char* name;
        std::vector<IncomingServe> refilled;
        bool ascending;
    };
    const std::vector<Case> cases{
        {"none", {}, true},
        {"one", {incoming(0, 480)}, true},
        {"in time order", {incoming(0, -480), incoming(1, 0), incoming(2, 960)}, true},
        {"equal starts", {incoming(0, 480), incoming(1, 480)}, true},
        {"one falling back", {incoming(0, 0), incoming(1, 960), incoming(2, 480)}, false},
    };
    for (const Case& c : cases) {
        PendingMap map;
        map.refill(c.refilled, spare);
        EXPECT_EQ(map.ascending(), c.ascending) << c.name;
    }

    // An add behind the last start, and taking the entry that fell back out again.
    PendingMap map;
    map.insert_or_assign(id_of(0), serve(960, requests[0]));
    map.insert_or_assign(id_of(1), serve(480, requests[1]));
    EXPECT_FALSE(map.ascending());
    map.insert_or_assign(id_of(1), serve(1440, requests[1]));
    EXPECT_TRUE(map.ascending()) << "a replaced entry is measured with its new start";
    map.insert_or_assign(id_of(2), serve(0, requests[2]));
    EXPECT_FALSE(map.ascending());
    EXPECT_EQ(map.erase(id_of(2)), 1u);
    EXPECT_TRUE(map.ascending());
}

// The entries from the first live one, as requests finish at the front, in the middle and at the
// end, and as the entries change under them: the same as a scan of every entry's state.
TEST(SplitterRules, PendingRequestsFromTheFirstLiveOneAgreeWithAScan) {
    std::vector<SharedRequest> requests;
    for (int i = 0; i < 6; ++i) requests.push_back(request_in({S::AwaitingResources, S::Resourced}));
    auto id_of = [&](std::size_t i) { return requests[i]->read()->request_id(); };
    auto incoming = [&](std::size_t i) {
        return IncomingServe{id_of(i), static_cast<std::int64_t>(480 * i),
                             static_cast<std::int64_t>(480 * i + 480), &requests[i], std::nullopt};
    };
    auto finish = [&](std::size_t i, S end) {
        if (end == S::Completed) {
            EXPECT_TRUE(requests[i]->write()->update_state_for_node(kNode, S::Executing));
        }
        EXPECT_TRUE(requests[i]->write()->update_state_for_node(kNode, end));
    };
    std::vector<PendingMap::value_type> spare;
    PendingMap map;
    map.refill(std::vector<IncomingServe>{incoming(0), incoming(1), incoming(2), incoming(3), incoming(4)},
               spare);
    // The requests' ids from the first entry whose state a scan finds live.
    auto scanned = [&] {
        std::vector<RequestId> out;
        bool seen = false;
        for (const auto& [id, serve] : map) {
            seen = seen || serve.is_live(kNode);
            if (seen) out.push_back(id);
        }
        return out;
    };
    auto unsettled = [&] {
        std::vector<RequestId> out;
        for (const auto& [id, serve] : map.unsettled(kNode)) out.push_back(id);
        return out;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"all live", [] {}},
        {"one in the middle finishes", [&] { finish(2, S::Completed); }},
        {"the first finishes", [&] { finish(0, S::Completed); }},
        {"the one after it is canceled", [&] { finish(1, S::Canceled); }},
        {"asked again with nothing changed", [] {}},
        {"a finished one before the first live is taken out", [&] { EXPECT_EQ(map.erase(id_of(1)), 1u); }},
        {"a live one joins at the end", [&] { map.insert_or_assign(id_of(5), serve(2400, requests[5])); }},
        {"every held one but the last finishes",
         [&] {
             finish(3, S::Failed);
             finish(4, S::Completed);
         }},
        {"a refill puts a finished one after a live one",
         [&] {
             map.refill(std::vector<IncomingServe>{incoming(5), incoming(0), incoming(3)}, spare);
         }},
        {"the last live one finishes", [&] { finish(5, S::Completed); }},
        {"a refill of finished ones only",
         [&] {
             map.refill(std::vector<IncomingServe>{incoming(2), incoming(4)}, spare);
         }},
        {"emptied", [&] { map.refill({}, spare); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(unsettled(), scanned());
    }
}

TEST(SplitterRules, DerivedPullSnapshotKeepsArrayOrder) {
    EXPECT_TRUE(derived_pull_snapshot({}).empty());
    const std::vector<DerivedPull> pulls{{request_at(0), 960}, {request_at(0), -480}, {request_at(0), 0}};
    const auto snapshot = derived_pull_snapshot(pulls);
    ASSERT_EQ(snapshot.size(), 3u);
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        EXPECT_EQ(snapshot[i].first, pulls[i].request->read()->request_id());
        EXPECT_EQ(snapshot[i].second, pulls[i].start);
    }
}

TEST(SplitterRules, ScatterAndSplitPlanePairs) {
    const std::vector<AudioAccumulator> two = plane_accumulators(2, 4);
    struct Case {
        const char* name;
        ChannelSplitList split;
        std::vector<bool> seeded;
        std::vector<PlanePair> scatter;
        std::vector<PlanePair> described;
    };
    const std::vector<Case> cases = {
        {"swapped, both seeded",
         split_of({{1, 1}, {0, 2}}),
         {true, true},
         {{1, 0}, {0, 1}},
         {{1, 0}, {0, 1}}},
        {"plane 1 unseeded", split_of({{1, 1}, {0, 2}}), {true, false}, {{0, 1}}, {{1, 0}, {0, 1}}},
        {"source 2 of two", split_of({{2, 1}}), {true, true}, {}, {{2, 0}}},
        {"output planes need not be contiguous",
         split_of({{0, 5}, {1, 2}}),
         {true, true},
         {{0, 4}, {1, 1}},
         {{0, 4}, {1, 1}}},
        {"position 0 names no plane", split_of({{0, 0}, {1, 1}}), {true, true}, {{1, 0}}, {{1, 0}}},
        {"nothing seeded", split_of({{0, 1}, {1, 2}}), {false, false}, {}, {{0, 0}, {1, 1}}},
    };
    // The pairs start with a stale one: what an earlier serve left must not stay.
    const auto scatter = [](const ChannelSplitList& split, const std::vector<AudioAccumulator>& accumulators,
                            const std::vector<bool>& seeded) {
        std::vector<PlanePair> pairs{{7, 7}};
        scatter_pairs(split, accumulators, seeded, pairs);
        return pairs;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scatter(c.split, two, c.seeded), c.scatter) << c.name;
        EXPECT_EQ(split_plane_pairs(c.split), c.described) << c.name;
    }
    EXPECT_TRUE(scatter(split_of({{0, 1}}), {}, {}).empty());
}

TEST(SplitterRules, PlaneAccumulatorsAreEmptyAndSingleChannel) {
    for (const auto& [format, width] :
         std::vector<std::pair<AudioSampleFormat, std::uint32_t>>{{AudioSampleFormat::U8, 1},
                                                                  {AudioSampleFormat::S16, 2},
                                                                  {AudioSampleFormat::S32, 4},
                                                                  {AudioSampleFormat::F32, 4}}) {
        const std::vector<AudioAccumulator> made = plane_accumulators(3, splitter_sample_width(format));
        ASSERT_EQ(made.size(), 3u);
        for (const AudioAccumulator& accumulator : made) {
            EXPECT_EQ(accumulator.channels(), 1u);
            EXPECT_EQ(accumulator.bytes_per_sample(), width);
            EXPECT_TRUE(accumulator.empty());
        }
    }
    EXPECT_TRUE(plane_accumulators(0, 4).empty());
    EXPECT_DEATH((void)plane_accumulators(2, 0), "bytes_per_sample must be > 0");
}

TEST(SplitterRules, RetiringAPullRemovesEveryPullOfItsRequest) {
    const SharedRequest shared = request_at(0);
    const SharedRequest other = request_at(0);
    const SharedRequest last = request_at(0);
    std::vector<DerivedPull> pulls{{other, 0}, {shared, 480}, {last, 960}, {shared, 1440}};
    retire_derived_pull(pulls, request_at(0)->read()->request_id());
    EXPECT_EQ(pulls.size(), 4u);
    retire_derived_pull(pulls, shared->read()->request_id());
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[0].request, other);
    EXPECT_EQ(pulls[1].request, last);
    EXPECT_EQ(pulls[1].start, 960);
    EXPECT_EQ(shared.use_count(), 1);  // the removed pulls let go of their share
}

}  // namespace
}  // namespace kestrel
