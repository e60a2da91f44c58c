// Bringing a realized timeline up to date after one edit, by each rung of the update ladder side by
// side: 1,000 clips on 16 tracks, each track's clips reading one generated file in step, a gain
// write on every clip. One clip's gain change goes through the in-place rung; one added clip that
// cuts an earlier one (and joins its track's shared trunk) goes through the scoped rung, and the
// same batch through the full rung. Each scoped and full iteration starts from a fresh realization,
// made outside the timing.
//
//   build/bench/reconcile_bench --benchmark_min_time=0.5
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace {

using namespace kestrel;

constexpr int kTracks = 16;
constexpr int kClips = 1000;
constexpr std::int64_t kClipTicks = 960;
constexpr Timebase kTicks{1, 48000};

element_ids::ClipId clip_id(std::uint32_t n) {
    element_ids::ClipId id;
    id.uuid[12] = static_cast<std::uint8_t>(n >> 24);
    id.uuid[13] = static_cast<std::uint8_t>(n >> 16);
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    return id;
}

std::filesystem::path media_path(int track) {
    return std::filesystem::temp_directory_path() /
           ("velmora_reconcile_bench_" + std::to_string(track) + ".mkv");
}

ClipControlWrite gain(float value) {
    return ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(value))};
}

ClipDescriptor file_clip(std::uint32_t n, const std::filesystem::path& path, std::int64_t at,
                         std::int64_t length) {
    ClipSpec clip;
    clip.source = ClipSource::uri(path.string());
    clip.duration = length;
    clip.start = at;
    clip.timebase = kTicks;
    clip.play_audio = true;
    clip.offset = Timestamp{static_cast<double>(at), kTicks};
    ClipDescriptor descriptor = ClipDescriptor::from_spec(clip_id(n), clip);
    descriptor.controls = {gain(0.5f)};
    return descriptor;
}

// One state of the authored timeline, derived for an audio delivery.
struct Authored {
    std::vector<authoring::Track> tracks;
    TimelineIr ir;
    SliceLanes lanes;
    std::vector<Timestamp> durations;

    explicit Authored(std::vector<authoring::Track> t) : tracks(std::move(t)) {
        ir = *TimelineIr::derive(tracks, OverlapPolicy::Error, kTicks, false);
        lanes = timeline::narrow_slices_to_delivery(ir.slice_lanes, false, true);
        durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), kTicks, 48000);
    }
};

struct Scene {
    CanonicalAudio canonical;
    std::vector<authoring::Track> before;
    std::vector<authoring::Track> regained;  // one clip's gain changed
    std::vector<authoring::Track> cut;       // a clip added over the second half of an earlier one
    SpanKey regained_span;
};

// Track t holds clips t, t + 16, ... back to back, each reading its place in the track's file.
const Scene& scene() {
    static const Scene made = [] {
        kestrel::testing::register_engine_once();
        const int per_track = (kClips + kTracks - 1) / kTracks;
        Scene s;
        s.canonical.sample_rate = 48000;
        s.canonical.channel_count = 2;
        for (int k = 0; k < kTracks; ++k) {
            kestrel::testing::TestMediaSpec spec;
            spec.audio.push_back({.samples = kestrel::testing::test_ramp(
                                      static_cast<std::size_t>(per_track * kClipTicks), 2)});
            (void)kestrel::testing::write_test_media(media_path(k), spec);
            authoring::Track track;
            track.id.uuid[15] = static_cast<std::uint8_t>(k + 1);
            track.index = k;
            for (int c = k, at = 0; c < kClips; c += kTracks, ++at)
                track.clips.push_back(
                    file_clip(static_cast<std::uint32_t>(c + 1), media_path(k), at * kClipTicks, kClipTicks));
            s.before.push_back(std::move(track));
        }
        s.regained = s.before;
        s.regained[3].clips[20].controls = {gain(0.25f)};
        s.regained_span = SpanKey::of_clip(s.regained[3].clips[20].id);
        s.cut = s.before;
        std::vector<ClipDescriptor>& clips = s.cut[5].clips;
        const std::int64_t at = 30 * kClipTicks;
        clips[30].duration = kClipTicks / 2;
        clips.insert(clips.begin() + 31,
                     file_clip(kClips + 1, media_path(5), at + kClipTicks / 2, kClipTicks / 2));
        return s;
    }();
    return made;
}

KestrelResult<TimelineGraphInner> realize(const Authored& a) {
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    (void)delegate->set_delivery(TimelineAudioFormat{});
    return realize_graph::realize_graph(a.lanes, TracksContext{a.tracks, kTicks}, std::nullopt,
                                        scene().canonical, a.durations, nullptr, delegate,
                                        Timestamp{static_cast<double>(a.ir.extent), kTicks}, a.ir.trunks);
}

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

void BM_ScopedAddedClip(benchmark::State& state) {
    const Authored before(scene().before);
    const Authored after(scene().cut);
    const ChangeSet changes = cut_changes(before, after);
    if (!changes.can_apply_surgically() || changes.is_value_only()) {
        state.SkipWithError("the added clip is not a scoped batch");
        return;
    }
    time_from_fresh(state, before, [&](TimelineGraphInner& inner) {
        return graph_mutations::reconcile_scoped_branch_set(
            inner, after.lanes, TracksContext{after.tracks, kTicks}, std::nullopt, scene().canonical,
            after.durations, changes.get_filter_chain_spans(), changes.get_value_edits(), after.ir.trunks,
            changes.get_chain_rebuilds());
    });
}
BENCHMARK(BM_ScopedAddedClip)->Unit(benchmark::kMillisecond);

void BM_FullAddedClip(benchmark::State& state) {
    const Authored before(scene().before);
    const Authored after(scene().cut);
    time_from_fresh(state, before, [&](TimelineGraphInner& inner) {
        return graph_mutations::reconcile_full_branch_set(
            inner, after.lanes, TracksContext{after.tracks, kTicks}, std::nullopt, scene().canonical,
            after.durations, after.ir.trunks);
    });
}
BENCHMARK(BM_FullAddedClip)->Unit(benchmark::kMillisecond);

}  // namespace
