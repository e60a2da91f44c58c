// Realizing an authored timeline into a graph at Prepared, beside the full rebuild below the
// switches of the same timeline: 1,000 clips on 16 tracks, each track's clips reading one
// generated file in step (one shared trunk per track), a gain write on every clip.
//
//   build/bench/realize_bench --benchmark_min_time=0.5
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

struct Timeline {
    std::vector<authoring::Track> tracks;
    TimelineIr ir;
    SliceLanes lanes;
    std::vector<Timestamp> durations;
    CanonicalAudio canonical;
};

// Track t holds clips t, t + 16, ... back to back, each reading its place in the track's file.
const Timeline& timeline() {
    static const Timeline made = [] {
        kestrel::testing::register_engine_once();
        const int per_track = (kClips + kTracks - 1) / kTracks;
        Timeline t;
        for (int k = 0; k < kTracks; ++k) {
            const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                               ("velmora_realize_bench_" + std::to_string(k) + ".mkv");
            kestrel::testing::TestMediaSpec spec;
            spec.audio.push_back({.samples = kestrel::testing::test_ramp(
                                      static_cast<std::size_t>(per_track * kClipTicks), 2)});
            (void)kestrel::testing::write_test_media(path, spec);
            authoring::Track track;
            track.id.uuid[15] = static_cast<std::uint8_t>(k + 1);
            track.index = k;
            for (int c = k, at = 0; c < kClips; c += kTracks, ++at) {
                ClipSpec clip;
                clip.source = ClipSource::uri(path.string());
                clip.duration = kClipTicks;
                clip.start = at * kClipTicks;
                clip.timebase = kTicks;
                clip.play_audio = true;
                clip.offset = Timestamp{static_cast<double>(at * kClipTicks), kTicks};
                ClipDescriptor descriptor =
                    ClipDescriptor::from_spec(clip_id(static_cast<std::uint32_t>(c + 1)), clip);
                descriptor.controls = {ClipControlWrite{
                    ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(0.5f))}};
                track.clips.push_back(std::move(descriptor));
            }
            t.tracks.push_back(std::move(track));
        }
        t.ir = *TimelineIr::derive(t.tracks, OverlapPolicy::Error, kTicks, false);
        t.lanes = timeline::narrow_slices_to_delivery(t.ir.slice_lanes, false, true);
        t.durations = compute_slice_audio_durations(t.lanes.at(MediaType::Audio), kTicks, 48000);
        t.canonical.sample_rate = 48000;
        t.canonical.channel_count = 2;
        return t;
    }();
    return made;
}

KestrelResult<TimelineGraphInner> realize(const Timeline& t) {
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    (void)delegate->set_delivery(TimelineAudioFormat{});
    return realize_graph::realize_graph(t.lanes, TracksContext{t.tracks, kTicks}, std::nullopt, t.canonical,
                                        t.durations, nullptr, delegate,
                                        Timestamp{static_cast<double>(t.ir.extent), kTicks}, t.ir.trunks);
}

void BM_RealizeTimeline(benchmark::State& state) {
    const Timeline& t = timeline();
    for (auto _ : state) {
        auto inner = realize(t);
        if (!inner) state.SkipWithError(inner.error().message().c_str());
        benchmark::DoNotOptimize(inner);
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_RealizeTimeline)->Unit(benchmark::kMillisecond);

void BM_FullReconcile(benchmark::State& state) {
    const Timeline& t = timeline();
    auto inner = realize(t);
    if (!inner) {
        state.SkipWithError(inner.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto done =
            graph_mutations::reconcile_full_branch_set(*inner, t.lanes, TracksContext{t.tracks, kTicks},
                                                       std::nullopt, t.canonical, t.durations, t.ir.trunks);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_FullReconcile)->Unit(benchmark::kMillisecond);

}  // namespace
