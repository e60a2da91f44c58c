// Resolution of a dense looped event sequence: 10,000 notes in a window that
// repeats 1,000 times within the span, with one controller lane, in the form
// that returns a new result and the form that refills a kept block, beside the
// bound for the latter (copying as many records); and a looped sequence whose
// every note carries its own expression lane.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/events/sequence.hpp"
#include "model/time/convert.hpp"

namespace {

using namespace velmora;

constexpr std::uint32_t kPpq = 960;
constexpr std::uint32_t kRate = 48000;
constexpr double kTempo = 120.0;
constexpr std::uint64_t kNotes = 10'000;
constexpr std::uint32_t kPasses = 1'000;

EventSequence dense_sequence(bool with_lane) {
    // Sixteenth notes across the window, four voices deep.
    const std::uint64_t step = kPpq / 4;
    const std::uint64_t length = kNotes / 4 * step;
    std::vector<Note> notes;
    notes.reserve(kNotes);
    for (std::uint64_t i = 0; i < kNotes; ++i) {
        Note n;
        n.id = NoteId{i + 1};
        n.start = Ticks{(i / 4) * step};
        n.length = Ticks{step / 2};
        n.pitch = Pitch{static_cast<std::uint8_t>(48 + (i % 4) * 4), 0};
        n.velocity = Level{40000};
        notes.push_back(n);
    }
    std::vector<ControlLane> lanes;
    if (with_lane) {
        std::vector<ControlPoint> points;
        for (std::uint64_t t = 0; t < length; t += kPpq) {
            points.push_back(ControlPoint{0, Ticks{t}, Level{static_cast<std::uint16_t>(t % 65536)},
                                          Shape{Shape::Linear}});
        }
        lanes.emplace_back(ControlTarget::for_cc(1), VoiceId{0}, std::move(points));
    }
    auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{length}, kPpq}, std::move(notes),
                                     std::move(lanes));
    seq->set_looping(true);
    return *seq;
}

void resolve_dense_loop(benchmark::State& state) {
    const bool controls = state.range(0) != 0;
    const EventSequence seq = dense_sequence(controls);
    const Samples pass = ticks_to_samples(seq.source().length, kPpq, kTempo, kRate);
    const Samples span{pass.value * kPasses};
    std::int64_t events = 0;
    for (auto _ : state) {
        ResolvedEvents r = seq.resolve_within(span, kRate, kTempo, kNotes * kPasses, controls);
        events += static_cast<std::int64_t>(r.notes.size() + r.controls.size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["events_per_resolve"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
}

BENCHMARK(resolve_dense_loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same resolution into one block kept across calls (as playback keeps it):
// after the first call nothing is allocated or faulted in again.
void resolve_dense_loop_reused(benchmark::State& state) {
    const bool controls = state.range(0) != 0;
    const EventSequence seq = dense_sequence(controls);
    const Samples pass = ticks_to_samples(seq.source().length, kPpq, kTempo, kRate);
    const Samples span{pass.value * kPasses};
    ResolvedBlock block;
    seq.resolve_into(block, span, kRate, kTempo, kNotes * kPasses, controls);
    std::int64_t events = 0;
    for (auto _ : state) {
        seq.resolve_into(block, span, kRate, kTempo, kNotes * kPasses, controls);
        events += static_cast<std::int64_t>(block.notes.size() + block.controls.size());
        benchmark::DoNotOptimize(block.notes.data());
        benchmark::ClobberMemory();
    }
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["events_per_resolve"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
}

BENCHMARK(resolve_dense_loop_reused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bound for the reused form: copying as many resolved records between two
// buffers kept across calls.
void copy_resolved_records(benchmark::State& state) {
    const std::size_t count = kNotes * kPasses;
    std::vector<NoteOccurrence> from(count, NoteOccurrence{1, 2, 3, 4});
    std::vector<NoteOccurrence> to(count);
    std::int64_t events = 0;
    for (auto _ : state) {
        std::copy(from.begin(), from.end(), to.begin());
        events += static_cast<std::int64_t>(count);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

BENCHMARK(copy_resolved_records)->Unit(benchmark::kMillisecond);

// 1,000 notes, each with a four-point expression lane, in a window played 100
// times: 400,000 points, so the control cap ends the walk part way through.
void resolve_expression_lanes(benchmark::State& state) {
    constexpr std::uint64_t notes_count = 1'000;
    constexpr std::uint64_t step = kPpq / 4;
    std::vector<Note> notes;
    std::vector<ControlLane> lanes;
    for (std::uint64_t i = 0; i < notes_count; ++i) {
        Note n;
        n.id = NoteId{i + 1};
        n.start = Ticks{i * step};
        n.length = Ticks{step};
        n.pitch = Pitch{60, 0};
        n.velocity = Level{40000};
        notes.push_back(n);
        std::vector<ControlPoint> points;
        for (std::uint64_t k = 0; k < 4; ++k) {
            points.push_back(
                ControlPoint{0, Ticks{i * step + k * step / 4}, Level{1000}, Shape{Shape::Linear}});
        }
        lanes.emplace_back(ControlTarget::for_note(n.id), VoiceId{0}, std::move(points));
    }
    const Ticks length{notes_count * step};
    auto seq =
        EventSequence::create(EventSegment{Ticks{0}, length, kPpq}, std::move(notes), std::move(lanes));
    seq->set_looping(true);
    const Samples span{ticks_to_samples(length, kPpq, kTempo, kRate).value * 100};
    for (auto _ : state) {
        ResolvedEvents r = seq->resolve_within(span, kRate, kTempo, notes_count * 100, true);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(resolve_expression_lanes)->Unit(benchmark::kMillisecond);

}  // namespace
