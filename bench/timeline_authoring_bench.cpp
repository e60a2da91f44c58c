// Building an authored timeline of 1,000 clips on 16 tracks through the authoring verbs, which
// keep the intermediate form current clip by clip, against the same build followed by a
// from-scratch derivation after every clip.
#include <string>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-timeline/timeline.hpp"

namespace {

using namespace kestrel;

constexpr int kTracks = 16;
constexpr int kClips = 1000;
constexpr Timebase kTicks{1, 48000};

Uuid numbered(std::uint8_t tag, int n) {
    Uuid id{};
    id[0] = tag;
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

ClipSpec spec_for(int n) {
    ClipSpec spec;
    spec.source = ClipSource::uri("/media/take" + std::to_string(n % 7) + ".wav");
    spec.duration = 4800 + (n * 37) % 9600;
    spec.start = (n * 11) % 4800;
    spec.timebase = kTicks;
    spec.play_audio = true;
    // Every third clip leaves a gap before it; the others follow the previous clip of the track.
    if (n % 3 == 0) spec.offset = Timestamp{static_cast<double>((n / kTracks) * 20000), kTicks};
    return spec;
}

Timeline build(bool derive_after_every_clip) {
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    Timeline timeline(TimelineId{}, format, OverlapPolicy::Overwrite);
    std::vector<TrackMut> tracks;
    for (int t = 0; t < kTracks; ++t) tracks.push_back(*timeline.create_track({numbered(0x7A, t)}, -t, true));
    for (int n = 0; n < kClips; ++n) {
        auto clip =
            tracks[static_cast<std::size_t>(n % kTracks)].create_clip({numbered(0xC1, n)}, spec_for(n));
        if (!clip) std::abort();
        if (derive_after_every_clip) {
            auto ir = TimelineIr::derive(timeline.tracks(), timeline.overlap_policy(), kTicks, false);
            benchmark::DoNotOptimize(ir);
        }
    }
    return timeline;
}

void BM_BuildThroughVerbs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build(false));
}
BENCHMARK(BM_BuildThroughVerbs)->Unit(benchmark::kMillisecond);

void BM_BuildWithFullDerivationPerClip(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build(true));
}
BENCHMARK(BM_BuildWithFullDerivationPerClip)->Unit(benchmark::kMillisecond);

}  // namespace
