// Building the playback snapshot of a generated session: 64 tracks of dense
// event clips with track automation, one of them playing a launched clip that
// unrolls into many copies.
#include <benchmark/benchmark.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"

namespace {

using namespace velmora;

constexpr TrackId kTracks = 64;
constexpr std::uint64_t kClipsPerTrack = 16;
constexpr std::uint64_t kNotesPerClip = 256;

// Notes start every 60 ticks and last 50, so each ends 10 ticks before the next. The 64 control
// points lie 240 ticks apart, and 64 * 240 = 256 * 60 = 15360, so the lane covers the same segment
// as the notes. The highest level is 63 * 1000 = 63000, which still fits the 16-bit cast; more
// points or a larger step could wrap it.
EventSequence dense_sequence() {
    std::vector<Note> notes;
    for (std::uint64_t i = 0; i < kNotesPerClip; ++i) {
        Note n;
        n.id = NoteId{i};
        n.start = Ticks{i * 60};
        n.length = Ticks{50};
        n.pitch = Pitch{static_cast<std::uint8_t>(36 + i % 48), 0};
        n.velocity = Level{40000};
        notes.push_back(n);
    }
    std::vector<ControlPoint> points;
    for (std::uint32_t i = 0; i < 64; ++i)
        points.push_back(ControlPoint{0, Ticks{i * 240ull}, Level{static_cast<std::uint16_t>(i * 1000)}, {}});
    std::vector<ControlLane> lanes{ControlLane(ControlTarget::for_cc(74), VoiceId{}, std::move(points))};
    return *EventSequence::create(EventSegment{Ticks{0}, Ticks{kNotesPerClip * 60}, 960}, std::move(notes),
                                  std::move(lanes));
}

// Each track holds 16 clips of 8 s placed end to end, filling the first 128 s of a 600 s session.
// All clips are made from the one sequence built here.
Session generated_session() {
    Session s = Session::blank(1, "Bench");
    s.length = Samples{48000ull * 600};
    const EventSequence sequence = dense_sequence();
    const std::uint64_t clip_length = 48000ull * 8;
    const devices::DeviceSpec* synth = nullptr;
    for (const auto& spec : devices::CATALOG)
        if (spec.name == "synth") synth = &spec;
    ClipId next_clip = 1000;
    for (TrackId id = 1; id <= kTracks; ++id) {
        Track t;
        t.id = id;
        t.name = std::to_string(id);
        t.input_domain = devices::Domain::Events;
        t.automation = AutomationMode::Read;
        t.chain.spine.push_back(synth->build(10000 + id));
        for (std::uint64_t c = 0; c < kClipsPerTrack; ++c)
            t.clips.push_back(
                Clip::event(next_clip++, "clip", {Samples{c * clip_length}, Samples{clip_length}}, sequence));
        std::vector<automation::Breakpoint> points;
        // One breakpoint per second from 0 to 255 s, rising to 255 * 200 = 51000, within the
        // 16-bit level.
        for (std::uint32_t p = 0; p < 256; ++p)
            points.push_back(automation::Breakpoint{
                0, Samples{p * 48000ull}, Level{static_cast<std::uint16_t>(p * 200)}, Shape::Linear});
        t.bindings.push_back(
            automation::Binding{automation::ControlSource{automation::Curve(std::move(points))},
                                automation::ParamRef::track_volume(id), 40000});
        // Track 1 keeps its 16 arranged clips but plays from its slot. The loop lasts 24000
        // samples, so the session's 28,800,000 samples hold 1200 lengths of it.
        if (id == 1) {
            // A launched one-beat clip repeated across the whole session.
            t.source = track::PlaybackSource::Session;
            t.slots.push_back(Clip::event(next_clip++, "loop", {Samples{0}, Samples{24000}}, sequence));
            t.playing_slot = 0;
            t.playing_since = Samples{0};
        }
        s.track_order.push_back(id);
        s.tracks.emplace(id, std::move(t));
    }
    return s;
}

void BM_PlaybackSnapshot(benchmark::State& state) {
    const Session session = generated_session();
    std::size_t clips = 0;
    for (auto _ : state) {
        auto snapshot = session.playback_snapshot();
        // Reset on each pass, so the counter shows the clips of one snapshot and not a sum over
        // the iterations.
        clips = 0;
        for (const auto& t : snapshot.tracks) clips += t.clips.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["clips"] = static_cast<double>(clips);
}
BENCHMARK(BM_PlaybackSnapshot)->Unit(benchmark::kMillisecond);

void BM_PlaybackSnapshotClone(benchmark::State& state) {
    // The session is a temporary that is gone before the loop starts, so only copying the finished
    // snapshot, and destroying that copy, is timed.
    const auto snapshot = generated_session().playback_snapshot();
    for (auto _ : state) {
        auto copy = snapshot;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlaybackSnapshotClone)->Unit(benchmark::kMicrosecond);

}  // namespace
