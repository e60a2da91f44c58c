// The engine adapter's translation, in-place mix writes and waveform tile collection, each beside
// the plain work it must stay close to:
//   - translating a 64-track, 1,000-clip playback snapshot beside authoring the same tracks, clips
//     and track controls through the timeline verbs directly;
//   - a 64-track mix of new volumes and pans written into its realized timeline beside realizing
//     the same snapshot anew (and the same mixes with every slice mixer's controls then read, which
//     lands what each mixer holds);
//   - the tile collector (bins of 256 or 1,024 samples) over one hour of stereo in 4,096-frame chunks beside a plain scalar
//     minimum, maximum and sum-of-squares loop over the same samples.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/mix/mix.hpp"
#include "engine/translate/translate.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace {

using namespace velmora;

constexpr int kTracks = 64;
constexpr int kClips = 1000;
constexpr std::uint32_t kRate = 48000;

// Deals the clips round-robin, so 1,000 clips over 64 tracks give the first 40 tracks 16 clips and
// the other 24 tracks 15. The values are computed from the loop counters, so each call returns the
// same snapshot and the benchmarks built on it compare like with like.
playback::PlaybackSnapshot wide_snapshot() {
    playback::PlaybackSnapshot s;
    s.session = 0x5eed;
    s.sample_rate = kRate;
    s.length = kRate * 600;
    for (int a = 0; a < 7; ++a)
        s.assets[static_cast<AssetId>(a + 1)] =
            AssetRecord{"/media/take" + std::to_string(a) + ".wav", AssetState::Online};
    for (int t = 0; t < kTracks; ++t) {
        playback::PlaybackTrack track;
        track.id = static_cast<TrackId>(t + 1);
        track.volume_db = -static_cast<float>(t % 12);
        track.fold.volume_db = track.volume_db;
        track.pan = static_cast<float>(t % 5) * 0.25f - 0.5f;
        s.tracks.push_back(std::move(track));
    }
    // The end of the last clip on each track. Every new clip starts there or 2,400 samples later,
    // so clips on one track never overlap; BM_AuthorThroughVerbs relies on this, as its timeline
    // is made with OverlapPolicy::Error.
    std::vector<std::uint64_t> next(kTracks, 0);
    for (int n = 0; n < kClips; ++n) {
        const auto t = static_cast<std::size_t>(n % kTracks);
        // Lengths fall between 4,800 and 14,399 samples. Clip n = 65 lands on t = 1 with length
        // 4800 + 2405 = 7205 and, as 65 is no multiple of 3, starts right where clip n = 1 ended,
        // at 4837.
        const std::uint64_t length = 4800 + static_cast<std::uint64_t>((n * 37) % 9600);
        playback::PlaybackSource::Media media;
        media.asset = static_cast<AssetId>(n % 7 + 1);
        media.segment = SourceSegment{static_cast<std::uint64_t>((n * 11) % 4800), length, std::nullopt};
        s.tracks[t].clips.push_back(playback::PlaybackClip{static_cast<ClipId>(n + 1),
                                                           next[t] + (n % 3 == 0 ? 2400u : 0u),
                                                           length,
                                                           0,
                                                           playback::PlaybackSource{media},
                                                           {}});
        next[t] = s.tracks[t].clips.back().start + length;
    }
    return s;
}

void BM_BuildTimelineReporting(benchmark::State& state) {
    const auto snapshot = wide_snapshot();
    for (auto _ : state) {
        std::vector<engine::AdapterDiagnostic> warnings;
        auto timeline = engine::build_timeline_reporting(snapshot, warnings);
        if (!timeline) state.SkipWithError(timeline.error().display().c_str());
        benchmark::DoNotOptimize(timeline);
    }
}
BENCHMARK(BM_BuildTimelineReporting)->Unit(benchmark::kMillisecond);

// The same timeline through the verbs: ids, clip descriptions and control writes made beforehand.
void BM_AuthorThroughVerbs(benchmark::State& state) {
    const auto snapshot = wide_snapshot();
    engine::register_engine_controls();
    const kestrel::Timebase ticks = engine::sample_timebase(kRate);
    struct Clip {
        kestrel::element_ids::ClipId id;
        kestrel::ClipSpec spec;
    };
    struct Track {
        kestrel::element_ids::TrackId id;
        std::vector<kestrel::TrackControlWrite> controls;
        std::vector<Clip> clips;
    };
    std::vector<Track> tracks;
    // What can be worked out from the snapshot is prepared here, outside the timed loop, which is
    // left with constructing the timeline and calling its verbs.
    for (const auto& t : snapshot.tracks) {
        Track track{engine::track_uuid(snapshot.session, t.id),
                    engine::track_tier_writes(
                        engine::TrackTierInput{t.clips, t.automation, t.fold, t.solo, false, snapshot.length,
                                               ticks, snapshot.master_volume, t.volume_db, t.pan}),
                    {}};
        for (const auto& c : t.clips) {
            // std::get throws when the source holds another kind. wide_snapshot gives every clip a
            // Media source, but the result of generated_snapshot could not be used here.
            const auto& media = std::get<playback::PlaybackSource::Media>(c.source.value);
            kestrel::ClipSpec spec;
            // The names cross over: spec.offset is the clip's place on the timeline, while
            // spec.start is where reading begins in the source. Clip n = 65 gets offset 4837,
            // start 65 * 11 = 715 and duration 7205.
            spec.offset = kestrel::Timestamp{static_cast<double>(c.start), ticks};
            spec.timebase = ticks;
            spec.start = static_cast<std::int64_t>(media.segment.offset);
            spec.duration = static_cast<std::int64_t>(media.segment.duration);
            spec.play_audio = true;
            spec.source = kestrel::ClipSource::uri(snapshot.assets.at(media.asset).locator);
            track.clips.push_back({engine::playback_clip_uuid(snapshot.session, c), std::move(spec)});
        }
        tracks.push_back(std::move(track));
    }
    kestrel::TimelineFormat format;
    format.audio = kestrel::TimelineAudioFormat{};
    for (auto _ : state) {
        kestrel::Timeline timeline(engine::timeline_uuid(snapshot.session), format,
                                   kestrel::OverlapPolicy::Error);
        std::int32_t index = 0;
        for (const Track& t : tracks) {
            // Indices count down from 0 to -63, in the order of the snapshot's tracks.
            auto track = timeline.create_track(t.id, index--, true);
            for (const auto& write : t.controls) benchmark::DoNotOptimize(track->with_control(write));
            for (const Clip& c : t.clips)
                if (!track->create_clip(c.id, c.spec)) state.SkipWithError("a clip was refused");
        }
        benchmark::DoNotOptimize(timeline);
    }
}
BENCHMARK(BM_AuthorThroughVerbs)->Unit(benchmark::kMillisecond);

// Realizing needs the engine's classes, registered once.
void register_engine() {
    // The function-local static runs the lambda on the first call and skips it on later ones, so
    // each benchmark can call this without knowing which ran before it.
    static const bool done = [] {
        kestrel::testing::register_engine_once();
        return true;
    }();
    benchmark::DoNotOptimize(done);
}

// The wide snapshot's clips as placeholders, so realizing opens no file.
playback::PlaybackSnapshot generated_snapshot() {
    auto s = wide_snapshot();
    for (auto& t : s.tracks)
        for (auto& c : t.clips)
            c.source.value = playback::PlaybackSource::Generated{devices::Domain::Audio, 0};
    return s;
}

// Makes a mix in which each track's volume and pan differ from the round before, so no iteration
// repeats the last one's values. Track 1 gets -2 dB and pan -0.5 in round 1, then -3 dB and pan
// -0.25 in round 2. Volumes repeat after 24 rounds and pans after 9.
playback::MixSnapshot new_mix(const playback::PlaybackSnapshot& s, int round) {
    playback::MixSnapshot mix;
    mix.session = s.session;
    mix.revision = static_cast<std::uint64_t>(round);
    for (const auto& t : s.tracks) {
        playback::MixTrack values;
        values.id = t.id;
        values.volume_db = -static_cast<float>((t.id + static_cast<TrackId>(round)) % 24);
        values.fold.volume_db = values.volume_db;
        values.pan = static_cast<float>((t.id + static_cast<TrackId>(round)) % 9) * 0.25f - 1.0f;
        mix.tracks.push_back(std::move(values));
    }
    return mix;
}

void BM_ApplyMix(benchmark::State& state) {
    register_engine();
    const auto snapshot = generated_snapshot();
    // Realized once, outside the timing; each iteration then writes into this same timeline, on
    // top of the rounds before it.
    auto realized = engine::realize_with_display(snapshot, false);
    if (!realized) {
        state.SkipWithError(realized.error().display().c_str());
        return;
    }
    std::optional<playback::MixSnapshot> previous;
    int round = 0;
    for (auto _ : state) {
        auto mix = new_mix(snapshot, ++round);
        // The first iteration has no earlier mix and passes null; later ones pass the mix applied
        // just before. Building the mix is timed along with applying it.
        auto outcome = engine::apply_mix(*realized->timeline, snapshot, mix, previous ? &*previous : nullptr);
        if (!std::holds_alternative<engine::MixApplied>(outcome))
            state.SkipWithError("the mix was not applied");
        previous = std::move(mix);
    }
}
BENCHMARK(BM_ApplyMix)->Unit(benchmark::kMillisecond);

// apply_mix leaves each slice mixer to copy the track sets in at its next control use: the same
// mixes, with every slice mixer's controls then read once, is the cost when every slice is used
// (an offline render of the whole timeline).
void BM_ApplyMixThenReadEveryMixer(benchmark::State& state) {
    register_engine();
    const auto snapshot = generated_snapshot();
    auto realized = engine::realize_with_display(snapshot, false);
    if (!realized) {
        state.SkipWithError(realized.error().display().c_str());
        return;
    }
    // Collected before the timing starts, so the loop pays for the control reads and not for
    // walking the graphs. The shared pointers keep the mixers alive meanwhile.
    std::vector<std::shared_ptr<kestrel::IControllable>> mixers;
    {
        // The braces end the hold on the inner timeline before the loop hands the same timeline to
        // apply_mix.
        auto timeline = realized->timeline->read_inner();
        // Loci without a mixer, or whose mixer yields no controllable, are passed over; the
        // `mixers` counter tells how many were left to read.
        for (const auto& [id, graph] : timeline->graphs())
            for (const kestrel::SliceLocus& locus : graph->read_inner()->surgery_map.audio_slice_loci)
                if (locus.mixer)
                    if (auto controllable = kestrel::query_retained_controllable(locus.mixer, "slice mixer"))
                        mixers.push_back(std::move(*controllable));
    }
    const kestrel::ControlAddress master = kestrel::audio_mixer_controls::input_master(0);
    std::optional<playback::MixSnapshot> previous;
    int round = 0;
    for (auto _ : state) {
        auto mix = new_mix(snapshot, ++round);
        auto outcome = engine::apply_mix(*realized->timeline, snapshot, mix, previous ? &*previous : nullptr);
        if (!std::holds_alternative<engine::MixApplied>(outcome))
            state.SkipWithError("the mix was not applied");
        // Reading input 0's master is the control use that makes a mixer take in the mix, so one
        // address per mixer is enough.
        for (const auto& mixer : mixers) benchmark::DoNotOptimize(mixer->query_control_set(master));
        previous = std::move(mix);
    }
    state.counters["mixers"] = static_cast<double>(mixers.size());
}
BENCHMARK(BM_ApplyMixThenReadEveryMixer)->Unit(benchmark::kMillisecond);

void BM_RealizeWithDisplay(benchmark::State& state) {
    register_engine();
    const auto snapshot = generated_snapshot();
    for (auto _ : state) {
        auto realized = engine::realize_with_display(snapshot, false);
        if (!realized) state.SkipWithError(realized.error().display().c_str());
        benchmark::DoNotOptimize(realized);
    }
}
BENCHMARK(BM_RealizeWithDisplay)->Unit(benchmark::kMillisecond);

constexpr std::size_t kChunkFrames = 4096;
// 172,800,000 frames, which still fits the 32-bit product. That is 42,187.5 chunks, so both hour
// benchmarks feed 42,188, the last one running 2,048 frames past the hour.
constexpr std::size_t kHourFrames = 3600u * kRate;

// One chunk of stereo floats, replayed for the whole hour.
std::vector<float> chunk_samples() {
    std::vector<float> out(2 * kChunkFrames);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
    return out;
}

void BM_TileCollectorHour(benchmark::State& state) {
    const std::vector<float> chunk = chunk_samples();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                              chunk.size() * sizeof(float));
    std::size_t tiles = 0;
    for (auto _ : state) {
        // The level is a power of two: 8 gives bins of 2^8 = 256 samples and 10 gives 1,024. The
        // callback just counts tiles, so storing them is not part of the measurement.
        engine::TileCollector collector(static_cast<std::uint8_t>(state.range(0)), 0,
                                        std::numeric_limits<std::uint32_t>::max(), 0, kHourFrames, {},
                                        [&tiles](auto) { ++tiles; });
        for (std::size_t done = 0; done < kHourFrames; done += kChunkFrames)
            collector.on_audio_rendered(bytes);
        benchmark::DoNotOptimize(collector.finish());
    }
    // The count runs on across iterations, so it is divided to give the tiles of one hour.
    state.counters["tiles"] = static_cast<double>(tiles) / static_cast<double>(state.iterations());
}
// The requested level: bins of 256 and of 1,024 samples, every coarser level up to the hour's.
BENCHMARK(BM_TileCollectorHour)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);

// One pass over the same samples, one sample at a time, into one minimum, maximum and sum.
void BM_PlainReductionHour(benchmark::State& state) {
    const std::vector<float> chunk = chunk_samples();
    for (auto _ : state) {
        // Starting from plus and minus infinity lets the first sample replace both bounds.
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        // Summed in double: over 172.8 million terms a float total would grow too large to
        // register small squares.
        double squares = 0.0;
        for (std::size_t done = 0; done < kHourFrames; done += kChunkFrames) {
            for (std::size_t i = 0; i < kChunkFrames; ++i) {
                const float left = chunk[2 * i];
                const float right = chunk[2 * i + 1];
                // Takes the louder channel with its sign kept: left -0.5 and right 0.3 give -0.5.
                // A tie keeps left.
                const float v = std::fabs(right) > std::fabs(left) ? right : left;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                squares += static_cast<double>(v) * static_cast<double>(v);
            }
            // A compiler barrier after each chunk, against folding the repeated passes over the
            // same samples.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
        benchmark::DoNotOptimize(squares);
    }
}
BENCHMARK(BM_PlainReductionHour)->Unit(benchmark::kMillisecond);

}  // namespace
