// Bringing a realized timeline up to date after one edit, by each rung of the update ladder side by
// side: 1,000 clips on 16 tracks, each track's clips reading one generated file in step, a gain
// write on every clip. One clip's gain change goes through the in-place rung; one added clip that
// cuts an earlier one (and joins its track's shared trunk) goes through the scoped rung, once
// placed next to the clip it cuts and once last in its track's list, as the clip verbs add it; the
// same batch goes through the full rung. Each scoped and full iteration starts from a fresh
// realization, made outside the timing.
//
//   build/bench/reconcile_bench --benchmark_min_time=0.5
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/clip_grid.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"

namespace {

using namespace kestrel;

constexpr std::int64_t kClipTicks = bench::kGridClipTicks;
constexpr Timebase kTicks = bench::kGridTicks;
constexpr std::string_view kBench = "reconcile_bench";

using Authored = bench::DerivedGrid;

struct Scene {
    std::vector<authoring::Track> before;
    std::vector<authoring::Track> regained;  // one clip's gain changed
    std::vector<authoring::Track> cut;       // a clip added over the second half of an earlier one
    std::vector<authoring::Track> appended;  // the same clip last in its track's list, as the verbs add it
    SpanKey regained_span;
};

const Scene& scene() {
    static const Scene made = [] {
        Scene s;
        s.before = bench::make_clip_grid(kBench);
        s.regained = s.before;
        s.regained[3].clips[20].controls = {
            ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(0.25f))}};
        s.regained_span = SpanKey::of_clip(s.regained[3].clips[20].id);
        s.cut = s.before;
        std::vector<ClipDescriptor>& clips = s.cut[5].clips;
        const std::int64_t at = 30 * kClipTicks;
        clips[30].duration = kClipTicks / 2;
        const ClipDescriptor added = bench::grid_file_clip(
            bench::kGridClips + 1, bench::grid_media_path(kBench, 5), at + kClipTicks / 2, kClipTicks / 2);
        s.appended = s.cut;
        s.appended[5].clips.push_back(added);
        clips.insert(clips.begin() + 31, added);
        return s;
    }();
    return made;
}

KestrelResult<TimelineGraphInner> realize(const Authored& a) { return bench::realize_grid(a); }

void BM_InPlaceGainChange(benchmark::State& state) {
    const Authored before(scene().before);
    const Authored regained(scene().regained);
    auto inner = realize(before);
    if (!inner) {
        state.SkipWithError(inner.error().message().c_str());
        return;
    }
    SpanValueEdits edits;
    edits.clip_audio = true;
    const std::map<SpanKey, SpanValueEdits> value_edits{{scene().regained_span, edits}};
    if (!graph_mutations::value_edits_land_surgically(inner->surgery_map, value_edits, regained.tracks, {})) {
        state.SkipWithError("the gain change does not land in place");
        return;
    }
    bool flip = false;
    for (auto _ : state) {
        // Alternating between the two authored gains lands a real change every time.
        const Authored& target = flip ? before : regained;
        flip = !flip;
        SurgeryMap map = inner->take_surgery_map();
        auto done = graph_mutations::apply_value_edits_to_surgery(map, value_edits,
                                                                  TracksContext{target.tracks, kTicks});
        inner->surgery_map = std::move(map);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
}
BENCHMARK(BM_InPlaceGainChange)->Unit(benchmark::kMillisecond);

// The change set of the cut: the geometry diff of the two forms.
ChangeSet cut_changes(const Authored& before, const Authored& after) {
    ChangeSet changes;
    changes.record_ir_diff(before.ir, after.ir);
    return changes;
}

// Times `rung` on a fresh realization of `before` per iteration; realizing and tearing the graph
// down stay out of the timing.
template <class Rung>
void time_from_fresh(benchmark::State& state, const Authored& before, Rung&& rung) {
    for (auto _ : state) {
        state.PauseTiming();
        auto inner = realize(before);
        state.ResumeTiming();
        if (!inner) {
            state.SkipWithError(inner.error().message().c_str());
            break;
        }
        if (auto done = rung(*inner); !done) state.SkipWithError(done.error().message().c_str());
        state.PauseTiming();
        { TimelineGraphInner dropped = std::move(*inner); }
        state.ResumeTiming();
    }
}

void time_scoped(benchmark::State& state, const std::vector<authoring::Track>& edited) {
    const Authored before(scene().before);
    const Authored after(edited);
    const ChangeSet changes = cut_changes(before, after);
    if (!changes.can_apply_surgically() || changes.is_value_only()) {
        state.SkipWithError("the added clip is not a scoped batch");
        return;
    }
    time_from_fresh(state, before, [&](TimelineGraphInner& inner) {
        return graph_mutations::reconcile_scoped_branch_set(
            inner, after.lanes, TracksContext{after.tracks, kTicks}, std::nullopt, before.canonical,
            after.durations, changes.get_filter_chain_spans(), changes.get_value_edits(), after.ir.trunks,
            changes.get_chain_rebuilds());
    });
}

void BM_ScopedAddedClip(benchmark::State& state) { time_scoped(state, scene().cut); }
BENCHMARK(BM_ScopedAddedClip)->Unit(benchmark::kMillisecond);

void BM_ScopedAppendedClip(benchmark::State& state) { time_scoped(state, scene().appended); }
BENCHMARK(BM_ScopedAppendedClip)->Unit(benchmark::kMillisecond);

void BM_FullAddedClip(benchmark::State& state) {
    const Authored before(scene().before);
    const Authored after(scene().cut);
    time_from_fresh(state, before, [&](TimelineGraphInner& inner) {
        return graph_mutations::reconcile_full_branch_set(inner, after.lanes,
                                                          TracksContext{after.tracks, kTicks}, std::nullopt,
                                                          before.canonical, after.durations, after.ir.trunks);
    });
}
BENCHMARK(BM_FullAddedClip)->Unit(benchmark::kMillisecond);

}  // namespace
